#include "text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>

namespace sg {

bool IsCharBoundary(std::string_view text, std::size_t pos) {
  if (pos == 0 || pos >= text.size()) return true;
  // Walk back over bytes in the lead range. The byte before that run always ends a
  // character (a single byte, or the trail of a pair), so the run starts on a
  // boundary and pairs up from there: pos is a boundary when the run before it is even.
  std::size_t q = pos;
  while (q > 0 && IsGbkLead(static_cast<unsigned char>(text[q - 1]))) --q;
  return ((pos - q) % 2) == 0;
}

namespace {
// glibc's memmem is several times faster than std::string_view::find on text where the
// needle's first byte is common (every 'h' of a page when looking for "http://"). It is
// called on windows of 4 KiB (plus the needle's length, so no match is missed): a
// sanitizer checks the whole range it is given on every call, which would make a
// replace-all over a large text quadratic in the test builds.
std::size_t ByteFind(std::string_view text, std::string_view needle, std::size_t from) {
  constexpr std::size_t kWindow = 4096;
  for (std::size_t start = from; start < text.size() && text.size() - start >= needle.size(); start += kWindow) {
    std::size_t length = std::min(text.size() - start, kWindow + needle.size() - 1);
    const void* hit = ::memmem(text.data() + start, length, needle.data(), needle.size());
    if (hit) return static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
  }
  return npos;
}
}  // namespace

std::size_t Find(std::string_view text, std::string_view needle, std::size_t from) {
  if (from > text.size()) return npos;
  if (needle.empty()) return from;
  std::size_t p = ByteFind(text, needle, from);
  while (p != npos && !IsCharBoundary(text, p)) p = ByteFind(text, needle, p + 1);
  return p;
}

std::size_t RFind(std::string_view text, std::string_view needle, std::size_t from) {
  std::size_t p = text.rfind(needle, from);
  while (p != npos && !IsCharBoundary(text, p)) {
    if (p == 0) return npos;
    p = text.rfind(needle, p - 1);
  }
  return p;
}

bool Contains(std::string_view text, std::string_view needle) { return Find(text, needle) != npos; }

std::size_t Count(std::string_view text, std::string_view needle) {
  if (needle.empty()) return 0;
  std::size_t n = 0;
  for (std::size_t p = Find(text, needle); p != npos; p = Find(text, needle, p + needle.size())) ++n;
  return n;
}

std::size_t ReplaceAllFrom(std::string& text, std::size_t from, std::string_view needle,
                           std::string_view replacement) {
  if (needle.empty() || from >= text.size()) return 0;
  std::size_t p = Find(text, needle, from);
  if (p == npos) return 0;
  std::size_t n = 0;
  const bool aliases = replacement.data() >= text.data() && replacement.data() < text.data() + text.size();
  if (replacement.size() <= needle.size() && !aliases) {
    InPlaceReplacer shrink(text);
    while (p != npos) {
      shrink.Replace(p, needle.size(), replacement);
      ++n;
      p = Find(text, needle, shrink.Read());
    }
    shrink.Finish();
    return n;
  }
  std::size_t copied = 0;  // bytes of text already handled
  std::string out;
  out.reserve(text.size());
  while (p != npos) {
    out.append(text, copied, p - copied);
    out.append(replacement);
    copied = p + needle.size();
    ++n;
    p = Find(text, needle, copied);
  }
  out.append(text, copied);
  text.swap(out);
  return n;
}

void InPlaceReplacer::Replace(std::size_t at, std::size_t length, std::string_view replacement) {
  if (at > read_ && written_ != read_) std::memmove(text_.data() + written_, text_.data() + read_, at - read_);
  written_ += at - read_;
  std::memcpy(text_.data() + written_, replacement.data(), replacement.size());
  written_ += replacement.size();
  read_ = at + length;
}

void InPlaceReplacer::Finish() {
  if (written_ == read_) return;
  std::memmove(text_.data() + written_, text_.data() + read_, text_.size() - read_);
  text_.resize(text_.size() - Removed());
  read_ = written_ = text_.size();
}

std::size_t ReplaceAll(std::string& text, std::string_view needle, std::string_view replacement) {
  return ReplaceAllFrom(text, 0, needle, replacement);
}

std::string ReplacedAll(std::string_view text, std::string_view needle, std::string_view replacement) {
  std::string s(text);
  ReplaceAll(s, needle, replacement);
  return s;
}

bool ReplaceFirst(std::string& text, std::string_view needle, std::string_view replacement) {
  if (needle.empty()) return false;
  std::size_t p = Find(text, needle);
  if (p == npos) return false;
  text.replace(p, needle.size(), replacement);
  return true;
}

namespace {
constexpr std::string_view kFullWidthSpace = "\xA1\xA1";

std::size_t SkipLeftSpaces(std::string_view t, bool tabs = false) {
  std::size_t i = 0;
  while (i < t.size()) {
    if (t[i] == ' ' || (tabs && t[i] == '\t')) ++i;
    else if (t.substr(i, 2) == kFullWidthSpace) i += 2;
    else break;
  }
  return i;
}

std::size_t EndWithoutRightSpaces(std::string_view t, std::size_t begin, bool tabs = false) {
  std::size_t e = t.size();
  while (e > begin) {
    if (t[e - 1] == ' ' || (tabs && t[e - 1] == '\t')) {
      --e;
    } else if (e - begin >= 2 && t.substr(e - 2, 2) == kFullWidthSpace && IsCharBoundary(t, e - 2)) {
      e -= 2;
    } else {
      break;
    }
  }
  return e;
}
}  // namespace

std::string Trim(std::string_view text) {
  std::size_t b = SkipLeftSpaces(text);
  std::size_t e = EndWithoutRightSpaces(text, b);
  return std::string(text.substr(b, e - b));
}
std::string_view TrimBlanks(std::string_view text) {
  std::size_t b = SkipLeftSpaces(text, true);
  std::size_t e = EndWithoutRightSpaces(text, b, true);
  return text.substr(b, e - b);
}

std::string ToLowerAscii(std::string_view text) {
  std::string s(text);
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (IsGbkLead(c) && i + 1 < s.size() && IsGbkTrail(static_cast<unsigned char>(s[i + 1]))) {
      ++i;  // keep the pair whole: its trail byte may look like an ASCII letter
    } else if (c >= 'A' && c <= 'Z') {
      s[i] = static_cast<char>(c + 32);
    }
  }
  return s;
}

std::string ToUpperAscii(std::string_view text) {
  std::string s(text);
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (IsGbkLead(c) && i + 1 < s.size() && IsGbkTrail(static_cast<unsigned char>(s[i + 1]))) {
      ++i;
    } else if (c >= 'a' && c <= 'z') {
      s[i] = static_cast<char>(c - 32);
    }
  }
  return s;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.ends_with(suffix) && IsCharBoundary(text, text.size() - suffix.size());
}

std::int64_t ReadDigits(std::string_view text) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t v = 0;
  for (char ch : text) {
    if (ch == ' ') continue;
    if (ch < '0' || ch > '9') break;
    int d = ch - '0';
    if (v > (kMax - d) / 10) return kMax;
    v = v * 10 + d;
  }
  return v;
}

std::int64_t ReadInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int d = text[i] - '0';
    if (v > (kMax - d) / 10) { v = kMax; break; }
    v = v * 10 + d;
  }
  return negative ? -v : v;
}

namespace {
// iconv descriptors are not thread-safe; conversions are short, so one lock per direction.
std::string Convert(const char* to, const char* from, std::string_view in) {
  iconv_t cd = iconv_open(to, from);
  // iconv_open reports failure as (iconv_t)-1.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);  // NOLINT(performance-no-int-to-ptr)
  std::string out;
  out.reserve(in.size() * 3 / 2 + 8);
  char buf[4096];
  char* src = const_cast<char*>(in.data());
  std::size_t left = in.size();
  while (left > 0) {
    char* dst = buf;
    std::size_t room = sizeof buf;
    std::size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, static_cast<std::size_t>(dst - buf));
    if (r == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: the byte does not convert; keep it as it is and go on.
      out.push_back(*src);
      ++src;
      --left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}
}  // namespace

std::string GbkToUtf8(std::string_view gbk) {
  bool ascii = true;
  for (char c : gbk) if (static_cast<unsigned char>(c) >= 0x80) { ascii = false; break; }
  if (ascii) return std::string(gbk);
  return Convert("UTF-8", "CP936", gbk);
}

std::string Utf8ToGbk(std::string_view utf8) {
  bool ascii = true;
  for (char c : utf8) if (static_cast<unsigned char>(c) >= 0x80) { ascii = false; break; }
  if (ascii) return std::string(utf8);
  return Convert("CP936", "UTF-8", utf8);
}

std::string G(std::string_view utf8_literal) { return Utf8ToGbk(utf8_literal); }

}  // namespace sg
