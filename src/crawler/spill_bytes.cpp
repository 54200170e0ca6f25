/*
 * Keeps an append-only run of bytes, first in the string memory_ and, once that passes the memory
 * limit, written whole to an unnamed temporary file at offset filed_. Bytes [0, filed_) are in the
 * file and [filed_, Size()) in memory. Append does the moving, Read joins a file part and a memory
 * part, and Clear resets all three members.
 */
#include "crawler/spill_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/report.h"

namespace sg::crawler {
namespace {

// An anonymous file in the temporary folder.
int OpenAnonymousFile() {
  // TMPDIR is used when it is set and not empty, else /tmp.
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  // O_TMPFILE makes a file with no name; where that fails, the mkostemp file is unlinked at once,
  // so it leaves nothing behind either way.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string templ = dir + "/sg-queue.XXXXXX";
  fd = ::mkostemp(templ.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(templ.c_str());
  return fd;
}

bool WriteAllAt(int fd, const char* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    // An interrupted write is retried; a zero count or any other error gives up.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

SpillBytes::~SpillBytes() {
  if (fd_ >= 0) ::close(fd_);
}

std::uint64_t SpillBytes::Append(std::string_view bytes) {
  // The offset is the size before appending, so it holds wherever the bytes end up.
  const std::uint64_t at = Size();
  memory_.append(bytes);
  // With a 1 MiB limit, an append that brings memory_ to 1 MiB + 10 writes all of it at filed_,
  // moves filed_ up by that much and empties memory_. After a failure no write is tried again
  // until Clear.
  if (memory_.size() > memory_limit_ && !file_failed_) {
    if (fd_ < 0) fd_ = OpenAnonymousFile();
    if (fd_ >= 0 && WriteAllAt(fd_, memory_.data(), memory_.size(), filed_)) {
      filed_ += memory_.size();
      memory_.clear();  // keeps its room for the next bytes
    } else {
      // Kept in memory from now on; the part already written stays readable.
      file_failed_ = true;
      ReportWarning("the crawl queue could not be kept in a temporary file; it stays in memory");
    }
  }
  return at;
}

std::string SpillBytes::Read(std::uint64_t offset, std::size_t size) const {
  std::string out;
  if (offset >= Size()) return out;
  // Clamped to the end: with Size 100, offset 90 and size 20, 10 bytes are read.
  size = static_cast<std::size_t>(std::min<std::uint64_t>(size, Size() - offset));
  out.resize(size);
  std::size_t done = 0;
  // With filed_ 64, offset 60 and size 10, 4 bytes come from the file and 6 from memory_ starting
  // at index 0 (60 + 4 - 64).
  while (offset + done < filed_ && done < size) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, filed_ - offset - done));
    ssize_t n = ::pread(fd_, out.data() + done, want, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A failed read returns only the bytes read so far, with no memory part.
    if (n <= 0) {
      out.resize(done);
      return out;
    }
    done += static_cast<std::size_t>(n);
  }
  if (done < size) memory_.copy(out.data() + done, size - done, static_cast<std::size_t>(offset + done - filed_));
  return out;
}

void SpillBytes::Clear() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  file_failed_ = false;
  filed_ = 0;
  // Swapping with an empty string gives back the capacity, which clear() would keep.
  std::string().swap(memory_);
}

}  // namespace sg::crawler
