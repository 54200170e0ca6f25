// Byte-string helpers for code page 936 (GBK) text.
//
// Every text in the core is a std::string of GBK bytes. A search never reports a
// match that starts on the second byte of a double-byte character: GBK trail bytes
// include '\\' and the ASCII letters, so a plain std::string::find is wrong here.
// Positions are 0-based; npos means "not found".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sg {

inline constexpr std::size_t npos = std::string::npos;

inline bool IsGbkLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
inline bool IsGbkTrail(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE); }

// True when position pos of text starts a character (is not the trail byte of a
// double-byte character). pos == text.size() counts as a boundary.
bool IsCharBoundary(std::string_view text, std::size_t pos);

// First match of needle at or after from that starts on a character boundary.
std::size_t Find(std::string_view text, std::string_view needle, std::size_t from = 0);
// Last match of needle that starts at or before from (npos: anywhere).
std::size_t RFind(std::string_view text, std::string_view needle, std::size_t from = npos);
bool Contains(std::string_view text, std::string_view needle);
// Number of non-overlapping matches, left to right.
std::size_t Count(std::string_view text, std::string_view needle);

// Replaces every match left to right without overlap; the replacement text is never
// searched again. Returns the number of replacements. An empty needle replaces nothing.
std::size_t ReplaceAll(std::string& text, std::string_view needle, std::string_view replacement);
// Same, but only matches that start at or after from; the bytes before from stay as they are.
std::size_t ReplaceAllFrom(std::string& text, std::size_t from, std::string_view needle,
                           std::string_view replacement);
std::string ReplacedAll(std::string_view text, std::string_view needle, std::string_view replacement);
// Replaces pieces of a string within its own bytes, left to right, where no
// replacement is longer than what it replaces: what is written never reaches the bytes
// not yet read, so a search from Read() still sees the original text. Finish once done.
class InPlaceReplacer {
 public:
  explicit InPlaceReplacer(std::string& text) : text_(text) {}
  // The length bytes at `at` (at >= Read()) become replacement (not longer).
  void Replace(std::size_t at, std::size_t length, std::string_view replacement);
  std::size_t Read() const { return read_; }               // the first original byte not yet handled
  std::size_t Removed() const { return read_ - written_; }  // bytes taken out so far
  void Finish();                                             // the rest moves up; the text is cut

 private:
  std::string& text_;
  std::size_t read_ = 0;
  std::size_t written_ = 0;
};
// Replaces the first match only; true when there was one.
bool ReplaceFirst(std::string& text, std::string_view needle, std::string_view replacement);

// Removes ASCII spaces and the full-width space (A1 A1) at both ends.
std::string Trim(std::string_view text);
// Removes ASCII spaces, tabs and the full-width space at both ends: the blanks around a
// header field's value. Trim keeps tabs, which the texts it serves may hold on purpose.
std::string_view TrimBlanks(std::string_view text);

// Lower-cases the ASCII letters A-Z only; double-byte characters are left whole.
std::string ToLowerAscii(std::string_view text);
std::string ToUpperAscii(std::string_view text);
bool StartsWith(std::string_view text, std::string_view prefix);
// The value of one hexadecimal digit (0-9, a-f, A-F); -1 for any other byte.
int HexDigitValue(char c);
bool EndsWith(std::string_view text, std::string_view suffix);

// "Digits up to the first other character": ASCII spaces anywhere are ignored, then
// the leading decimal digits are read; no digits gives 0. Saturates instead of overflowing.
std::int64_t ReadDigits(std::string_view text);
// A decimal integer as an edit box gives it: leading spaces and one sign allowed,
// reading stops at the first other character, text without digits reads as 0.
std::int64_t ReadInteger(std::string_view text);

// GBK <-> UTF-8 (iconv "CP936"). Bytes that do not convert pass through unchanged.
std::string GbkToUtf8(std::string_view gbk);
std::string Utf8ToGbk(std::string_view utf8);
// Chinese literals are written in UTF-8 in the source; G() gives their GBK bytes.
std::string G(std::string_view utf8_literal);

}  // namespace sg
