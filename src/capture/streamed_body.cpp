#include "capture/streamed_body.h"

#include <unistd.h>

#include <cerrno>

#include "base/fs.h"

namespace sg {

StreamedBody::StreamedBody(std::unique_ptr<CapturedFile> file, bool decode, std::uint64_t total,
                           std::size_t memory_limit, GunzipLimits limits)
    : file_(std::move(file)), decoding_(decode), limits_(limits) {
  if (!decoding_) return;
  // The same output cap as for a whole body of this length.
  gzip_ = std::make_unique<GzipDecoder>(limits.CapFor(total));
  reserve_ = std::make_unique<BodyBuffer>(memory_limit);
  if (total > 0) {
    length_known_ = true;
    reserve_->Expect(total);
  }
  if (gzip_->Current() != GzipDecoder::State::Running) UseUndecoded();
}

StreamedBody::~StreamedBody() = default;

bool StreamedBody::Write(std::string_view bytes) {
  if (!failed_ && !fs::WriteAll(file_->Fd(), bytes)) failed_ = true;
  if (!failed_) file_->Looked(bytes);
  return !failed_;
}

bool StreamedBody::Append(std::string_view bytes) {
  if (failed_) return false;
  received_ += bytes.size();
  if (!decoding_) return Write(bytes);
  if (reserve_ && !reserve_->Append(bytes)) {
    failed_ = true;
    return false;
  }
  return Decode(bytes);
}

// Decoding stops at the stream's end or an error, and what came out until then is the
// decoded body; input that stops early is a truncated body.
bool StreamedBody::Decode(std::string_view bytes) {
  if (gzip_->Current() != GzipDecoder::State::Running) return !failed_;  // bytes after the end
  const GzipDecoder::State state = gzip_->Feed(bytes, [this](std::string_view piece) { return Write(piece); });
  if (state == GzipDecoder::State::OverCap) return UseUndecoded();  // a bomb: stored as it came
  if (state == GzipDecoder::State::Broken && gzip_->Produced() == 0) return UseUndecoded();
  // With the length known the limits are settled: the decoded body stands.
  if (state != GzipDecoder::State::Running && gzip_->Produced() > 0 && length_known_) reserve_.reset();
  return !failed_;
}

bool StreamedBody::UseUndecoded() {
  decoding_ = false;
  gzip_.reset();
  const int fd = file_->Fd();
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) failed_ = true;
  file_->Restart();
  if (reserve_ && !failed_) {
    char piece[65536];
    for (std::uint64_t offset = 0; offset < reserve_->Size() && !failed_;) {
      std::size_t n = reserve_->ReadAt(offset, piece, sizeof piece);
      if (n == 0) {
        failed_ = true;
        break;
      }
      Write(std::string_view(piece, n));
      offset += n;
    }
  }
  reserve_.reset();
  return !failed_;
}

int StreamedBody::DirectFd() const { return decoding_ || failed_ ? -1 : file_->Fd(); }

void StreamedBody::AppendedDirectly(std::uint64_t n, bool ok) {
  received_ += n;
  if (!ok) failed_ = true;
}

void StreamedBody::LookAtDirect(std::string_view piece) {
  if (!failed_) file_->LookAtAppended(piece);
}

void StreamedBody::Commit() {
  if (failed_) return;
  if (decoding_) {
    // The whole body's ratio limit, now that its length is known; a body that decoded
    // to nothing is stored as it came.
    const std::uint64_t produced = gzip_->Produced();
    if ((produced > limits_.CapFor(received_) || produced == 0) && !UseUndecoded()) return;
  }
  file_->Commit();
}

}  // namespace sg
