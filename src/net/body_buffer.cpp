#include "net/body_buffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace sg {
namespace {

// An anonymous file in the temporary folder: it has no name, so nothing is left behind
// when the proxy ends, whatever way it ends.
int OpenSpoolFile() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string templ = dir + "/sg-spool.XXXXXX";
  fd = ::mkostemp(templ.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(templ.c_str());
  return fd;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

struct BodyBuffer::View::Trimmer {
  std::mutex mutex;
  std::condition_variable cv;
  bool stop = false;
  std::thread thread;
};

BodyBuffer::~BodyBuffer() {
  if (fd_ >= 0) ::close(fd_);
}

void BodyBuffer::Expect(std::uint64_t total) {
  if (total > memory_limit_ && fd_ < 0 && !failed_) {
    SpillToFile();
  } else if (fd_ < 0 && total > memory_.size()) {
    // Room for the announced length at once: appending piece by piece would leave the
    // buffer up to twice the body's size. Untouched pages cost nothing yet.
    memory_.reserve(static_cast<std::size_t>(total));
  }
}

bool BodyBuffer::SpillToFile() {
  fd_ = OpenSpoolFile();
  if (fd_ < 0 || !WriteAll(fd_, memory_)) {
    failed_ = true;
    return false;
  }
  std::string().swap(memory_);
  return true;
}

bool BodyBuffer::Append(std::string_view bytes) {
  if (failed_) return false;
  if (fd_ < 0 && memory_.size() + bytes.size() > memory_limit_ && !SpillToFile()) return false;
  if (fd_ >= 0) {
    if (!WriteAll(fd_, bytes)) {
      failed_ = true;
      return false;
    }
  } else {
    memory_.append(bytes);
  }
  size_ += bytes.size();
  return true;
}

std::size_t BodyBuffer::ReadAt(std::uint64_t offset, char* out, std::size_t n) const {
  if (offset >= size_) return 0;
  if (n > size_ - offset) n = static_cast<std::size_t>(size_ - offset);
  if (fd_ < 0) {
    memory_.copy(out, n, static_cast<std::size_t>(offset));
    return n;
  }
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

BodyBuffer::View BodyBuffer::Map() const {
  View v;
  if (fd_ < 0) {
    v.bytes_ = memory_;
    v.ok_ = !failed_;
    return v;
  }
  if (failed_) return v;
  if (size_ == 0) {
    v.ok_ = true;
    return v;
  }
  void* p = ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) return v;
  v.map_ = p;
  v.map_size_ = static_cast<std::size_t>(size_);
  v.bytes_ = std::string_view(static_cast<const char*>(p), v.map_size_);
  v.ok_ = true;
  ::madvise(p, v.map_size_, MADV_SEQUENTIAL);
  // Dropping the pages of a shared, read-only file mapping only unmaps them here; a
  // later read maps them again from the page cache, with the same bytes.
  auto* t = new View::Trimmer;
  t->thread = std::thread([t, p, size = v.map_size_] {
    std::unique_lock<std::mutex> lock(t->mutex);
    while (!t->cv.wait_for(lock, std::chrono::milliseconds(10), [t] { return t->stop; })) {
      ::madvise(p, size, MADV_DONTNEED);
    }
  });
  v.trimmer_ = t;
  return v;
}

BodyBuffer::View::View(View&& other) noexcept
    : bytes_(other.bytes_), map_(other.map_), map_size_(other.map_size_), ok_(other.ok_), trimmer_(other.trimmer_) {
  other.map_ = nullptr;
  other.trimmer_ = nullptr;
  other.bytes_ = {};
}

BodyBuffer::View::~View() {
  if (trimmer_) {
    {
      std::lock_guard<std::mutex> lock(trimmer_->mutex);
      trimmer_->stop = true;
    }
    trimmer_->cv.notify_all();
    trimmer_->thread.join();
    delete trimmer_;
  }
  if (map_) ::munmap(map_, map_size_);
}

}  // namespace sg
