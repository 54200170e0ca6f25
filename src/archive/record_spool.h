// The pieces that let a response go into the archive while it is relayed, never held
// whole: a spool that keeps its bytes (in memory while they are few, in a file with no
// name beyond), the digests its record needs, taken as the bytes pass, and a gzip
// member made piece by piece. A record's head needs the block's length and digests, so
// the block waits in the spool until the response has ended; the record is then written
// from there.
//
// Threads: each object belongs to one exchange; its calls come one at a time (the
// relay may hand pieces over on a helper thread of its own while the connection's
// thread waits).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "archive/warc_record.h"

namespace sg::archive {

class Spool {
 public:
  // The file, once one is needed, is made in folder (core path text); memory_limit
  // bytes are kept in memory before that.
  explicit Spool(std::string folder, std::size_t memory_limit = kMemoryLimit);
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  static constexpr std::size_t kMemoryLimit = 256 * 1024;

  // False when the file cannot be made or written (LastError of the fs layer tells why);
  // the spool is of no use after that.
  [[nodiscard]] bool Append(std::string_view bytes);
  std::uint64_t Size() const { return size_; }
  // Appends every byte to the open file fd, at its position.
  [[nodiscard]] bool CopyTo(int fd) const;
  // Hands the bytes over in order, a piece of at most 1 MiB at a time; false when the
  // file cannot be read or each says stop.
  [[nodiscard]] bool ForEach(const std::function<bool(std::string_view)>& each) const;

 private:
  std::string folder_;
  std::size_t memory_limit_;
  std::string memory_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  bool failed_ = false;
};

// The digests of a response record, from the response's bytes given in order: the
// block digest of all of them, and the payload digest of the body with the chunked
// coding off (as far as the head names it; a body whose chunks are malformed is taken
// as it came), as the whole response would give them.
class ResponseDigests {
 public:
  ResponseDigests();
  ~ResponseDigests();
  ResponseDigests(const ResponseDigests&) = delete;
  ResponseDigests& operator=(const ResponseDigests&) = delete;

  void Add(std::string_view bytes);
  // After the last Add. The payload digest is empty when the bytes held no head.
  std::string BlockDigest();
  std::string PayloadDigest();
  // The head, up to and with its blank line; empty when none was found.
  const std::string& Head() const { return head_; }

 private:
  class Dechunker;
  void AddBody(std::string_view bytes);

  Sha1Stream block_;
  Sha1Stream body_;
  std::unique_ptr<Dechunker> chunks_;  // set when the head names chunked
  std::string head_;
  std::string pending_;  // bytes before the end of the head was found
  bool in_body_ = false;
  bool no_head_ = false;  // no blank line within the first kMaxHead bytes
};

// One gzip member, deflated piece by piece into a spool; the bytes are the same as
// those of a member deflated from all of the input at once.
class GzipSpool {
 public:
  explicit GzipSpool(std::string folder);
  ~GzipSpool();
  GzipSpool(const GzipSpool&) = delete;
  GzipSpool& operator=(const GzipSpool&) = delete;

  [[nodiscard]] bool Add(std::string_view bytes);
  // Ends the member; the spool then holds all of it. False on any failure.
  [[nodiscard]] bool Finish();
  const Spool& Out() const { return out_; }

 private:
  bool Deflate(std::string_view bytes, int flush);

  struct Stream;
  std::unique_ptr<Stream> z_;
  Spool out_;
  bool failed_ = false;
};

}  // namespace sg::archive
