#include "capture/streamed_body.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>

#include "base/fs.h"

namespace sg {

struct StreamedBody::Inflater {
  z_stream z{};
  bool ok = false;
  Inflater() { ok = inflateInit2(&z, 16 + MAX_WBITS) == Z_OK; }  // gzip framing only
  ~Inflater() {
    if (ok) inflateEnd(&z);
  }
};

StreamedBody::StreamedBody(std::unique_ptr<CapturedFile> file, bool decode, std::uint64_t total,
                           std::size_t memory_limit, GunzipLimits limits)
    : file_(std::move(file)), decoding_(decode), cap_(limits.max_output), limits_(limits) {
  if (!decoding_) return;
  z_ = std::make_unique<Inflater>();
  reserve_ = std::make_unique<BodyBuffer>(memory_limit);
  if (total > 0) {
    length_known_ = true;
    reserve_->Expect(total);
    // The same output cap as for a whole body of this length.
    const std::uint64_t ratio = limits.max_ratio ? limits.max_ratio : 1;
    if (total <= limits.max_output / ratio && total * ratio < cap_) cap_ = total * ratio;
  }
  if (!z_->ok) UseUndecoded();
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
  return decoder_ended_ || Decode(bytes);
}

// RFC 1952 as the whole-body decoder reads it: steps of at most 8192 input bytes and
// 8192 output bytes; the stream's end or an error ends the decoding, and what came out
// until then is the decoded body. Input that stops early is a truncated body.
bool StreamedBody::Decode(std::string_view bytes) {
  unsigned char out[8192];
  z_stream& z = z_->z;
  while (!decoder_ended_) {
    std::size_t step = bytes.size() < 8192 ? bytes.size() : 8192;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(step);
    z.next_out = out;
    z.avail_out = sizeof out;
    int rc = inflate(&z, Z_NO_FLUSH);
    std::size_t used = step - z.avail_in;
    bytes.remove_prefix(used);
    std::size_t got = sizeof out - z.avail_out;
    if (got > 0) {
      if (produced_ + got > cap_) return UseUndecoded();  // a bomb: stored as it came
      produced_ += got;
      if (!Write(std::string_view(reinterpret_cast<char*>(out), got))) return false;
    }
    if (rc == Z_STREAM_END) {
      decoder_ended_ = true;
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      decoder_ended_ = true;  // a broken stream keeps what came so far
      if (produced_ == 0) return UseUndecoded();
      break;
    }
    if (used == 0 && got == 0) break;  // everything given has been taken: wait for more
  }
  // With the length known the limits are settled: the decoded body stands.
  if (decoder_ended_ && produced_ > 0 && length_known_) reserve_.reset();
  return !failed_;
}

bool StreamedBody::UseUndecoded() {
  decoding_ = false;
  decoder_ended_ = true;
  z_.reset();
  produced_ = 0;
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
    const std::uint64_t ratio = limits_.max_ratio ? limits_.max_ratio : 1;
    const bool bomb = received_ <= limits_.max_output / ratio && produced_ > received_ * ratio;
    if ((bomb || produced_ == 0) && !UseUndecoded()) return;
  }
  file_->Commit();
}

}  // namespace sg
