// A kept body too large for memory, on its way into the store's own file for it: the
// bytes are written there once as they arrive (decoded on the way when gzip decoding is
// on), and the file is stored when the response is complete.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "capture/gzip_decoder.h"
#include "net/body_buffer.h"
#include "store/capture_store.h"

namespace sg {

class StreamedBody {
 public:
  // decode: every body is offered to the gzip decoder (GzipDecoding). total: the body's
  // announced length, 0 when it is not known (chunked). memory_limit bounds what is held
  // in memory of the undecoded bytes that decoding keeps in reserve.
  StreamedBody(std::unique_ptr<CapturedFile> file, bool decode, std::uint64_t total, std::size_t memory_limit,
               GunzipLimits limits);
  ~StreamedBody();
  StreamedBody(const StreamedBody&) = delete;
  StreamedBody& operator=(const StreamedBody&) = delete;

  // The next body bytes as they came. False once the file cannot be written: the body
  // is then not stored.
  bool Append(std::string_view bytes);
  // The file that bytes may be appended to directly (splice), -1 while they must pass
  // through Append (decoding).
  int DirectFd() const;
  // Bytes that were appended to DirectFd() directly; ok false when that copy failed.
  void AppendedDirectly(std::uint64_t n, bool ok);
  // piece has just been appended to DirectFd(): the store looks at it now, while it is
  // in memory and the response is still arriving.
  void LookAtDirect(std::string_view piece);
  // The response is complete: stores the file.
  void Commit();

 private:
  bool Write(std::string_view bytes);
  bool Decode(std::string_view bytes);
  // Decoding is given up: the file gets the bytes as they came.
  bool UseUndecoded();

  std::unique_ptr<CapturedFile> file_;
  bool decoding_;
  bool failed_ = false;
  std::uint64_t received_ = 0;
  // Decoding: the decoder and the undecoded bytes kept in reserve (an undecodable body,
  // or one past the bomb limits, is stored as it came).
  std::unique_ptr<GzipDecoder> gzip_;
  std::unique_ptr<BodyBuffer> reserve_;
  GunzipLimits limits_;
  bool length_known_ = false;
};

}  // namespace sg
