// An append-only run of bytes that moves to a temporary file once it is large: the
// crawl queue keeps the text of its addresses here, so a crawl of millions of
// addresses holds only the newest of them in memory. The file has no name (nothing is
// left behind however the program ends); reading the older bytes back is one read of
// the file, which the system's page cache usually answers.
//
// When the file cannot be made or written, the bytes stay in memory: nothing is lost.
// Threads: none of its own; the owner locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sg::crawler {

class SpillBytes {
 public:
  static constexpr std::size_t kDefaultMemoryLimit = std::size_t{1} << 20;

  // memory_limit: the bytes held in memory before they go to the file.
  explicit SpillBytes(std::size_t memory_limit = kDefaultMemoryLimit) : memory_limit_(memory_limit) {}
  ~SpillBytes();
  SpillBytes(const SpillBytes&) = delete;
  SpillBytes& operator=(const SpillBytes&) = delete;

  // Appends bytes; returns where they start.
  std::uint64_t Append(std::string_view bytes);
  // size bytes from offset (fewer past the end).
  std::string Read(std::uint64_t offset, std::size_t size) const;
  std::uint64_t Size() const { return filed_ + memory_.size(); }
  // Bytes in the file (the rest are in memory).
  std::uint64_t InFile() const { return filed_; }
  // Empties it; the file is closed and the memory given back.
  void Clear();

 private:
  std::size_t memory_limit_;
  int fd_ = -1;
  bool file_failed_ = false;  // no file could be made or written: all stays in memory
  std::uint64_t filed_ = 0;   // bytes [0, filed_) are in the file
  std::string memory_;        // bytes [filed_, Size())
};

}  // namespace sg::crawler
