/*
 * Starts a test program directly with posix_spawnp, with stdin from /dev/null and stdout and
 * stderr sent to files, in a process group of its own. Wait polls waitpid every 20 ms until the
 * program ends or its deadline passes, and on timeout kills the whole group and reaps the leader.
 * pid_ and reaped_ are shared by Wait and the destructor, so a program already reaped is neither
 * waited for nor signalled again. The free functions find a program on PATH, pick a loopback port,
 * and poll a port until it accepts connections.
 */
#include "child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

// Passed to posix_spawnp so the child inherits this process's environment.
extern char** environ;

namespace sg::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& stdout_path,
                           const std::string& stderr_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, stdout_path.empty() ? "/dev/null" : stdout_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path.empty() ? "/dev/null" : stderr_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own, so that ending it also ends the helpers a browser starts.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's own pid its group id, which is what lets kill(-pid_) reach the
  // program and everything it starts.
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  // pid_ is set only when the spawn succeeds; otherwise it stays -1 and Started() is false.
  // args[0] is looked up on PATH.
  if (posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
}

int ChildProcess::Wait(int timeout_seconds) {
  if (pid_ <= 0 || reaped_) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      // A normal exit gives its code; a death by signal gives 128 plus the signal, so SIGKILL (9)
      // gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // An error such as no such child counts as reaped, so later calls return -1 at once.
    if (r < 0) {
      reaped_ = true;
      return -1;
    }
    // waitpid returned 0: still running, so check the deadline before sleeping again.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      reaped_ = true;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ChildProcess::~ChildProcess() {
  // Nothing to end when the spawn failed or Wait already reaped the program.
  if (pid_ <= 0 || reaped_) return;
  ::kill(-pid_, SIGTERM);
  if (Wait(5) < 0 && !reaped_) ::kill(-pid_, SIGKILL);
  ::kill(-pid_, SIGKILL);  // whatever is left of its group
}

int RunProgram(const std::vector<std::string>& argv, int timeout_seconds, const std::string& stdout_path,
               const std::string& stderr_path) {
  ChildProcess p(argv, stdout_path, stderr_path);
  if (!p.Started()) return -1;
  return p.Wait(timeout_seconds);
}

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string all = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // The <= lets an empty last entry be tried; "/a::/b" tries /a/name, /name and /b/name.
  while (start <= all.size()) {
    std::size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string candidate = all.substr(start, end - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// Binding port 0 lets the kernel choose; 0 is returned when bind or getsockname fails.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
    port = ntohs(sa.sin_port);
  }
  ::close(fd);
  return port;
}

bool WaitForListener(int port, int timeout_seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  // A new socket for each attempt, retried every 50 ms until the deadline.
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace sg::test
