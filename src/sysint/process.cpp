/*
 * Runs other programs without a shell. Run starts one with posix_spawnp, collects its standard
 * output through a pipe and waits at most timeout_seconds_; StartDetached and SpawnDetached start
 * one and return at once. Children started through SpawnDetached are kept in a mutex-guarded list.
 * They are reaped without blocking at the next such start, so ended children do not linger as
 * zombies. InPath checks the search path for an executable file.
 */
#include "sysint/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

namespace sg::sysint {

namespace {

// Once the output reaches this size, further reads are drained and dropped.
constexpr size_t kMaxOutput = 1 << 20;

std::vector<char*> ArgvOf(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

std::mutex g_children_mutex;
std::vector<pid_t> g_children;

// Waits without blocking on each listed child and drops those that have ended, as well as those
// waitpid reports an error for.
void ReapEnded() {
  std::lock_guard lock(g_children_mutex);
  for (auto it = g_children.begin(); it != g_children.end();) {
    int status = 0;
    pid_t r = ::waitpid(*it, &status, WNOHANG);
    if (r == *it || r < 0) it = g_children.erase(it);
    else ++it;
  }
}

}  // namespace

CommandResult SpawnRunner::Run(const std::vector<std::string>& argv) {
  CommandResult result;
  if (argv.empty() || argv[0].empty()) return result;
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of the child, except for the write end that dup2 places
  // on its stdout, since dup2 clears that flag on the copy.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  auto args = ArgvOf(argv);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  // The parent then closes its write end, so the reads below end with end-of-file once the child,
  // the only remaining writer, closes its stdout or exits.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return result;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds_);
  bool timed_out = false;
  char buf[4096];
  for (;;) {
    // The time left is recomputed on each pass, so a slow trickle of output still stops at the
    // deadline. A poll that times out comes back here and ends the loop as timed out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{pipe_fds[0], POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    ssize_t got = ::read(pipe_fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Reading goes on past the cap so that a chatty child never blocks on a full pipe before the
    // deadline.
    if (result.output.size() < kMaxOutput) result.output.append(buf, static_cast<size_t>(got));
  }
  ::close(pipe_fds[0]);
  // Only a timed-out child is killed. Either way the blocking waitpid collects it, and exit_code
  // stays -1 unless the child exited normally within the time.
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

bool SpawnDetached(const std::vector<std::string>& argv) {
  ReapEnded();
  const pid_t pid = StartDetached(argv);
  if (pid < 0) return false;
  std::lock_guard lock(g_children_mutex);
  g_children.push_back(pid);
  return true;
}

int StartDetached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Listening sockets and the instance lock must not live on in a browser we start.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so a Ctrl-C meant for us does not end the browser.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child the leader of a new group whose id is its own pid.
  posix_spawnattr_setpgroup(&attr, 0);
  auto args = ArgvOf(argv);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

bool InPath(const std::string& name) {
  // A name containing a slash is refused, not resolved. An unset PATH falls back to /usr/bin:/bin,
  // and empty entries are skipped.
  if (name.empty() || name.find('/') != std::string::npos) return false;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty()) {
      std::string full = dir;
      full += '/';
      full += name;
      struct stat st {};
      // Only a regular file the caller may execute counts, so a directory with the same name does
      // not.
      if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0) return true;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return false;
}

}  // namespace sg::sysint
