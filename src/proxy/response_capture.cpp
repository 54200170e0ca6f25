#include "proxy/response_capture.h"

#include "base/text.h"

namespace sg {
namespace {

// True when bytes can no longer become the start of a status line "HTTP...".
bool CannotBeHttp(std::string_view bytes) {
  std::string_view prefix = bytes.substr(0, 4);
  if (std::string_view("HTTP").substr(0, prefix.size()) != prefix) return true;
  std::size_t space = bytes.find(' ');
  std::size_t crlf = bytes.find("\r\n");
  return crlf != std::string_view::npos && (space == std::string_view::npos || crlf < space);
}

}  // namespace

ResponseCapture::ResponseCapture(CaptureRequest request, CaptureSaveFn save, CaptureLimits limits)
    : request_(std::move(request)), save_(std::move(save)), limits_(limits) {}

ResponseCapture::~ResponseCapture() = default;

ResponseCapture::Verdict ResponseCapture::Inspect(std::string_view segment) {
  switch (phase_) {
    case Phase::Done:
    case Phase::RelayOnly:
      return Verdict::Continue;
    case Phase::Body:
      return FeedBody(segment);
    case Phase::Head:
      break;
  }
  std::size_t searched = head_.size() >= 3 ? head_.size() - 3 : 0;
  head_.append(segment);
  if (status_ == 0) {
    status_ = ParseStatusCode(head_);
    // The status line may still be on its way; only bytes that can no longer begin a
    // status line, or a head that ended without a code, count as "not HTTP".
    if (status_ == 0 && (CannotBeHttp(head_) || FindBodyStart(head_) != npos || head_.size() > limits_.max_header_block)) {
      return Verdict::Abort;
    }
  }
  std::size_t body_start = FindBodyStart(head_, searched);
  if (body_start == npos || body_start > limits_.max_header_block) {
    if (head_.size() > limits_.max_header_block) {
      phase_ = Phase::RelayOnly;  // no end of the head within bounds: relayed, never stored
      std::string().swap(head_);
    }
    return Verdict::Continue;
  }
  return HeadComplete(body_start);
}

ResponseCapture::Verdict ResponseCapture::HeadComplete(std::size_t body_start) {
  std::string rest = head_.substr(body_start);
  head_.resize(body_start);
  if (status_ != 200) {
    // Redirects, errors, 304 answers: relayed as they come, never stored, and the
    // exchange runs until the origin closes.
    phase_ = Phase::RelayOnly;
    return Verdict::Continue;
  }
  content_type_ = HeaderLineValue(head_, "Content-Type");
  // RFC 9112 6.3: a chunked transfer coding overrides any Content-Length.
  chunked_ = IsChunked(head_);
  content_length_ = chunked_ ? -1 : ParseContentLength(head_);
  if (!chunked_ && content_length_ < 0) {
    phase_ = Phase::RelayOnly;  // ends only when the origin closes: relayed, never stored
    return Verdict::Continue;
  }
  keep_ = request_.record;
  if (keep_) {
    body_ = std::make_unique<BodyBuffer>(limits_.memory_limit);
    if (content_length_ > 0) body_->Expect(static_cast<std::uint64_t>(content_length_));
  }
  phase_ = Phase::Body;
  if (content_length_ == 0) {
    phase_ = Phase::Done;
    return Verdict::Complete;
  }
  return FeedBody(rest);
}

void ResponseCapture::Keep(std::string_view bytes) {
  if (keep_ && !body_->Append(bytes)) keep_ = false;  // the temporary file failed: relay only
}

ResponseCapture::Verdict ResponseCapture::FeedBody(std::string_view bytes) {
  if (chunked_) {
    chunks_.Feed(bytes, [this](std::string_view payload) { Keep(payload); });
    if (chunks_.Failed()) {
      phase_ = Phase::RelayOnly;  // broken framing: the end cannot be trusted
      body_.reset();
      return Verdict::Continue;
    }
    if (chunks_.Done()) {
      phase_ = Phase::Done;
      return Verdict::Complete;
    }
    return Verdict::Continue;
  }
  std::uint64_t left = static_cast<std::uint64_t>(content_length_) - received_;
  std::string_view take = bytes.substr(0, left < bytes.size() ? static_cast<std::size_t>(left) : bytes.size());
  Keep(take);
  received_ += take.size();
  if (received_ == static_cast<std::uint64_t>(content_length_)) {
    phase_ = Phase::Done;
    return Verdict::Complete;
  }
  return Verdict::Continue;
}

bool ResponseCapture::RawPassThrough(std::uint64_t& count, int& spool_fd) const {
  if (phase_ == Phase::RelayOnly) {
    count = UINT64_MAX;
    spool_fd = -1;
    return true;
  }
  if (phase_ != Phase::Body || chunked_ || content_length_ < 0) return false;
  spool_fd = -1;
  if (keep_) {
    if (!body_->Spooled()) return false;  // small bodies stay on the ordinary path
    spool_fd = body_->SpoolFd();
  }
  count = static_cast<std::uint64_t>(content_length_) - received_;
  return true;
}

ResponseCapture::Verdict ResponseCapture::RawMoved(std::uint64_t n, bool spool_ok) {
  if (phase_ != Phase::Body) return Verdict::Continue;
  if (keep_) {
    if (spool_ok) {
      body_->AppendedToFile(n);
    } else {
      body_->MarkFailed();
      keep_ = false;
    }
  }
  received_ += n;
  if (received_ >= static_cast<std::uint64_t>(content_length_)) {
    phase_ = Phase::Done;
    return Verdict::Complete;
  }
  return Verdict::Continue;
}

void ResponseCapture::Finish() {
  if (phase_ != Phase::Done || !keep_ || stored_ || !body_ || body_->Size() == 0) return;
  stored_ = true;
  BodyBuffer* body = body_.get();
  std::unique_ptr<BodyBuffer> decoded;
  if (request_.gzip_decoding) {
    // Every complete body is offered to the decoder, whatever Content-Encoding says; one
    // that does not decode (or passes the bomb limits) is stored as it came.
    decoded = std::make_unique<BodyBuffer>(limits_.memory_limit);
    std::uint64_t offset = 0;
    char in[8192];
    GunzipOutcome g = GunzipSteps(
        [&] {
          std::size_t n = body->ReadAt(offset, in, sizeof in);
          offset += n;
          return std::string_view(in, n);
        },
        body->Size(), [&](std::string_view piece) { return decoded->Append(piece); }, limits_.gunzip);
    if (!g.bomb && !g.write_failed && decoded->Size() > 0) body = decoded.get();
  }
  BodyBuffer::View view = body->Map();
  if (!view.Ok()) return;
  save_(request_.host, request_.path, view.Bytes(), content_type_, request_.referer);
}

}  // namespace sg
