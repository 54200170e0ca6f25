#include "capture/response_capture.h"

#include "base/text.h"
#include "capture/streamed_body.h"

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
  used_of_last_ = segment.size();
  switch (phase_) {
    case Phase::Done:
    case Phase::RelayOnly:
      return Verdict::Continue;
    case Phase::Body: {
      Verdict v = FeedBody(segment);
      if (v == Verdict::Complete) used_of_last_ = body_used_;
      return v;
    }
    case Phase::Head:
      break;
  }
  return InspectHead(segment);
}

ResponseCapture::Verdict ResponseCapture::InspectHead(std::string_view segment) {
  std::size_t offset = 0;  // bytes of the segment that earlier (interim) heads took
  std::string after_interim;
  std::string_view piece = segment;
  for (;;) {
    const std::size_t before = head_.size();
    std::size_t searched = before >= 3 ? before - 3 : 0;
    head_.append(piece);
    if (status_ == 0) {
      status_ = ParseStatusCode(head_);
      // The status line may still be on its way; only bytes that can no longer begin a
      // status line, or a head that ended without a code, count as "not HTTP".
      if (status_ == 0 &&
          (CannotBeHttp(head_) || FindBodyStart(head_) != npos || head_.size() > limits_.max_header_block)) {
        return Verdict::Abort;
      }
    }
    std::size_t body_start = FindBodyStart(head_, searched);
    if (body_start == npos || body_start > limits_.max_header_block) {
      if (head_.size() > limits_.max_header_block) {
        phase_ = Phase::RelayOnly;  // no end of the head within bounds: relayed, never stored
        wants_close_ = true;
        std::string().swap(head_);
      }
      return Verdict::Continue;
    }
    offset += body_start - before;
    std::string rest = head_.substr(body_start);
    head_.resize(body_start);
    if (status_ >= 100 && status_ < 200 && status_ != 101) {
      // An interim answer (100 Continue, 103 Early Hints): the final head follows.
      head_.clear();
      status_ = 0;
      after_interim = std::move(rest);
      piece = after_interim;
      if (piece.empty()) return Verdict::Continue;
      continue;
    }
    Verdict v = HeadComplete(rest);
    if (v == Verdict::Complete) used_of_last_ = offset + body_used_;
    return v;
  }
}

ResponseCapture::Verdict ResponseCapture::HeadComplete(std::string_view rest) {
  body_used_ = 0;
  const HttpHead head(head_);
  const bool http10 = StartsWith(head_, "HTTP/1.0");
  says_keep_alive_ = head.HasToken("Connection", "keep-alive");
  wants_close_ = head.HasToken("Connection", "close") || (http10 && !says_keep_alive_);
  if (status_ == 101) {
    // A switch of protocols: whatever follows runs until the origin closes.
    phase_ = Phase::RelayOnly;
    wants_close_ = true;
    return Verdict::Continue;
  }
  if (request_.head_request || status_ == 204 || status_ == 304) {
    phase_ = Phase::Done;  // RFC 9112 6.3: no body, whatever the head announces
    return Verdict::Complete;
  }
  content_type_ = head.Find("Content-Type").value_or("");
  etag_ = head.Find("ETag").value_or("");
  last_modified_ = head.Find("Last-Modified").value_or("");
  // RFC 9112 6.3: a chunked transfer coding overrides any Content-Length.
  chunked_ = IsChunked(head);
  content_length_ = chunked_ ? -1 : ParseContentLength(head);
  if (!chunked_ && content_length_ < 0) {
    phase_ = Phase::RelayOnly;  // ends only when the origin closes: relayed, never stored
    wants_close_ = true;
    return Verdict::Continue;
  }
  // Redirects, errors and other answers are followed to their end but never stored.
  keep_ = request_.record && status_ == 200;
  if (keep_) {
    const bool large = content_length_ > 0 && static_cast<std::uint64_t>(content_length_) > limits_.memory_limit;
    if (!large || !StreamToFile()) {
      body_ = std::make_unique<BodyBuffer>(limits_.memory_limit);
      if (content_length_ > 0) body_->Expect(static_cast<std::uint64_t>(content_length_));
    }
  }
  phase_ = Phase::Body;
  if (content_length_ == 0) {
    phase_ = Phase::Done;
    return Verdict::Complete;
  }
  return FeedBody(rest);
}

bool ResponseCapture::StreamToFile() {
  if (!open_file_ || !keep_) return false;
  CapturedFile::Opening result;
  std::unique_ptr<CapturedFile> file = open_file_(content_type_, result, Validators());
  if (result == CapturedFile::Opening::KeepNothing) {
    keep_ = false;  // the store keeps nothing of it: relayed only
    body_.reset();
    return true;
  }
  if (!file) return false;  // the body stays with body_ and goes to save at the end
  const std::uint64_t total = content_length_ > 0 ? static_cast<std::uint64_t>(content_length_) : 0;
  streamed_ = std::make_unique<StreamedBody>(std::move(file), request_.gzip_decoding, total, limits_.memory_limit,
                                             limits_.gunzip);
  if (body_) {
    // What came so far was held in memory (a chunked body that has just grown past it).
    const std::string held = body_->TakeMemory();
    body_.reset();
    if (!streamed_->Append(held)) keep_ = false;
  }
  return true;
}

void ResponseCapture::Keep(std::string_view bytes) {
  if (!keep_) return;
  if (!streamed_ && body_->Size() + bytes.size() > limits_.memory_limit && !body_->Spooled()) StreamToFile();
  if (!keep_) return;
  // A write that fails leaves the response relayed only.
  if (streamed_ ? !streamed_->Append(bytes) : !body_->Append(bytes)) keep_ = false;
}

ResponseCapture::Verdict ResponseCapture::FeedBody(std::string_view bytes) {
  if (chunked_) {
    body_used_ = chunks_.Feed(bytes, [this](std::string_view payload) { Keep(payload); });
    if (chunks_.Failed()) {
      phase_ = Phase::RelayOnly;  // broken framing: the end cannot be trusted
      wants_close_ = true;
      body_.reset();
      streamed_.reset();  // its temporary file goes with it
      keep_ = false;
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
  body_used_ = take.size();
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
    // Small bodies stay on the ordinary path, and so do bodies being decoded on the way.
    spool_fd = streamed_ ? streamed_->DirectFd() : body_->Spooled() ? body_->SpoolFd() : -1;
    if (spool_fd < 0) return false;
  }
  count = static_cast<std::uint64_t>(content_length_) - received_;
  return true;
}

ResponseCapture::Verdict ResponseCapture::RawMoved(std::uint64_t n, bool spool_ok) {
  if (phase_ != Phase::Body) return Verdict::Continue;
  if (keep_ && streamed_) {
    streamed_->AppendedDirectly(n, spool_ok);
  } else if (keep_) {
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

void ResponseCapture::RawProgress(std::string_view piece) {
  if (keep_ && streamed_) streamed_->LookAtDirect(piece);
}

void ResponseCapture::Finish() {
  if (phase_ != Phase::Done || !keep_ || stored_) return;
  if (streamed_) {
    stored_ = true;
    streamed_->Commit();
    streamed_.reset();
    return;
  }
  if (!body_ || body_->Size() == 0) return;
  stored_ = true;
  BodyBuffer* body = body_.get();
  std::unique_ptr<BodyBuffer> decoded;
  if (request_.gzip_decoding) {
    // Every complete body is offered to the decoder, whatever Content-Encoding says; one
    // that does not decode (or passes the bomb limits) is stored as it came.
    decoded = std::make_unique<BodyBuffer>(limits_.memory_limit);
    GzipDecoder gzip(limits_.gunzip.CapFor(body->Size()));
    char in[8192];
    for (std::uint64_t offset = 0; gzip.Current() == GzipDecoder::State::Running;) {
      const std::size_t n = body->ReadAt(offset, in, sizeof in);
      if (n == 0) break;
      offset += n;
      gzip.Feed(std::string_view(in, n), [&](std::string_view piece) { return decoded->Append(piece); });
    }
    const GzipDecoder::State state = gzip.Finish();
    if (state != GzipDecoder::State::OverCap && state != GzipDecoder::State::WriteFailed && decoded->Size() > 0)
      body = decoded.get();
  }
  BodyBuffer::View view = body->Map();
  if (!view.Ok()) return;
  save_(request_.host, request_.path, view.Bytes(), content_type_, request_.referer, Validators());
}

}  // namespace sg
