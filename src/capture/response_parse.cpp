/*
 * Reads an origin's response as it arrives: the status code, where the header block ends, the body
 * length from Content-Length, whether the body is chunked, and hex chunk sizes. The free functions
 * keep no state and work on whatever prefix is at hand. ChunkedDecoder keeps its place across Feed
 * calls in state_ and its counters, so a size line or a CR LF may be split between two calls. Once
 * it reaches Done or Failed, Feed consumes nothing more.
 */
#include "capture/response_parse.h"

#include <climits>

#include "base/text.h"

namespace sg {

int ParseStatusCode(std::string_view response) {
  if (response.substr(0, 4) != "HTTP") return 0;
  std::size_t s = response.find(' ');
  if (s == std::string_view::npos) return 0;
  // A line break before the first space means the status line had no space, so reading on would
  // take the code from a later line.
  if (response.substr(0, s).find("\r\n") != std::string_view::npos) return 0;
  std::size_t t = response.find(' ', s + 1);
  if (t == std::string_view::npos) return 0;
  std::int64_t code = ReadDigits(response.substr(s + 1, t - s - 1));
  // A code too large for int is clamped to INT_MAX rather than wrapped.
  return code > INT_MAX ? INT_MAX : static_cast<int>(code);
}

std::size_t FindBodyStart(std::string_view response, std::size_t from) {
  std::size_t p = response.find("\r\n\r\n", from);
  // The result points past the blank line: in "HTTP/1.1 200 OK\r\n\r\nab" the CR LF CR LF is at
  // 15, so 19 (the 'a') is returned.
  return p == std::string_view::npos ? npos : p + 4;
}

std::int64_t ParseContentLength(const HttpHead& head) {
  std::optional<std::string_view> field = head.Find("Content-Length");
  if (!field) return -1;
  std::string_view v = *field;
  std::size_t i = 0;
  std::int64_t n = 0;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') {
    // Checked before multiplying, so n*10+9 stays inside int64; values of about 2^62 and above
    // give -1.
    if (n > (std::int64_t{1} << 62) / 10) return -1;
    n = n * 10 + (v[i] - '0');
    ++i;
  }
  // Nothing before the first non-digit (empty, a sign, a letter) is no length.
  if (i == 0) return -1;
  if (i < v.size()) {  // only a fraction may follow: "123.0" is 123
    if (v[i] != '.') return -1;
    for (++i; i < v.size(); ++i) {
      if (v[i] < '0' || v[i] > '9') return -1;
    }
  }
  return n;
}

bool IsChunked(const HttpHead& head) {
  std::string_view v = head.Find("Transfer-Encoding").value_or("");
  // Only the coding after the last comma counts: "gzip, chunked" is chunked, "chunked, gzip" is
  // not.
  std::size_t comma = v.rfind(',');
  return HttpHead::SameName(TrimBlanks(comma == std::string_view::npos ? v : v.substr(comma + 1)), "chunked");
}

std::uint64_t ParseHexSize(std::string_view text) {
  std::uint64_t v = 0;
  for (char c : text) {
    int d = HexDigitValue(c);
    if (d < 0) break;
    // Shifting a value above UINT64_MAX>>4 would lose bits, so it saturates; the first non-hex
    // byte ends the number ("1a;x" gives 26).
    if (v > (UINT64_MAX >> 4)) return UINT64_MAX;
    v = (v << 4) | static_cast<std::uint64_t>(d);
  }
  return v;
}

std::size_t ChunkedDecoder::Feed(std::string_view in, const std::function<void(std::string_view)>& out) {
  std::size_t i = 0;
  // The return value tells the caller where the body ended; bytes after it are not consumed.
  while (i < in.size() && state_ != State::Done && state_ != State::Failed) {
    char c = in[i];
    switch (state_) {
      case State::Size: {
        int d = HexDigitValue(c);
        if (d >= 0) {
          // The digit count includes leading zeros, so 17 zeros fail. A size above 2^58 before the
          // shift would exceed 2^62 after it.
          if (++digits_ > 16 || size_ > (std::uint64_t{1} << 58)) {
            state_ = State::Failed;
            break;
          }
          size_ = (size_ << 4) | static_cast<std::uint64_t>(d);
          ++i;
        } else if (digits_ == 0 || (c != ' ' && c != '\t' && c != ';' && c != '\r')) {
          state_ = State::Failed;  // no digit yet, or a byte that cannot follow the size
        } else if (c == '\r') {
          state_ = State::SizeLf;
          ++i;
        } else if (c == ';') {
          state_ = State::Extension;
        } else {
          state_ = State::SizeBlank;
        }
        break;
      }
      case State::SizeBlank:
      case State::Extension:
        if (c == '\r') {
          state_ = State::SizeLf;
        } else if (c == '\n' || ++extra_ > kMaxLineExtra ||
                   (state_ == State::SizeBlank && c != ';' && c != ' ' && c != '\t')) {
          state_ = State::Failed;  // a bare LF, too long a line, or a stray byte after the size
          break;
        } else if (state_ == State::SizeBlank && c == ';') {
          state_ = State::Extension;
        }
        ++i;
        break;
      case State::SizeLf:
        if (c != '\n') {
          state_ = State::Failed;
          break;
        }
        ++i;
        // The digit check above still lets a size of up to 2^62+15 through; this bounds it.
        if (size_ > (std::uint64_t{1} << 62)) {
          state_ = State::Failed;
        } else {
          // A zero size is the last chunk, so a trailer section follows.
          state_ = size_ == 0 ? State::TrailerStart : State::Data;
        }
        break;
      case State::Data: {
        std::size_t take = in.size() - i;
        // A 0x10-byte chunk with 6 bytes in this call emits 6 and leaves size_ at 10 for the next
        // call.
        if (take > size_) take = static_cast<std::size_t>(size_);
        out(in.substr(i, take));
        i += take;
        size_ -= take;
        if (size_ == 0) state_ = State::DataCr;
        break;
      }
      case State::DataCr:
        state_ = c == '\r' ? State::DataLf : State::Failed;
        ++i;
        break;
      case State::DataLf:
        if (c != '\n') {
          state_ = State::Failed;
          break;
        }
        ++i;
        state_ = State::Size;
        // The counters restart for each size line; trailer_bytes_ does not, since it bounds the
        // whole trailer section.
        size_ = 0;
        digits_ = 0;
        extra_ = 0;
        break;
      case State::TrailerStart:
        // An empty line ends the trailers. Any other byte starts a field and is left for Trailer
        // to count.
        if (c == '\r') {
          state_ = State::FinalLf;
          ++i;
        } else {
          state_ = State::Trailer;
        }
        break;
      case State::Trailer:
        if (c == '\n' || ++trailer_bytes_ > kMaxTrailers) {
          state_ = State::Failed;
          break;
        }
        if (c == '\r') state_ = State::TrailerLf;
        ++i;
        break;
      case State::TrailerLf:
        state_ = c == '\n' ? State::TrailerStart : State::Failed;
        ++i;
        break;
      case State::FinalLf:
        // "0\r\n\r\n" runs Size, SizeLf, TrailerStart, FinalLf and ends Done with 5 bytes
        // consumed.
        state_ = c == '\n' ? State::Done : State::Failed;
        ++i;
        break;
      case State::Done:
      case State::Failed:
        break;
    }
  }
  return i;
}

}  // namespace sg
