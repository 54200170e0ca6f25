/*
 * Finds the byte spans of the links in HTML page text and in CSS, so that each can be rewritten in
 * place. HtmlLinkSpans walks the start tags and their attributes; for style attributes and style
 * blocks it hands the text to CssLinkSpans with an offset, which makes the positions relative to
 * the page. LinkText turns a raw span into the link it names. ReplaceSpans writes new values over
 * the spans, pairing spans and values by index.
 */
#include "export/link_spans.h"

#include <cctype>
#include <cstdlib>

namespace sg::portable {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// lower must already be lower case; false when fewer than lower.size() bytes remain after at.
bool StartsFolded(std::string_view text, std::size_t at, std::string_view lower) {
  if (at > text.size() || text.size() - at < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i)
    if (Lower(text[at + i]) != lower[i]) return false;
  return true;
}

std::size_t FindFolded(std::string_view text, std::string_view lower, std::size_t from) {
  for (std::size_t i = from; i + lower.size() <= text.size(); ++i)
    if (StartsFolded(text, i, lower)) return i;
  return npos;
}

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' || c == '.';
}

bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }

// A span of value [from, to) without the blanks around it.
void AddTrimmed(std::vector<LinkSpan>& out, std::string_view text, std::size_t from, std::size_t to, bool markup,
                bool base = false) {
  while (from < to && IsBlank(text[from])) ++from;
  while (to > from && IsBlank(text[to - 1])) --to;
  // A value that is empty or only blanks adds no span, e.g. href="  ".
  if (to > from) out.push_back({from, to - from, markup, base});
}

// srcset="a.png 1x, b.png 2x": each candidate's address ends at a blank; candidates
// are separated by commas.
void AddSrcset(std::vector<LinkSpan>& out, std::string_view text, std::size_t from, std::size_t to) {
  // "a.png 1x, b.png 2x" gives the spans "a.png" and "b.png"; "a.png,b.png" is one candidate with
  // its comma trimmed.
  std::size_t i = from;
  while (i < to) {
    while (i < to && (IsBlank(text[i]) || text[i] == ',')) ++i;
    const std::size_t start = i;
    while (i < to && !IsBlank(text[i])) ++i;
    std::size_t end = i;
    // An address may not end with its separator's comma.
    while (end > start && text[end - 1] == ',') --end;
    if (end > start) out.push_back({start, end - start, true, false});
    while (i < to && text[i] != ',') ++i;  // the descriptor
  }
}

// data counts only on object, action only on form.
bool IsLinkAttribute(std::string_view tag, std::string_view name) {
  if (name == "href" || name == "src" || name == "background" || name == "poster" || name == "xlink:href")
    return true;
  if (name == "data") return tag == "object";
  if (name == "action") return tag == "form";
  return false;
}

}  // namespace

std::vector<LinkSpan> CssLinkSpans(std::string_view css, std::size_t offset, bool in_markup) {
  std::vector<LinkSpan> out;
  const std::size_t n = css.size();
  // Backslash escapes are stepped over; an unclosed string ends at n, and the caller's end + 1
  // then ends the loop.
  auto string_end = [&](std::size_t open) {  // the closing quote of a string at open
    const char quote = css[open];
    std::size_t j = open + 1;
    while (j < n && css[j] != quote) j += css[j] == '\\' ? 2 : 1;
    return j < n ? j : n;
  };
  std::size_t i = 0;
  while (i < n) {
    const char c = css[i];
    if (c == '/' && i + 1 < n && css[i + 1] == '*') {
      const std::size_t end = css.find("*/", i + 2);
      i = end == npos ? n : end + 2;
    } else if ((c == 'u' || c == 'U') && StartsFolded(css, i, "url(") && (i == 0 || !IsIdentChar(css[i - 1]))) {
      std::size_t j = i + 4;
      while (j < n && IsBlank(css[j])) ++j;
      if (j < n && (css[j] == '"' || css[j] == '\'')) {
        const std::size_t end = string_end(j);
        AddTrimmed(out, css, j + 1, end, in_markup);
        i = end + 1;
      } else {
        // i stops on ')', which the next turn steps over.
        std::size_t end = css.find(')', j);
        if (end == npos) end = n;
        AddTrimmed(out, css, j, end, in_markup);
        i = end;
      }
    } else if (c == '@' && StartsFolded(css, i, "@import")) {
      std::size_t j = i + 7;
      while (j < n && IsBlank(css[j])) ++j;
      if (j < n && (css[j] == '"' || css[j] == '\'')) {
        const std::size_t end = string_end(j);
        AddTrimmed(out, css, j + 1, end, in_markup);
        i = end + 1;
      } else {
        i = j;  // url(...) follows and is taken on the next turn
      }
    } else if (c == '"' || c == '\'') {
      // Strings outside url() and @import are skipped, so a "url(" inside one is not taken.
      i = string_end(i) + 1;
    } else {
      ++i;
    }
  }
  for (LinkSpan& s : out) s.pos += offset;
  return out;
}

std::vector<LinkSpan> HtmlLinkSpans(std::string_view page) {
  std::vector<LinkSpan> out;
  const std::size_t n = page.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t lt = page.find('<', i);
    if (lt == npos) break;
    // Comments are skipped whole, links inside them included.
    if (page.compare(lt, 4, "<!--") == 0) {
      const std::size_t end = page.find("-->", lt + 4);
      i = end == npos ? n : end + 3;
      continue;
    }
    std::size_t j = lt + 1;
    // '<' before a non-letter ("</", "<!", "< ") opens no start tag.
    if (j >= n || !std::isalpha(static_cast<unsigned char>(page[j]))) {
      i = lt + 1;
      continue;
    }
    std::string tag;
    while (j < n && IsNameChar(page[j])) tag += Lower(page[j++]);
    // The attributes up to the tag's end.
    for (;;) {
      while (j < n && (IsBlank(page[j]) || page[j] == '/')) ++j;
      if (j >= n || page[j] == '>') break;
      std::string name;
      while (j < n && !IsBlank(page[j]) && page[j] != '=' && page[j] != '>' && page[j] != '/') name += Lower(page[j++]);
      // A byte such as a lone '=' makes an empty name; skipping it keeps the loop moving.
      if (name.empty()) {  // a stray byte: step over it
        ++j;
        continue;
      }
      while (j < n && IsBlank(page[j])) ++j;
      // An attribute without '=' has no value; j already stands on the next attribute.
      if (j >= n || page[j] != '=') continue;
      ++j;
      while (j < n && IsBlank(page[j])) ++j;
      std::size_t from = j, to = j;
      if (j < n && (page[j] == '"' || page[j] == '\'')) {
        const std::size_t close = page.find(page[j], j + 1);
        from = j + 1;
        // An unclosed quote runs the value to the end of the page.
        to = close == npos ? n : close;
        j = to == n ? n : to + 1;
      } else {
        while (j < n && !IsBlank(page[j]) && page[j] != '>') ++j;
        to = j;
      }
      if (IsLinkAttribute(tag, name)) {
        // The base flag marks <base href>, against which the other links resolve.
        AddTrimmed(out, page, from, to, true, tag == "base" && name == "href");
      } else if (name == "srcset") {
        AddSrcset(out, page, from, to);
      } else if (name == "style") {
        // Style attributes are markup, so their spans are decoded for character references in
        // LinkText.
        for (const LinkSpan& s : CssLinkSpans(page.substr(from, to - from), from, true)) out.push_back(s);
      }
    }
    // j stands on '>' or at n; i moves past it.
    i = j < n ? j + 1 : n;
    // The bodies of scripts are not markup; a style block is a style sheet.
    if (tag == "script" || tag == "style") {
      // Script bodies are skipped whole; style bodies are read as CSS that is not markup.
      const std::size_t close = FindFolded(page, tag == "script" ? "</script" : "</style", i);
      const std::size_t end = close == npos ? n : close;
      if (tag == "style")
        for (const LinkSpan& s : CssLinkSpans(page.substr(i, end - i), i, false)) out.push_back(s);
      i = end;
    }
  }
  return out;
}

// Trims blanks and, in markup, decodes character references up to 0x7F: "a&amp;b" gives "a&b" and
// "&#x41;" gives "A", while "&#233;" stays as written.
std::string LinkText(std::string_view raw, bool in_markup) {
  std::size_t from = 0, to = raw.size();
  while (from < to && IsBlank(raw[from])) ++from;
  while (to > from && IsBlank(raw[to - 1])) --to;
  raw = raw.substr(from, to - from);
  if (!in_markup) return std::string(raw);
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out += raw[i];
      continue;
    }
    const std::size_t semi = raw.find(';', i);
    // A ';' more than 10 bytes after '&' ends no reference; the '&' is kept.
    if (semi == npos || semi - i > 10) {
      out += raw[i];
      continue;
    }
    const std::string_view ref = raw.substr(i + 1, semi - i - 1);
    long code = -1;
    if (ref == "amp") code = '&';
    else if (ref == "quot") code = '"';
    else if (ref == "apos") code = '\'';
    else if (ref == "lt") code = '<';
    else if (ref == "gt") code = '>';
    else if (ref.size() > 1 && ref[0] == '#') {
      const bool hex = ref[1] == 'x' || ref[1] == 'X';
      const std::string digits(ref.substr(hex ? 2 : 1));
      char* end = nullptr;
      code = digits.empty() ? -1 : std::strtol(digits.c_str(), &end, hex ? 16 : 10);
      // strtol must use every digit, so "&#12a;" stays as written.
      if (end == nullptr || *end != '\0') code = -1;
    }
    // Only ASCII is decoded: a page's other characters are in its own encoding.
    if (code < 0 || code > 0x7F) {
      out += raw[i];
      continue;
    }
    out += static_cast<char>(code);
    // i moves to the ';', which the loop's ++i steps past.
    i = semi;
  }
  return out;
}

// spans must be in rising order of pos; a span starting before the end of the one last replaced is
// skipped, and extra spans or values are ignored.
std::string ReplaceSpans(std::string_view text, const std::vector<LinkSpan>& spans,
                         const std::vector<std::string>& values) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (std::size_t k = 0; k < spans.size() && k < values.size(); ++k) {
    if (spans[k].pos < at) continue;  // overlapping: the first one stands
    out.append(text.substr(at, spans[k].pos - at));
    out += values[k];
    at = spans[k].pos + spans[k].len;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace sg::portable
