// Parsers for what an origin server answers: the status line, the end of the header
// block, the body length, chunked transfer coding and gzip. All of them are bounded:
// they never read past their input, never overflow, and cap what they produce.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace sg {

// The status code of a response that begins with "HTTP": the digits between the first
// space and the next one ("HTTP/1.1 200 OK" -> 200). 0 when the bytes do not begin with
// "HTTP", a line break comes before the first space, or no second space follows yet.
int ParseStatusCode(std::string_view response);

// 0-based index of the first body byte (just after the first CR LF CR LF); npos when
// the header block has not ended. Searching starts at from (callers that feed bytes
// in pieces pass where the previous search stopped).
std::size_t FindBodyStart(std::string_view response, std::size_t from = 0);

// The value of the first header line named Content-Length (any letter case, with or
// without a space after the colon), trimmed, read as a decimal number and truncated
// toward zero ("123" and "123.0" give 123). -1 when there is no such line or its value
// is not a plain non-negative number (a sign, letters, nothing, or over 2^62).
std::int64_t ParseContentLength(std::string_view header_block);

// The value of the first header line named name (any letter case; name without the
// colon), trimmed; empty when there is none.
std::string HeaderLineValue(std::string_view header_block, std::string_view name);

// True when the header block names chunked as the last transfer coding.
bool IsChunked(std::string_view header_block);

// The hexadecimal digits at the start of text; 0 when it does not start with one.
// Saturates at UINT64_MAX instead of overflowing.
std::uint64_t ParseHexSize(std::string_view text);

// Removes chunked framing from a body that runs from the first size line up to (and
// including) the CR LF before the last "0" chunk. Lenient: a chunk cut short yields
// what is there. Used for whole bodies; live responses go through ChunkedDecoder.
std::string DecodeChunked(std::string_view body);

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

// gzip (RFC 1952) decoding in steps of at most 8192 input and 8192 output bytes.
struct GunzipLimits {
  std::uint64_t max_output = std::uint64_t{1} << 30;  // 1 GiB
  std::uint64_t max_ratio = 1000;                     // output bytes per input byte
};

struct GunzipOutcome {
  std::uint64_t produced = 0;
  bool finished = false;      // the decoder reached the end of the stream
  bool bomb = false;          // a limit was passed: the output counts as undecodable
  bool write_failed = false;  // write returned false
};

// next_input returns the following input bytes (at most 8192 are taken per step; an
// empty view means the input has ended). input_size is the whole input's length, for
// the ratio limit. write receives the output in pieces and returns false to stop.
GunzipOutcome GunzipSteps(const std::function<std::string_view()>& next_input, std::uint64_t input_size,
                          const std::function<bool(std::string_view)>& write, GunzipLimits limits = {});

// The decoded bytes: empty when nothing could be decoded or a limit was passed; the
// bytes decoded so far when the stream breaks off or fails midway.
std::string GunzipBody(std::string_view bytes, GunzipLimits limits = {});

}  // namespace sg
