// Where the links of a page or a style sheet stand.
#include "export/link_spans.h"

#include <gtest/gtest.h>

namespace sg::portable {
namespace {

// Maps each span to the substring it covers in text, so a test can compare link texts instead of
// offsets.
std::vector<std::string> Texts(std::string_view text, const std::vector<LinkSpan>& spans) {
  std::vector<std::string> out;
  for (const LinkSpan& s : spans) out.emplace_back(text.substr(s.pos, s.len));
  return out;
}

TEST(LinkSpans, FindsTheLinksOfAPageAndNothingElse) {
  struct Row {
    const char* page;
    std::vector<std::string> links;
  };
  // Quoted text inside scripts, comments, input values and meta content is not a link. Each srcset
  // candidate counts without its descriptor, and spaces around a value are not part of its span.
  const Row rows[] = {
      {R"~(<a HREF="/a.html">x</a><img src=b.png alt="c.png">)~", {"/a.html", "b.png"}},
      {R"~(<IMG SRCSET="s1.png 1x, s2.png 2x" src='s.png'>)~", {"s1.png", "s2.png", "s.png"}},
      {R"~(<div style="background:url('bg.png')">)~", {"bg.png"}},
      {"<style>@import \"m.css\"; p{background:url( x.gif )} /* url(no.gif) */</style>", {"m.css", "x.gif"}},
      {R"~(<script>var a = "<a href='no.html'>";</script><a href="yes.html">)~", {"yes.html"}},
      {R"~(<!-- <a href="no.html"> --><form action="/f.php"><object data="o.swf">)~", {"/f.php", "o.swf"}},
      {R"~(<input value="/no.html"><meta content="0; url=no.html"><td background="t.gif">)~", {"t.gif"}},
      {"<p>a < b and c > d</p><a href = \"  sp.html  \" >", {"sp.html"}},
  };
  // The page is streamed into the failure message, so a mismatch names its row.
  for (const Row& row : rows) EXPECT_EQ(Texts(row.page, HtmlLinkSpans(row.page)), row.links) << row.page;
  // The base element's own href is reported as a span too, flagged base, ahead of the link it
  // governs.
  const std::string page = R"~(<base href="/docs/"><a href="x.html">)~";
  const auto spans = HtmlLinkSpans(page);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_TRUE(spans[0].base);
  EXPECT_FALSE(spans[1].base);
}

TEST(LinkSpans, ReplacesInPlaceAndReadsCharacterReferences) {
  const std::string css = "a{b:url(\"x.png\")} @import 'y.css';";
  const auto spans = CssLinkSpans(css);
  // Replacements pair with spans in order and go between the existing quotes, so the quotes are
  // kept.
  EXPECT_EQ(ReplaceSpans(css, spans, {"img/x.png", "../y.css"}), "a{b:url(\"img/x.png\")} @import '../y.css';");
  // With true, surrounding spaces are trimmed and &amp;, &#38; and &#x33; become &, & and 3.
  EXPECT_EQ(LinkText(" list.php?a=1&amp;b=2&#38;c=&#x33; ", true), "list.php?a=1&b=2&c=3");
  EXPECT_EQ(LinkText("a&amp;b", false), "a&amp;b");  // a style sheet has no references
}

}  // namespace
}  // namespace sg::portable
