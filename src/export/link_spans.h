// Where the links of a page or a style sheet stand, so that they can be replaced in
// place and everything around them stays byte for byte. Only the text of a link is
// located here; what it points at is the caller's business.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sg::portable {

struct LinkSpan {
  std::size_t pos = 0;
  std::size_t len = 0;
  bool in_markup = false;  // an attribute value: character references stand for characters
  bool base = false;       // the href of <base>, against which the page's links resolve
};

// The links of an HTML page, in document order: href, src, background, poster,
// <object data>, <form action>, every srcset candidate, and the url()s and @imports of
// style="..." values and <style> blocks. Comments and script blocks are skipped. Tag and
// attribute names are ASCII, and none of '<', '>', '=' or a quote can be the second byte
// of a double-byte character, so the scan is safe on GBK pages.
std::vector<LinkSpan> HtmlLinkSpans(std::string_view page);

// The url(...)s and @import strings of a style sheet, with positions counted from
// offset (where the sheet begins in a larger text). Comments and other strings are skipped.
std::vector<LinkSpan> CssLinkSpans(std::string_view css, std::size_t offset = 0, bool in_markup = false);

// The text of a link as a browser reads it: blanks around it trimmed and, in markup,
// the common character references (&amp; &quot; &lt; &gt; &#N; &#xN;) decoded.
std::string LinkText(std::string_view raw, bool in_markup);

// The text with each span replaced by its new value (spans in document order, not
// overlapping; values[i] replaces spans[i]).
std::string ReplaceSpans(std::string_view text, const std::vector<LinkSpan>& spans,
                         const std::vector<std::string>& values);

}  // namespace sg::portable
