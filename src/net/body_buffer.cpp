#include "net/body_buffer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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


}  // namespace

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
  if (fd_ < 0 || !fs::WriteAll(fd_, memory_)) {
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
    if (!fs::WriteAll(fd_, bytes)) {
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
  auto file = std::make_unique<fs::FileView>();
  if (!file->Map(fd_, size_)) return v;
  v.bytes_ = file->Bytes();
  v.ok_ = true;
  v.file_ = std::move(file);
  return v;
}

}  // namespace sg
