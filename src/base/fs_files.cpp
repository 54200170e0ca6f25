// Whole-file helpers of the fs layer: see fs_files.h.
#include "fs_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace sg::fs {

bool MapFile(FileView& view, std::string_view path) {
  const int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // The mapping stays valid once the descriptor is closed.
  const bool ok =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && view.Map(fd, static_cast<std::uint64_t>(st.st_size));
  ::close(fd);
  return ok;
}

namespace {

// Temporary names carry the process id; it is asked for once.
pid_t ProcessId() {
  static const pid_t pid = ::getpid();
  return pid;
}

}  // namespace

std::string TemporarySuffix(std::string_view tag) {
  return ".sgtmp" + std::to_string(ProcessId()) + "_" + std::string(tag);
}

namespace {

// The process that made a temporary file of ours, from its name; 0 when the name is not
// one of ours.
pid_t MakerOfTemporary(std::string_view name) {
  const std::size_t at = name.rfind(".sgtmp");
  if (at == std::string_view::npos) return 0;
  std::size_t i = at + 6;
  pid_t pid = 0;
  const std::size_t digits = i;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9' && i - digits < 9) pid = pid * 10 + (name[i++] - '0');
  if (i == digits || i >= name.size() || name[i] != '_' || i + 1 == name.size()) return 0;
  for (std::size_t k = i + 1; k < name.size(); ++k)
    if (!((name[k] >= '0' && name[k] <= '9') || (name[k] >= 'a' && name[k] <= 'z'))) return 0;
  return pid;
}

bool ProcessRuns(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

std::size_t RemoveLeftoversNative(const std::string& dir, int depth) {
  std::size_t removed = 0;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  std::vector<std::string> folders;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + std::string(name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      folders.push_back(path);  // a symbolic link is never a folder here
    } else if (S_ISREG(st.st_mode)) {
      const pid_t maker = MakerOfTemporary(name);
      if (maker > 0 && maker != ProcessId() && !ProcessRuns(maker) && ::unlink(path.c_str()) == 0) ++removed;
    }
  }
  ::closedir(d);
  if (depth < 256)
    for (const std::string& f : folders) removed += RemoveLeftoversNative(f, depth + 1);
  return removed;
}

}  // namespace

std::size_t RemoveLeftoverTemporaries(std::string_view folder) {
  std::string native = NativePath(folder);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  struct stat st;
  if (native.empty() || ::lstat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
  return RemoveLeftoversNative(native, 0);
}

}  // namespace sg::fs
