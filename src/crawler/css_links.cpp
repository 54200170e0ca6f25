#include "crawler/css_links.h"

#include <cstdint>

#include "base/text.h"
#include "crawler/link_resolve.h"

namespace sg::crawler {
namespace {

bool IsCssSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsIdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool IsDoubleByte(std::string_view s, std::size_t i) {
  return i + 1 < s.size() && IsGbkLead(static_cast<unsigned char>(s[i])) &&
         IsGbkTrail(static_cast<unsigned char>(s[i + 1]));
}
bool MatchesNoCase(std::string_view s, std::size_t at, std::string_view word) {
  return s.size() - at >= word.size() && ToLowerAscii(s.substr(at, word.size())) == word;
}

// CSS Syntax 4.3.7: a backslash escape at s[i] (the byte after the backslash). Appends
// what it stands for and returns the index after it.
std::size_t ReadEscape(std::string_view s, std::size_t i, std::string& out) {
  if (i >= s.size()) return i;
  if (HexDigitValue(s[i]) < 0) {
    if (IsDoubleByte(s, i)) {
      out.append(s.substr(i, 2));
      return i + 2;
    }
    out += s[i];
    return i + 1;
  }
  std::uint32_t cp = 0;
  std::size_t n = 0;
  while (i < s.size() && n < 6 && HexDigitValue(s[i]) >= 0) {
    cp = cp * 16 + static_cast<std::uint32_t>(HexDigitValue(s[i]));
    ++i;
    ++n;
  }
  if (i < s.size() && IsCssSpace(s[i])) ++i;
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  AppendCodePoint(out, cp);
  return i;
}

// A string token whose opening quote is at s[i]. Returns the index after it; value
// holds its text. A raw line break ends it as a bad string (ok false).
std::size_t ReadString(std::string_view s, std::size_t i, std::string& value, bool& ok) {
  char quote = s[i++];
  ok = true;
  while (i < s.size()) {
    char c = s[i];
    if (c == quote) return i + 1;
    if (c == '\n' || c == '\r' || c == '\f') {
      ok = false;
      return i;
    }
    if (c == '\\') {
      if (i + 1 < s.size() && (s[i + 1] == '\n' || s[i + 1] == '\r' || s[i + 1] == '\f')) {
        i += 2;  // a line continuation
        continue;
      }
      i = ReadEscape(s, i + 1, value);
      continue;
    }
    if (IsDoubleByte(s, i)) {
      value.append(s.substr(i, 2));
      i += 2;
      continue;
    }
    value += c;
    ++i;
  }
  return i;  // the end of the sheet closes the string
}

// The inside of url( ... ) starting at s[i]. Returns the index after the ")".
std::size_t ReadUrl(std::string_view s, std::size_t i, std::string& value, bool& ok) {
  while (i < s.size() && IsCssSpace(s[i])) ++i;
  ok = true;
  if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
    i = ReadString(s, i, value, ok);
  } else {
    while (i < s.size() && s[i] != ')' && !IsCssSpace(s[i])) {
      char c = s[i];
      if (c == '"' || c == '\'' || c == '(') ok = false;  // a bad url
      if (c == '\\') {
        i = ReadEscape(s, i + 1, value);
        continue;
      }
      if (IsDoubleByte(s, i)) {
        value.append(s.substr(i, 2));
        i += 2;
        continue;
      }
      value += c;
      ++i;
    }
  }
  while (i < s.size() && IsCssSpace(s[i])) ++i;
  if (i < s.size() && s[i] != ')') ok = false;
  // A bad url runs to the next ")".
  while (i < s.size() && s[i] != ')') i += IsDoubleByte(s, i) ? 2 : 1;
  return i < s.size() ? i + 1 : i;
}

bool IsSrcsetSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

std::vector<std::string> CssReferences(std::string_view s) {
  std::vector<std::string> out;
  bool after_import = false;
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      std::size_t end = s.find("*/", i + 2);  // '*' and '/' are never GBK trail bytes
      i = end == std::string_view::npos ? s.size() : end + 2;
      continue;
    }
    if (c == '"' || c == '\'') {
      std::string value;
      bool ok = false;
      i = ReadString(s, i, value, ok);
      if (after_import && ok && !value.empty()) out.push_back(std::move(value));
      after_import = false;
      continue;
    }
    if (c == '@') {
      std::size_t j = i + 1;
      while (j < s.size() && IsIdentChar(s[j]) && !IsDoubleByte(s, j)) ++j;
      after_import = ToLowerAscii(s.substr(i + 1, j - i - 1)) == "import";
      i = j;
      continue;
    }
    if ((c == 'u' || c == 'U') && MatchesNoCase(s, i, "url(") && (i == 0 || !IsIdentChar(s[i - 1]))) {
      std::string value;
      bool ok = false;
      i = ReadUrl(s, i + 4, value, ok);
      if (ok && !value.empty()) out.push_back(std::move(value));
      after_import = false;
      continue;
    }
    if (IsDoubleByte(s, i)) {
      after_import = false;
      i += 2;
      continue;
    }
    if (!IsCssSpace(c)) after_import = false;
    if (c == '\\') {  // an escaped character is never the start of a token
      i += 2;
      continue;
    }
    // Skip the rest of an identifier, so that "myurl(" is not read as "url(".
    if (IsIdentChar(c)) {
      while (i < s.size() && IsIdentChar(s[i]) && !IsDoubleByte(s, i)) ++i;
      continue;
    }
    ++i;
  }
  return out;
}

std::vector<std::string> SrcsetCandidates(std::string_view s) {
  // HTML 4.8.4.3.10: candidates split at commas; a URL is a run of non-blanks whose
  // trailing commas are not part of it; descriptors run to a comma outside parentheses.
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (IsSrcsetSpace(s[i]) || s[i] == ',')) ++i;
    if (i >= s.size()) break;
    std::size_t start = i;
    while (i < s.size() && !IsSrcsetSpace(s[i])) ++i;
    std::string_view url = s.substr(start, i - start);
    if (!url.empty() && url.back() == ',') {
      while (!url.empty() && url.back() == ',') url.remove_suffix(1);
    } else {
      bool in_paren = false;
      while (i < s.size()) {
        char c = s[i++];
        if (c == '(') in_paren = true;
        else if (c == ')') in_paren = false;
        else if (c == ',' && !in_paren) break;
      }
    }
    if (!url.empty()) out.emplace_back(url);
  }
  return out;
}

}  // namespace sg::crawler
