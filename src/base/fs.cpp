/*
 * POSIX file helpers. Every path arrives in the program's core form and goes through NativePath
 * before any system call. Many helpers store errno in a thread-local on failure, and LastError and
 * ErrorText report it, so callers must read it before another failing call on the same thread.
 * Whole-file writes go through PendingFile, which writes a temporary file beside the target and
 * renames it over the target on Commit. FileReader reads through pread, and FileView through a
 * read-only mapping whose pages a background thread keeps dropping.
 */
#include "fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "fs_files.h"
#include "report.h"
#include "text.h"

namespace sg::fs {

std::string NativePath(std::string_view core_path) {
  // Converts with GbkToUtf8 first and then turns backslashes into slashes, so "a\b" names a/b.
  std::string p = GbkToUtf8(core_path);
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

std::string ShownPath(std::string_view core_path) { return ReplacedAll(core_path, "\\", "/"); }

bool Exists(std::string_view path) {
  struct stat st;
  return ::stat(NativePath(path).c_str(), &st) == 0;
}

bool IsDirectory(std::string_view path) {
  struct stat st;
  return ::stat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(std::string_view path) {
  struct stat st;
  return ::stat(NativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> ReadWhole(std::string_view path) {
  int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  // Read the size that fstat gave straight into the result; a file that grew meanwhile
  // is picked up through the small buffer, so nothing is zero-filled in advance.
  std::string out;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  char extra[4096];
  while (true) {
    // Reads go into out until st_size bytes have arrived, then through extra. Example: a 10-byte
    // file that grew to 12 fills out with 10, then a read of 2 into extra is appended, and the
    // next read returns 0.
    const bool into_out = got < out.size();
    char* dst = into_out ? out.data() + got : extra;
    std::size_t room = into_out ? out.size() - got : sizeof extra;
    ssize_t r = ::read(fd, dst, room);
    if (r < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (r == 0) break;
    if (into_out) {
      got += static_cast<std::size_t>(r);
    } else {
      out.append(extra, static_cast<std::size_t>(r));
      got = out.size();
    }
  }
  // If the file shrank, end-of-file comes early and this trims the unread tail.
  out.resize(got);
  ::close(fd);
  return out;
}

namespace {

// The error is kept per thread, so one thread's failure cannot overwrite what another thread is
// about to report.
thread_local int last_error = 0;

bool Fail(int err) {
  last_error = err;
  return false;
}

}  // namespace

int LastError() { return last_error; }

SysError LastSysError() { return SysErrorOf(last_error); }

void ReportWriteFailure(std::string_view core_path) {
  ReportError("cannot write " + ShownPath(core_path) + ": " + LastSysError().text);
}

std::string ErrorText(int error) {
  char buffer[256];
  // The GNU strerror_r returns its text (not always in buffer).
  const char* text = ::strerror_r(error, buffer, sizeof buffer);
  // Falls back to the error number if no text comes back.
  return text ? std::string(text) : std::to_string(error);
}

int CreateForWriting(std::string_view path) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. O_TRUNC
  // empties an existing file.
  int fd = ::open(NativePath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) Fail(errno);
  return fd;
}

void Close(int fd) {
  if (fd >= 0) ::close(fd);
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(errno);
    // A write that returns 0 would otherwise loop forever, so it is reported as EIO.
    if (n == 0) return Fail(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int CreateUnnamed(std::string_view folder) {
  const std::string native = NativePath(folder.empty() ? std::string_view(".") : folder);
  // O_TMPFILE makes a file with no name. Where the file system lacks it, a named file is made and
  // unlinked at once, so only the descriptor remains.
  int fd = ::open(native.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = native + "/.sgspool.XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    Fail(errno);
    return -1;
  }
  ::unlink(name.c_str());
  return fd;
}

bool CopyRange(int from, std::uint64_t offset, std::uint64_t n, int to) {
  auto at = static_cast<off_t>(offset);
  bool in_kernel = true;
  char buffer[64 * 1024];
  while (n > 0) {
    // Each call copies at most 1 GiB.
    const std::size_t want = n < (std::uint64_t{1} << 30) ? static_cast<std::size_t>(n) : std::size_t{1} << 30;
    ssize_t m = -1;
    if (in_kernel) {
      m = ::copy_file_range(from, &at, to, nullptr, want, 0);
      // For these errors the copy switches to the pread/write path for the rest of the range. Any
      // other error falls through to the checks below.
      if (m < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                    errno == EBADF)) {
        in_kernel = false;  // not between these files: through a buffer
        continue;
      }
    } else {
      // pread reads at the tracked offset and leaves from's file position unchanged. The data is
      // written at to's current position.
      m = ::pread(from, buffer, want < sizeof buffer ? want : sizeof buffer, at);
      if (m > 0 && !WriteAll(to, std::string_view(buffer, static_cast<std::size_t>(m)))) return false;
      if (m > 0) at += m;
    }
    if (m < 0 && errno == EINTR) continue;
    if (m < 0) return Fail(errno);
    // A 0 from either path means from ended before n bytes were copied.
    if (m == 0) return Fail(EIO);  // from ended early
    n -= static_cast<std::uint64_t>(m);
  }
  return true;
}

bool TruncateTo(int fd, std::uint64_t size) {
  // Both the length and the position are reset, so the next write continues at the cut and leaves
  // no gap.
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return Fail(errno);
  if (::lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0) return Fail(errno);
  return true;
}

namespace {

// next hands out views of the bytes in turn; an empty view ends the file. The bytes go
// to a pending file beside the target, which replaces the target once all are written
// (a folder of that name is never replaced: the commit refuses it).
bool WritePieces(std::string_view path, const std::function<bool(std::string_view&)>& next) {
  PendingFile file;
  if (!file.Create(path)) return false;
  for (;;) {
    std::string_view piece;
    // A producer that fails discards the pending file, so the target is left untouched.
    if (!next(piece)) {
      file.Discard();
      return Fail(EIO);
    }
    // An empty piece ends the stream and leads to the commit.
    if (piece.empty()) break;
    if (!WriteAll(file.Fd(), piece)) {
      int err = LastError();
      file.Discard();
      return Fail(err);
    }
  }
  return file.Commit(path);
}

}  // namespace

bool WriteWhole(std::string_view path, std::string_view bytes) {
  bool given = false;
  return WritePieces(path, [&](std::string_view& piece) {
    // The first call yields all bytes and the second an empty view. Empty bytes therefore commit
    // an empty file.
    if (!given) piece = bytes;  // all bytes at once, without a copy
    given = true;
    return true;
  });
}

bool WriteStreamed(std::string_view path, const std::function<bool(std::string&)>& next) {
  std::string buffer;
  return WritePieces(path, [&](std::string_view& piece) {
    // One buffer is reused for every piece. Each view stays valid only until the next call.
    buffer.clear();
    if (!next(buffer)) return false;
    piece = buffer;
    return true;
  });
}

bool PendingFile::Create(std::string_view target) {
  Discard();
  static std::atomic<unsigned> serial{0};
  const std::string native = NativePath(target);
  // The process-wide atomic serial gives each concurrent pending file its own suffix.
  const std::string suffix = TemporarySuffix(std::to_string(serial++));
  tmp_ = native + suffix;
  // O_EXCL refuses a name that already exists, so two writers never share a temporary.
  fd_ = ::open(tmp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd_ < 0 && errno == ENAMETOOLONG) {
    // A long last segment leaves no room for the suffix: a short name in the same
    // folder, so the rename stays within one file system.
    std::size_t slash = native.rfind('/');
    tmp_ = (slash == std::string::npos ? std::string() : native.substr(0, slash + 1)) + suffix;
    fd_ = ::open(tmp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  }
  if (fd_ < 0) {
    int err = errno;
    tmp_.clear();
    return Fail(err);
  }
  return true;
}

std::uint64_t PendingFile::Size() const {
  struct stat st;
  // Returns 0 both for a closed file and for a failed fstat.
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

namespace {
// Up to n bytes of fd from offset, through short reads and interrupted calls.
std::size_t ReadFdAt(int fd, std::uint64_t offset, char* out, std::size_t n) {
  std::size_t done = 0;
  while (fd >= 0 && done < n) {
    ssize_t r = ::pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    // Ends on error or end-of-file and returns the count read so far, which may be short.
    if (r <= 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}
}  // namespace

std::size_t PendingFile::ReadAt(std::uint64_t offset, char* out, std::size_t n) const {
  return ReadFdAt(fd_, offset, out, n);
}

bool PendingFile::Commit(std::string_view target) {
  if (fd_ < 0) return Fail(EBADF);
  const std::string native = NativePath(target);
  struct stat st;
  // A directory at the target is refused before anything is closed or renamed.
  if (::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    Discard();
    return Fail(EISDIR);
  }
  // The file is closed before the rename so that a failure reported by close also discards the
  // temporary.
  if (::close(fd_) != 0) {
    int err = errno;
    fd_ = -1;
    Discard();
    return Fail(err);
  }
  fd_ = -1;
  if (::rename(tmp_.c_str(), native.c_str()) != 0) {
    int err = errno;
    Discard();
    return Fail(err);
  }
  // tmp_ is cleared so that a later Discard unlinks nothing.
  tmp_.clear();
  return true;
}

void PendingFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
  tmp_.clear();
}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileReader::Open(std::string_view path) { return OpenWith(path, 0); }

bool FileReader::OpenNoFollow(std::string_view path) { return OpenWith(path, O_NOFOLLOW); }

bool FileReader::OpenWith(std::string_view path, int extra_flags) {
  if (fd_ >= 0) ::close(fd_);
  link_refused_ = false;
  fd_ = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC | extra_flags);
  if (fd_ < 0) {
    // link_refused_ is set only when the no-follow open failed with ELOOP, meaning the last
    // component is a link.
    link_refused_ = (extra_flags & O_NOFOLLOW) != 0 && errno == ELOOP;
    return false;
  }
  struct stat st;
  // Directories and other non-regular files are refused, and fd_ goes back to -1.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
  return true;
}

std::size_t FileReader::ReadAt(std::uint64_t offset, char* out, std::size_t n) const {
  return ReadFdAt(fd_, offset, out, n);
}

struct FileView::Trimmer {
  std::mutex mutex;
  std::condition_variable cv;
  bool stop = false;
  std::thread thread;
};

bool FileView::Map(int fd, std::uint64_t size) {
  // An empty file is never mapped, and bytes_ stays empty.
  if (size == 0) return true;
  void* p = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return Fail(errno);
  map_ = p;
  map_size_ = static_cast<std::size_t>(size);
  bytes_ = std::string_view(static_cast<const char*>(p), map_size_);
  ::madvise(p, map_size_, MADV_SEQUENTIAL);
  // Dropping the pages of a shared, read-only file mapping only unmaps them here; a
  // later read maps them again from the page cache, with the same bytes.
  auto* t = new Trimmer;
  try {
    t->thread = std::thread([t, p, n = map_size_] {
      std::unique_lock<std::mutex> lock(t->mutex);
      // The thread wakes every 10 ms and drops the mapping's pages until stop is set. The check
      // runs under the mutex, so setting stop cannot be missed.
      while (!t->cv.wait_for(lock, std::chrono::milliseconds(10), [t] { return t->stop; })) {
        ::madvise(p, n, MADV_DONTNEED);
      }
    });
  } catch (const std::system_error&) {
    delete t;  // the view still works, only without trimming
    return true;
  }
  trimmer_ = t;
  return true;
}

FileView::~FileView() {
  if (trimmer_) {
    {
      std::lock_guard<std::mutex> lock(trimmer_->mutex);
      // stop is set under the mutex before notifying, so the waiting thread sees it on its next
      // check.
      trimmer_->stop = true;
    }
    trimmer_->cv.notify_all();
    trimmer_->thread.join();
    delete trimmer_;
  }
  // The mapping is removed only after the thread has joined, so madvise never runs on unmapped
  // memory.
  if (map_) ::munmap(map_, map_size_);
}

namespace {
bool MakeDirNative(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // A directory that already exists counts as success. Anything else at that path is reported as
  // ENOTDIR.
  if (::mkdir(p.c_str(), 0755) == 0) return true;
  int err = errno;
  struct stat st;
  if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  return Fail(err == EEXIST ? ENOTDIR : err);
}
}  // namespace

bool MakeDir(std::string_view path) { return MakeDirNative(NativePath(path)); }

bool MakeDirs(std::string_view path) {
  std::string p = NativePath(path);
  // Starting at 1 skips the leading slash of an absolute path. Errors on the intermediate levels
  // are ignored, and only the last level decides the result.
  for (std::size_t i = 1; i < p.size(); ++i) {
    if (p[i] == '/') {
      std::string level = p.substr(0, i);
      ::mkdir(level.c_str(), 0755);
    }
  }
  // p is native already: converting it once more would turn a Chinese last level into
  // a different name.
  return MakeDirNative(p);
}

bool Delete(std::string_view path) {
  std::string p = NativePath(path);
  struct stat st;
  // lstat is used so that a symbolic link is itself removed and never followed.
  if (::lstat(p.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) ? ::rmdir(p.c_str()) == 0 : ::unlink(p.c_str()) == 0;
}

namespace {
bool DeleteTreeNative(const std::string& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return ::unlink(p.c_str()) == 0;
  if (DIR* d = ::opendir(p.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      // Failures below are not checked. A child that remains makes the final rmdir fail.
      DeleteTreeNative(p + "/" + e->d_name);
    }
    ::closedir(d);
  }
  return ::rmdir(p.c_str()) == 0;
}
}  // namespace

bool DeleteTree(std::string_view path) { return DeleteTreeNative(NativePath(path)); }

bool HasSymlinkBetween(std::string_view root, std::string_view path) {
  std::string r = NativePath(root);
  std::string p = NativePath(path);
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  // A path that does not start with root gives false.
  if (p.compare(0, r.size(), r) != 0) return false;
  // Every level below root is checked, the full path included. Example: root "/a" and path
  // "/a/b/c" check "/a/b" and "/a/b/c".
  for (std::size_t i = r.size() + 1; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '/') {
      struct stat st;
      std::string level = p.substr(0, i);
      if (::lstat(level.c_str(), &st) != 0) return false;  // nothing more exists below
      if (S_ISLNK(st.st_mode)) return true;
    }
  }
  return false;
}

bool CopyFile(std::string_view from, std::string_view to, unsigned mode) {
  auto bytes = ReadWhole(from);
  if (!bytes) return false;
  if (!WriteWhole(to, *bytes)) return false;
  // The mode is set after the commit, so the target briefly has the pending file's 0644.
  return ::chmod(NativePath(to).c_str(), mode) == 0;
}

std::vector<std::string> ListDir(std::string_view path) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(NativePath(path).c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      // Names are converted back into the core form with Utf8ToGbk.
      out.push_back(Utf8ToGbk(e->d_name));
    }
    ::closedir(d);
  }
  return out;
}

}  // namespace sg::fs

namespace sg::fs {

std::optional<FileStamp> StampOf(std::string_view path) {
  struct stat st {};
  if (::stat(NativePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileStamp stamp;
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  // Seconds and nanoseconds are combined into one nanosecond count.
  stamp.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  return stamp;
}

bool Rename(std::string_view from, std::string_view to) {
  return ::rename(NativePath(from).c_str(), NativePath(to).c_str()) == 0;
}

bool ReadPieces(std::string_view path, const std::function<void(std::string_view)>& each) {
  const int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A single 1 MiB buffer is reused, so each view is valid only during its call to each.
  std::string piece(std::size_t{1} << 20, '\0');
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    // A read error stops the loop and gives false, although the earlier pieces were already passed
    // to each.
    if (n < 0) ok = false;
    if (n <= 0) break;
    each(std::string_view(piece.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return ok;
}

}  // namespace sg::fs
