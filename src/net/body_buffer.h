// A response body on its way to the store: held in memory up to a limit, beyond that in
// an anonymous temporary file, so a large download never sits in the proxy's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/fs.h"

namespace sg {

class BodyBuffer {
 public:
  static constexpr std::size_t kDefaultMemoryLimit = std::size_t{32} << 20;  // 32 MiB

  explicit BodyBuffer(std::size_t memory_limit = kDefaultMemoryLimit) : memory_limit_(memory_limit) {}
  ~BodyBuffer();
  BodyBuffer(const BodyBuffer&) = delete;
  BodyBuffer& operator=(const BodyBuffer&) = delete;

  // A body announced as longer than the memory limit goes to the file from its first byte;
  // a shorter one gets its room in memory at once.
  void Expect(std::uint64_t total);
  // False when the temporary file cannot be made or written; the buffer is then unusable.
  bool Append(std::string_view bytes);
  std::uint64_t Size() const { return size_; }
  bool Spooled() const { return fd_ >= 0; }
  bool Failed() const { return failed_; }
  // The temporary file (-1 while the bytes are in memory), and the count of bytes that
  // were appended to it directly, past Append.
  int SpoolFd() const { return fd_; }
  void AppendedToFile(std::uint64_t n) { size_ += n; }
  void MarkFailed() { failed_ = true; }
  // Up to n bytes from offset; fewer at the end, 0 past it or on a read failure.
  std::size_t ReadAt(std::uint64_t offset, char* out, std::size_t n) const;
  // The bytes held in memory, moved out (empty once spooled).
  std::string TakeMemory() { return std::move(memory_); }

  // All bytes as one view: the memory itself, or a read-only mapping of the file. While
  // a view of a file lives, a helper thread keeps dropping the pages already read from
  // this process (they stay in the page cache), so handing a large body to a routine
  // that reads it once does not make the body resident in the proxy.
  class View {
   public:
    View() = default;
    View(View&& other) noexcept = default;
    View& operator=(View&&) = delete;
    std::string_view Bytes() const { return bytes_; }
    bool Ok() const { return ok_; }

   private:
    friend class BodyBuffer;
    std::string_view bytes_;
    bool ok_ = false;
    std::unique_ptr<fs::FileView> file_;  // the mapping of a spooled body
  };
  View Map() const;

 private:
  bool SpillToFile();

  std::size_t memory_limit_;
  std::string memory_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  bool failed_ = false;
};

}  // namespace sg
