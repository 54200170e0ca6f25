/*
 * Finds the default save folder by running xdg-user-dir DESKTOP as a child process with no shell,
 * reading its output through a pipe and keeping the first line only when the child exits with
 * status 0. DefaultSaveFolder takes that answer only when it is an absolute, existing directory;
 * otherwise it uses $HOME/Desktop, or /tmp/Desktop when HOME is unset or empty. Either way, a
 * trailing "/" is added.
 */
#include "crawler/desktop_folder.h"

#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/fs.h"

extern char** environ;

namespace sg::crawler {
namespace {

// Runs `xdg-user-dir DESKTOP` with an argument vector (no shell) and returns its
// first output line; empty when the program is missing or fails.
std::string AskXdgUserDir() {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char arg0[] = "xdg-user-dir";
  char arg1[] = "DESKTOP";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "xdg-user-dir", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // Reading stops at end of file, on a read error, or once more than 65536 bytes are held, so
      // the output can exceed that by at most one 4096-byte buffer.
      if (n <= 0 || out.size() > 65536) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    int status = 0;
    // Waiting on the child collects its exit status; an abnormal or nonzero exit clears the
    // output, so the caller falls back.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out.clear();
  }
  ::close(fds[0]);
  std::size_t nl = out.find('\n');
  if (nl != std::string::npos) out.resize(nl);
  return out;
}

}  // namespace

std::string DefaultSaveFolder() {
  std::string folder = AskXdgUserDir();
  if (folder.empty() || folder.front() != '/' || !fs::IsDirectory(folder)) {
    const char* home = std::getenv("HOME");
    folder = std::string(home && *home ? home : "/tmp") + "/Desktop";
  }
  if (folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace sg::crawler
