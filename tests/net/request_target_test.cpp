#include "net/request_target.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace sg {
namespace {

constexpr TextEncoding kGbk = TextEncoding::Gbk;
constexpr TextEncoding kUtf8 = TextEncoding::Utf8;

TEST(WireAddress, PathFromUtf8QueryInItsOwnEncodingEscapesKept) {
  struct Row {
    std::string address;
    TextEncoding text, query;
    const char* wire;
  };
  const Row rows[] = {
      // Already on the wire: unchanged, odd escapes and a lone '%' included.
      {"http://h.com/a%2Fb/%e4%b8%ad.html?q=%D6%D0&x=%", kGbk, kGbk, "http://h.com/a%2Fb/%e4%b8%ad.html?q=%D6%D0&x=%"},
      {G("http://h.com/中?词=中"), kGbk, kUtf8, "http://h.com/%E4%B8%AD?%E8%AF%8D=%E4%B8%AD"},
      {G("http://h.com/中?词=中"), kGbk, kGbk, "http://h.com/%E4%B8%AD?%B4%CA=%D6%D0"},
      {"http://h.com/\xE4\xB8\xAD?q=\xE4\xB8\xAD", kUtf8, kUtf8, "http://h.com/%E4%B8%AD?q=%E4%B8%AD"},
      {"http://h.com/\xE4\xB8\xAD?q=\xE4\xB8\xAD", kUtf8, kGbk, "http://h.com/%E4%B8%AD?q=%D6%D0"},
      // A GBK character whose trail byte is '\\' stays one character; other '\\' are slashes.
      {"http://h.com/\xD6\x5C\\x.html", kGbk, kGbk, "http://h.com/%E8%AC%80/x.html"},
      {"http://h.com/a b\"<>`{}.html?a b\"<>'`{}", kGbk, kGbk,
       "http://h.com/a%20b%22%3C%3E%60%7B%7D.html?a%20b%22%3C%3E'`{}"},
      {"http://h.com/p#frag ment", kGbk, kGbk, "http://h.com/p"},
      {G("http://中文.测试:8080/"), kGbk, kUtf8, "http://xn--fiq228c.xn--0zwm56d:8080/"},
      {"http://[::1]:8080/\xE4\xB8\xAD", kUtf8, kUtf8, "http://[::1]:8080/%E4%B8%AD"},
      {G("/页.html?q=页"), kGbk, kUtf8, "/%E9%A1%B5.html?q=%E9%A1%B5"},
      // Bytes that are no text of their encoding go out escaped as they are.
      {"http://h.com/\xFF\x80", kUtf8, kUtf8, "http://h.com/%FF%80"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(WireAddress(r.address, r.text, r.query), r.wire) << GbkToUtf8(r.address);
    // What goes out once goes out the same again.
    EXPECT_EQ(WireAddress(r.wire, r.text, r.query), r.wire) << r.wire;
  }
}

}  // namespace
}  // namespace sg
