// Origin bytes through every response parser, whole and cut into pieces: status line,
// body start, Content-Length, chunked framing, gzip (whole and in pieces), and
// the incremental inspection with a tiny memory limit so the temporary file is used.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "capture/gzip_decoder.h"
#include "capture/response_capture.h"
#include "capture/response_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)sg::ParseStatusCode(in);
  (void)sg::FindBodyStart(in);
  const sg::HttpHead head(in);
  (void)sg::ParseContentLength(head);
  (void)sg::IsChunked(head);
  (void)sg::ParseHexSize(in);

  sg::ChunkedDecoder chunks;
  std::size_t payload = 0;
  // The first byte picks a piece size from 1 to 7, so the same input is also fed in pieces of
  // different sizes.
  std::size_t step = size > 0 ? (data[0] % 7) + 1 : 1;
  // Feeding stops once the decoder is done or has failed.
  for (std::size_t i = 0; i < size && !chunks.Done() && !chunks.Failed(); i += step) {
    chunks.Feed(in.substr(i, step), [&](std::string_view p) { payload += p.size(); });
  }
  // Chunk framing only removes bytes, so the decoded payload can never exceed the input size.
  if (payload > size) __builtin_trap();

  sg::GunzipLimits limits;
  limits.max_output = 1 << 20;
  sg::GzipDecoder gzip(limits.CapFor(size));
  for (std::size_t i = 0; i < size && gzip.Current() == sg::GzipDecoder::State::Running; i += step * 997) {
    // Pieces here are step × 997 bytes (997 to 6979); the writer refuses any output piece over
    // 8192 bytes, and a WriteFailed result traps below, so this checks that the decoder never
    // hands out a larger piece.
    gzip.Feed(in.substr(i, step * 997), [](std::string_view piece) { return piece.size() <= 8192; });
  }
  if (gzip.Finish() == sg::GzipDecoder::State::WriteFailed || gzip.Produced() > limits.CapFor(size)) __builtin_trap();

  sg::CaptureRequest request;
  request.host = "h";
  request.path = "/p";
  // The low bit of the second byte decides whether the capture decodes gzip.
  request.gzip_decoding = size > 1 && (data[1] & 1);
  sg::CaptureLimits capture_limits;
  capture_limits.memory_limit = 512;
  capture_limits.gunzip = limits;
  std::size_t stored = 0;
  sg::ResponseCapture capture(
      request, [&](std::string_view, std::string_view, std::string_view body, std::string_view, std::string_view) {
        stored = body.size();
      },
      capture_limits);
  // Pieces of step × 11 bytes, from 11 to 77, so the head and body arrive spread over many calls.
  for (std::size_t i = 0; i < size; i += step * 11) {
    auto v = capture.Inspect(in.substr(i, step * 11));
    if (v == sg::ResponseCapture::Verdict::Complete) {
      capture.Finish();
      break;
    }
    if (v == sg::ResponseCapture::Verdict::Abort) break;
  }
  // Only without decoding must the stored body fit within the input; gzip output may be larger
  // than its input.
  if (!request.gzip_decoding && stored > size) __builtin_trap();
  return 0;
}
