/*
 * Checks ResolveRedirectTarget row by row against a table that pairs a page address and a Location
 * value with the absolute address expected. The rows cover absolute, scheme-relative,
 * root-relative and relative targets, dot segments that climb past the root and stop there,
 * query-only and fragment-only values, surrounding spaces, and values refused with an empty
 * result: other schemes, a scheme with no slashes, and embedded line breaks.
 */
#include <gtest/gtest.h>

#include "net/http_fetcher.h"

namespace sg {
namespace {

TEST(ResolveRedirectTargetTest, Table) {
  struct Row {
    const char* base;
    const char* location;
    const char* expected;  // "" = refused
  };
  const Row rows[] = {
      {"http://h/d/e.html", "http://o/x", "http://o/x"},
      {"http://h/d/e.html", "HTTPS://o:8443/x?q=1", "https://o:8443/x?q=1"},
      {"http://h/d/e.html", "/a", "http://h/a"},
      {"http://h:8080/d/e.html", "/a?b=c", "http://h:8080/a?b=c"},
      {"http://h/d/e.html", "a", "http://h/d/a"},
      {"http://h/d/", "a/b", "http://h/d/a/b"},
      {"http://h", "a", "http://h/a"},
      {"http://h/d/e/f", "../a", "http://h/d/a"},
      {"http://h/d/e", "../../../a", "http://h/a"},
      {"http://h/d/e", "./a/./b/../c", "http://h/d/a/c"},
      {"https://h/d/e", "//o/a", "https://o/a"},
      {"http://h/d/e?x=1", "?y=2", "http://h/d/e?y=2"},
      {"http://h/d/e?x=1", "#frag", "http://h/d/e?x=1"},
      {"http://h/d/e", "/a#frag", "http://h/a"},
      {"http://h/d/e", "  /padded  ", "http://h/padded"},
      {"http://h/d/e", "file:///etc/passwd", ""},
      {"http://h/d/e", "ftp://o/a", ""},
      {"http://h/d/e", "javascript:alert(1)", ""},
      {"http://h/d/e", "http:a", ""},
      {"http://h/d/e", "/a\r\nSet-Cookie: x", ""},
      // Raw bytes go out escaped byte for byte (GBK and UTF-8 alike); escapes stay.
      {"http://h/d/e", "/\xD6\xD0/x.php?q=\xD6\xD0&u=\xE4\xB8\xAD \xE4\xB8\xAD", "http://h/%D6%D0/x.php?q=%D6%D0&u=%E4%B8%AD%20%E4%B8%AD"},
      {"http://h/d/%E4%B8%AD", "\xE4\xB8\xAD?q=%D6%D0", "http://h/d/%E4%B8%AD?q=%D6%D0"},
  };
  for (const Row& r : rows) {
    // The base and location are streamed only when a comparison fails, so the failing row is named
    // while the loop goes on through the rest.
    EXPECT_EQ(ResolveRedirectTarget(r.base, r.location), r.expected) << r.base << " + " << r.location;
  }
}

}  // namespace
}  // namespace sg
