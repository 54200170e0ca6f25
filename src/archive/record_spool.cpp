#include "archive/record_spool.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>

#include "archive/http_message.h"
#include "base/fs.h"

namespace sg::archive {

Spool::Spool(std::string folder, std::size_t memory_limit)
    : folder_(std::move(folder)), memory_limit_(memory_limit) {}

Spool::~Spool() { fs::Close(fd_); }

bool Spool::Append(std::string_view bytes) {
  if (failed_) return false;
  if (fd_ < 0 && memory_.size() + bytes.size() <= memory_limit_) {
    memory_.append(bytes);
  } else {
    if (fd_ < 0) {
      fd_ = fs::CreateUnnamed(folder_);
      failed_ = fd_ < 0 || !fs::WriteAll(fd_, memory_);
      std::string().swap(memory_);
      if (failed_) return false;
    }
    if (!fs::WriteAll(fd_, bytes)) {
      failed_ = true;
      return false;
    }
  }
  size_ += bytes.size();
  return true;
}

bool Spool::CopyTo(int fd) const {
  if (failed_) return false;
  if (fd_ < 0) return fs::WriteAll(fd, memory_);
  return fs::CopyRange(fd_, 0, size_, fd);
}

bool Spool::ForEach(const std::function<bool(std::string_view)>& each) const {
  if (failed_) return false;
  if (fd_ < 0) return each(memory_);
  constexpr std::size_t kPiece = 1 << 20;
  std::unique_ptr<char[]> buffer(new char[kPiece]);
  for (std::uint64_t at = 0; at < size_;) {
    const std::uint64_t left = size_ - at;
    const std::size_t want = left < kPiece ? static_cast<std::size_t>(left) : kPiece;
    const ssize_t n = ::pread(fd_, buffer.get(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !each(std::string_view(buffer.get(), static_cast<std::size_t>(n)))) return false;
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

// RFC 9112 7.1: the chunked coding taken off as the bytes come, with the same outcome
// as Dechunk on all of them: a stream cut anywhere gives what came, the last chunk ends
// the payload (the trailer section is not part of it), and a bad size line or a chunk
// not followed by its line end makes the whole body count as it came.
class ResponseDigests::Dechunker {
 public:
  void Add(std::string_view bytes) {
    while (!bytes.empty() && state_ != State::Done && state_ != State::Bad) {
      switch (state_) {
        case State::SizeLine: {
          const std::size_t end = bytes.find('\n');
          TakeLinePart(bytes.substr(0, end));
          if (end == std::string_view::npos) return;
          bytes.remove_prefix(end + 1);
          EndSizeLine();
          break;
        }
        case State::Data: {
          const std::size_t n = bytes.size() < left_ ? bytes.size() : static_cast<std::size_t>(left_);
          payload_.Add(bytes.substr(0, n));
          bytes.remove_prefix(n);
          left_ -= n;
          if (left_ == 0) state_ = State::AfterData;
          break;
        }
        case State::AfterData:
          state_ = bytes.front() == '\n' ? State::SizeLine : bytes.front() == '\r' ? State::AfterCr : State::Bad;
          bytes.remove_prefix(1);
          break;
        case State::AfterCr:
          state_ = bytes.front() == '\n' ? State::SizeLine : State::Bad;
          bytes.remove_prefix(1);
          break;
        default:
          return;
      }
    }
  }
  // Empty when the chunks were malformed.
  std::string Digest() {
    if (state_ == State::Bad || state_ == State::AfterCr) return {};  // a lone CR after a chunk is malformed too
    return payload_.Digest();
  }

 private:
  enum class State { SizeLine, Data, AfterData, AfterCr, Done, Bad };
  // A size line longer than this before its extensions is taken as malformed.
  static constexpr std::size_t kMaxSizeText = 64 * 1024;

  // What comes after a ';' (the chunk extensions) plays no part.
  void TakeLinePart(std::string_view part) {
    if (after_semicolon_) return;
    const std::size_t semicolon = part.find(';');
    line_.append(part.substr(0, semicolon));
    if (semicolon != std::string_view::npos) after_semicolon_ = true;
    if (line_.size() > kMaxSizeText) state_ = State::Bad;
  }
  void EndSizeLine() {
    if (state_ == State::Bad) return;
    std::string_view text = line_;
    // Blanks around the size; a line end's CR only where no extension follows.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    if (!after_semicolon_) {
      while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    }
    if (text.empty() || text.size() > 15 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
      state_ = State::Bad;
      return;
    }
    left_ = std::stoull(std::string(text), nullptr, 16);
    line_.clear();
    after_semicolon_ = false;
    state_ = left_ == 0 ? State::Done : State::Data;
  }

  State state_ = State::SizeLine;
  std::string line_;
  bool after_semicolon_ = false;
  std::uint64_t left_ = 0;
  Sha1Stream payload_;
};

namespace {

// A head longer than this is not looked for: the response is recorded without a
// payload digest.
constexpr std::size_t kMaxHead = 1 << 20;

}  // namespace

ResponseDigests::ResponseDigests() = default;
ResponseDigests::~ResponseDigests() = default;

void ResponseDigests::Add(std::string_view bytes) {
  block_.Add(bytes);
  if (in_body_) return AddBody(bytes);
  if (no_head_) return;
  // The head ends at the first blank line, "\r\n\r\n" or a bare "\n\n", whichever
  // comes first; only where the new bytes join the old can a new one begin.
  const std::size_t from = pending_.size() < 3 ? 0 : pending_.size() - 3;
  pending_.append(bytes);
  std::size_t end = pending_.find("\r\n\r\n", from);
  std::size_t skip = 4;
  const std::size_t bare = pending_.find("\n\n", from);
  if (bare != std::string::npos && (end == std::string::npos || bare < end)) {
    end = bare;
    skip = 2;
  }
  if (end == std::string::npos) {
    if (pending_.size() > kMaxHead) {
      no_head_ = true;
      std::string().swap(pending_);
    }
    return;
  }
  head_ = pending_.substr(0, end + skip);
  HttpMessage message;
  message.head = head_;
  if (IsChunked(message)) chunks_ = std::make_unique<Dechunker>();
  in_body_ = true;
  const std::string rest = pending_.substr(end + skip);
  std::string().swap(pending_);
  AddBody(rest);
}

void ResponseDigests::AddBody(std::string_view bytes) {
  body_.Add(bytes);
  if (chunks_) chunks_->Add(bytes);
}

std::string ResponseDigests::BlockDigest() { return block_.Digest(); }

std::string ResponseDigests::PayloadDigest() {
  if (!in_body_) return {};
  if (chunks_) {
    if (std::string digest = chunks_->Digest(); !digest.empty()) return digest;
  }
  return body_.Digest();
}

struct GzipSpool::Stream {
  z_stream z{};
  bool open = false;
  ~Stream() {
    if (open) deflateEnd(&z);
  }
};

GzipSpool::GzipSpool(std::string folder) : z_(std::make_unique<Stream>()), out_(std::move(folder)) {
  // As the whole-record member is made: default level, a gzip wrapper, default memory.
  z_->open = deflateInit2(&z_->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  failed_ = !z_->open;
}

GzipSpool::~GzipSpool() = default;

bool GzipSpool::Add(std::string_view bytes) { return Deflate(bytes, Z_NO_FLUSH); }

bool GzipSpool::Finish() { return Deflate({}, Z_FINISH); }

bool GzipSpool::Deflate(std::string_view bytes, int flush) {
  if (failed_) return false;
  char buffer[64 * 1024];
  z_stream& z = z_->z;
  // Fed a piece of at most 1 GiB at a time, so that the counts fit the stream's fields.
  do {
    const std::size_t piece = bytes.size() < (std::size_t{1} << 30) ? bytes.size() : std::size_t{1} << 30;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(piece);
    const int step = piece == bytes.size() ? flush : Z_NO_FLUSH;
    int rc = Z_OK;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      rc = deflate(&z, step);
      if (rc == Z_STREAM_ERROR || !out_.Append(std::string_view(buffer, sizeof buffer - z.avail_out))) {
        failed_ = true;
        return false;
      }
    } while (z.avail_out == 0 || (step == Z_FINISH && rc != Z_STREAM_END));
    bytes.remove_prefix(piece);
  } while (!bytes.empty());
  return true;
}

}  // namespace sg::archive
