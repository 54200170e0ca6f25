// Parsers for what an origin server answers: the status line, the end of the header
// block, the body length and chunked transfer coding. All of them are bounded: they
// never read past their input, never overflow, and cap what they produce.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "net/http_head.h"

namespace sg {

// The status code of a response that begins with "HTTP": the digits between the first
// space and the next one ("HTTP/1.1 200 OK" -> 200). 0 when the bytes do not begin with
// "HTTP", a line break comes before the first space, or no second space follows yet.
int ParseStatusCode(std::string_view response);

// 0-based index of the first body byte (just after the first CR LF CR LF); npos when
// the header block has not ended. Searching starts at from (callers that feed bytes
// in pieces pass where the previous search stopped).
std::size_t FindBodyStart(std::string_view response, std::size_t from = 0);

// The value of the first Content-Length field, read as a decimal number and truncated
// toward zero ("123" and "123.0" give 123). -1 when there is no such field or its value
// is not a plain non-negative number (a sign, letters, nothing, or over 2^62).
std::int64_t ParseContentLength(const HttpHead& head);

// True when the first Transfer-Encoding field names chunked as the last transfer coding.
bool IsChunked(const HttpHead& head);

// The hexadecimal digits at the start of text; 0 when it does not start with one.
// Saturates at UINT64_MAX instead of overflowing.
std::uint64_t ParseHexSize(std::string_view text);

// RFC 9112 7.1: chunked transfer coding, decoded as the bytes arrive. Strict: a size
// line of more than 16 hex digits, a size over 2^62, an extension or trailer section
// over its bound, a bare LF, or data not followed by CR LF make it fail, and a failed
// body is never taken as complete.
class ChunkedDecoder {
 public:
  // Consumes bytes until the end of the chunked body (or a failure); payload bytes go
  // to out. Returns how many bytes of in were consumed.
  std::size_t Feed(std::string_view in, const std::function<void(std::string_view)>& out);
  bool Done() const { return state_ == State::Done; }
  bool Failed() const { return state_ == State::Failed; }

  static constexpr std::size_t kMaxLineExtra = 4096;    // extension bytes after a size
  static constexpr std::size_t kMaxTrailers = 65536;    // the whole trailer section

 private:
  enum class State { Size, SizeBlank, Extension, SizeLf, Data, DataCr, DataLf, TrailerStart, Trailer, TrailerLf, FinalLf, Done, Failed };
  State state_ = State::Size;
  std::uint64_t size_ = 0;
  int digits_ = 0;
  std::size_t extra_ = 0;
  std::size_t trailer_bytes_ = 0;
};

}  // namespace sg
