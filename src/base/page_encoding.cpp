/*
 * Decides which encoding a page's bytes are in, and checks bytes against UTF-8 or GBK.
 * PageEncodingOf tries, in order, a UTF-8 byte-order mark, the Content-Type charset
 * (CharsetOfContentType through LabelAfterCharset), a style sheet's leading @charset rule, then
 * the first <meta> within kEncodingSniffBytes that names a charset. Every label found goes through
 * EncodingOfLabel, and an unknown label or no signal at all gives GBK. The text searches ignore
 * ASCII case through FindNoCase.
 */
#include "base/page_encoding.h"

#include <cstdint>

#include "base/text.h"

namespace sg {
namespace {

bool IsLabelByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == ':';
}

// Case-insensitive search for an ASCII needle (given in lower case).
std::size_t FindNoCase(std::string_view text, std::string_view needle, std::size_t from) {
  if (needle.size() > text.size()) return npos;
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && (text[i + k] | 0x20) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return npos;
}

// The label after "charset" in text (an attribute list or a Content-Type value): an
// optional blank run, "=", an optional quote, then the label's bytes.
std::string_view LabelAfterCharset(std::string_view text) {
  for (std::size_t at = FindNoCase(text, "charset", 0); at != npos; at = FindNoCase(text, "charset", at + 1)) {
    // 7 is the length of "charset". An occurrence not followed by "=" (as in "charsetx") is passed
    // over, and the search goes on from at + 1.
    std::size_t i = at + 7;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size() || text[i] != '=') continue;
    ++i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '"' || text[i] == '\'')) ++i;
    std::size_t end = i;
    while (end < text.size() && IsLabelByte(text[end])) ++end;
    if (end > i) return text.substr(i, end - i);
  }
  return {};
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t n;
    std::uint32_t cp;
    // n counts the continuation bytes and cp starts with the lead's payload bits. C0 and C1 are
    // refused because they can only start over-long two-byte forms; F5 and above would pass
    // U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 2, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07;
    else return false;
    // The last continuation byte sits at i + n, so it must be inside the text: E4 B8 at the end
    // fails here.
    if (i + n >= bytes.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto t = static_cast<unsigned char>(bytes[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    // E0 80 80 decodes to 0, below 0x800, so it is over-long. ED A0 80 decodes to 0xD800, a
    // surrogate.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

bool IsValidGbk(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) continue;
    // A lead byte at the very end, or one followed by a non-trail byte, makes the text invalid.
    if (!IsGbkLead(c) || i + 1 >= bytes.size() || !IsGbkTrail(static_cast<unsigned char>(bytes[i + 1]))) return false;
    ++i;
  }
  return true;
}

std::optional<TextEncoding> EncodingOfLabel(std::string_view label) {
  // Lower-casing lets "UTF-8" and "GB2312" match the lists.
  const std::string l = ToLowerAscii(label);
  for (std::string_view u : {"utf-8", "utf8", "unicode-1-1-utf-8"})
    if (l == u) return TextEncoding::Utf8;
  for (std::string_view g : {"gbk", "gb2312", "gb_2312", "gb_2312-80", "gb18030", "cp936", "x-gbk", "chinese",
                             "csgb2312", "csiso58gb231280", "iso-ir-58", "windows-936", "ms936"})
    if (l == g) return TextEncoding::Gbk;
  return std::nullopt;
}

std::string_view CharsetOfContentType(std::string_view content_type) {
  const std::size_t semicolon = content_type.find(';');
  // Without ";" there are no parameters, so "text/html" gives an empty label, which
  // EncodingOfLabel maps to nothing.
  if (semicolon == std::string_view::npos) return {};
  return LabelAfterCharset(content_type.substr(semicolon + 1));
}

TextEncoding PageEncodingOf(std::string_view content_type, std::string_view page) {
  // The byte-order mark outranks the header.
  if (page.substr(0, 3) == "\xEF\xBB\xBF") return TextEncoding::Utf8;
  if (auto e = EncodingOfLabel(CharsetOfContentType(content_type))) return *e;
  // A style sheet names its encoding in its first bytes: @charset "utf-8";
  if (page.substr(0, 10) == "@charset \"") {
    const std::size_t end = page.find('"', 10);
    // A known @charset decides without a <meta> sniff, and an unknown one gives GBK; an unclosed
    // quote falls through to the sniff.
    if (end != std::string_view::npos) return EncodingOfLabel(page.substr(10, end - 10)).value_or(TextEncoding::Gbk);
  }
  const std::string_view head = page.substr(0, kEncodingSniffBytes);
  // Searching again from at + 5 skips past this "<meta", so the same tag is not found twice.
  for (std::size_t at = FindNoCase(head, "<meta", 0); at != npos; at = FindNoCase(head, "<meta", at + 5)) {
    const std::size_t end = head.find('>', at);
    // A tag cut by the window's end is read as far as it goes, as a browser's prescan does.
    const std::string_view tag = head.substr(at + 5, end == std::string_view::npos ? std::string_view::npos : end - at - 5);
    const std::string_view label = LabelAfterCharset(tag);
    if (label.empty()) continue;
    // The first <meta> that names a charset decides, whatever it names.
    return EncodingOfLabel(label).value_or(TextEncoding::Gbk);
  }
  return TextEncoding::Gbk;
}

}  // namespace sg
