// Watching one origin response as it is relayed: is it an HTTP response, is it a
// complete 200 with a known end, and what body does the browser get. The work per
// segment depends on the segment only: the header block is searched where the new bytes
// joined it, the body goes through a length count or the chunked decoder, and what is
// kept lives in a BodyBuffer (memory up to 32 MiB, a temporary file beyond).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/body_buffer.h"
#include "capture/gzip_decoder.h"
#include "capture/response_parse.h"
#include "store/capture_store.h"

namespace sg {

// Receives a complete body: host (with its port unless that is 80), path, body,
// content type, referer, and the response's ETag and Last-Modified.
using CaptureSaveFn =
    std::function<void(std::string_view host, std::string_view path, std::string_view body,
                       std::string_view content_type, std::string_view referer, const CapturedValidators& validators)>;

// Opens the store's file for a body too large for memory (see CapturedFile::Open), with
// the response's content type and validators.
using CaptureFileFn = std::function<std::unique_ptr<CapturedFile>(
    std::string_view content_type, CapturedFile::Opening& result, const CapturedValidators& validators)>;

class StreamedBody;

struct CaptureRequest {
  std::string host;
  std::string path;
  std::string referer;
  bool record = true;          // false: relayed only (another site while OnlyThisDomain is on)
  bool gzip_decoding = false;  // offer every complete body to the gzip decoder
  bool head_request = false;   // HEAD: the response ends with its head
};

struct CaptureLimits {
  std::size_t max_header_block = 256 * 1024;  // a longer response head is relayed, never stored
  std::size_t memory_limit = BodyBuffer::kDefaultMemoryLimit;
  GunzipLimits gunzip;
};

class ResponseCapture {
 public:
  // Every response is followed to its end where its framing tells it (RFC 9112 6.3):
  // no body for HEAD, 1xx, 204 and 304; else chunked or Content-Length; else the
  // response ends when the origin closes. Interim 1xx heads (other than 101) are
  // relayed and the final response that follows them is the one watched. Only a
  // complete 200 with a known end is stored.
  enum class Verdict {
    Continue,  // forward the segment and read on
    Abort,     // not an HTTP response: close the browser connection, forward nothing
    Complete,  // the response has ended: forward the first UsedOfLast() bytes of the
               // segment, then Finish; the bytes after them belong to no response
  };

  ResponseCapture(CaptureRequest request, CaptureSaveFn save, CaptureLimits limits = {});
  ~ResponseCapture();
  // Set: a kept body beyond the memory limit is written straight into the store's file
  // as it arrives and stored from there by Finish; save then gets the smaller ones only.
  void SetFileOpener(CaptureFileFn open_file) { open_file_ = std::move(open_file); }

  // One segment as it came from the origin (not empty).
  Verdict Inspect(std::string_view segment);
  // After Complete: decodes and stores the body when it is to be stored. The relay
  // calls it before the browser gets the response's last bytes, so a browser that has
  // the whole response finds the whole file.
  void Finish();

  // When the rest of the response may pass through untouched (a body of known length
  // that is either not kept or kept in the temporary file, or anything after a head
  // that rules out storing): true, with how many bytes (UINT64_MAX: until the origin
  // closes) and the file descriptor a copy must go to (-1: none).
  bool RawPassThrough(std::uint64_t& count, int& spool_fd) const;
  // Reports bytes that passed through that way; spool_ok false when the copy failed.
  Verdict RawMoved(std::uint64_t n, bool spool_ok);
  // While bytes pass through that way: piece has just been appended to the file. May be
  // called on another thread, while nothing else is called.
  void RawProgress(std::string_view piece);

  // After Complete: how many bytes of the latest segment belonged to the response.
  std::size_t UsedOfLast() const { return used_of_last_; }
  // The response asked to end the connection after it: "close" in its Connection line,
  // an HTTP/1.0 response without keep-alive, or a response that ends by the origin
  // closing (a 101 switch included).
  bool WantsClose() const { return wants_close_; }
  // The response's head names keep-alive in its Connection line (what an HTTP/1.0
  // client needs to see to keep its connection).
  bool SaysKeepAlive() const { return says_keep_alive_; }

  int Status() const { return status_; }
  bool Done() const { return phase_ == Phase::Done; }
  bool Stored() const { return stored_; }
  std::int64_t ContentLength() const { return content_length_; }
  const std::string& ContentType() const { return content_type_; }
  CapturedValidators Validators() const { return {etag_, last_modified_}; }

 private:
  enum class Phase { Head, Body, RelayOnly, Done };
  Verdict InspectHead(std::string_view segment);
  Verdict HeadComplete(std::string_view rest);
  // Feeds body bytes; body_used_ tells how many of them belonged to the body.
  Verdict FeedBody(std::string_view bytes);
  void Keep(std::string_view bytes);
  // Moves the body to the store's file; false when the store has none to offer.
  bool StreamToFile();

  CaptureRequest request_;
  CaptureSaveFn save_;
  CaptureLimits limits_;
  Phase phase_ = Phase::Head;
  std::string head_;
  int status_ = 0;
  std::string content_type_;
  std::string etag_, last_modified_;  // as the origin sent them; empty: none
  std::int64_t content_length_ = -1;
  bool chunked_ = false;
  bool keep_ = false;    // the body is collected for storing
  bool stored_ = false;
  bool wants_close_ = false;
  bool says_keep_alive_ = false;
  std::size_t used_of_last_ = 0;
  std::size_t body_used_ = 0;
  std::uint64_t received_ = 0;
  ChunkedDecoder chunks_;
  std::unique_ptr<BodyBuffer> body_;
  CaptureFileFn open_file_;
  std::unique_ptr<StreamedBody> streamed_;  // instead of body_ once the body went to the file
};

}  // namespace sg
