/*
 * Keeps a second copy of the program from running beside the first and lets the second ask the
 * first to come forward. Acquire takes an exclusive flock on a lock file in the runtime folder.
 * The holder then calls Listen, which binds a Unix socket and serves it on its own thread until
 * the destructor signals that thread through a pipe. A copy that finds the lock taken calls
 * AskFirstToRaise, which connects and sends the raise line that makes the first copy run its
 * callback.
 */
#include "sysint/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/report.h"
#include "base/sys_error.h"
#include "base/text.h"
#include "sysint/config_paths.h"

namespace sg::sysint {

namespace {

constexpr char kRaise[] = "raise\n";

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The path and its terminating zero must fit in sun_path; a longer path is refused rather than
  // cut short.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

SingleInstance::SingleInstance(std::string name, std::string folder)
    : name_(std::move(name)), folder_(folder.empty() ? RuntimeFolder() : std::move(folder)) {}

SingleInstance::~SingleInstance() {
  // The serving thread is stopped and joined before the socket it polls is closed.
  if (thread_.joinable()) {
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_pipe_[1], &b, 1);
    thread_.join();
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(ChannelPath().c_str());
  }
  for (int fd : stop_pipe_)
    if (fd >= 0) ::close(fd);
  // The lock goes with the descriptor; the file stays for the next run.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

SingleInstance::Result SingleInstance::Acquire() {
  // A failure to set up the lock is reported and treated as First, so the program still runs, only
  // without the lock.
  if (!EnsurePrivateFolder(folder_)) {
    ReportWarning("cannot create " + Utf8ToGbk(folder_) + "; running without the single-instance lock");
    return Result::First;
  }
  // O_NOFOLLOW refuses a symbolic link in place of the lock file; the file is kept between runs,
  // and only the lock on it matters.
  lock_fd_ = ::open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0) {
    const SysError error = SysErrorOf(errno);
    ReportWarning("cannot open " + Utf8ToGbk(LockPath()) + ": " + error.text +
                  "; running without the single-instance lock");
    return Result::First;
  }
  // A non-blocking try: when another process holds the lock, this returns at once with Second.
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
    return Result::Second;
  }
  return Result::First;
}

bool SingleInstance::Listen(std::function<void()> on_raise) {
  if (lock_fd_ < 0 || thread_.joinable()) return false;
  sockaddr_un addr;
  if (!FillAddress(ChannelPath(), addr)) return false;
  // We hold the lock, so a socket file left there belongs to a copy that has ended.
  ::unlink(ChannelPath().c_str());
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 4) != 0 ||
      ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  ::chmod(ChannelPath().c_str(), 0600);
  on_raise_ = std::move(on_raise);
  thread_ = std::thread([this] { Serve(); });
  return true;
}

// Runs on the channel's own thread until the destructor writes to the stop pipe.
void SingleInstance::Serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ucred cred{};
    socklen_t len = sizeof cred;
    // Nothing is read from a connection made by another user; it is simply closed.
    bool same_user = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
    char buf[16] = {};
    size_t got = 0;
    if (same_user) {
      // A short wait: a peer that sends nothing does not hold the channel.
      while (got < sizeof kRaise - 1) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) break;
        ssize_t n = ::read(fd, buf + got, sizeof kRaise - 1 - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
    }
    ::close(fd);
    // The callback runs on this serving thread, and only when the same user sent exactly the six
    // bytes of raise\n.
    if (same_user && got == sizeof kRaise - 1 && std::memcmp(buf, kRaise, got) == 0 && on_raise_) on_raise_();
  }
}

bool SingleInstance::AskFirstToRaise() {
  sockaddr_un addr;
  if (!FillAddress(ChannelPath(), addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // MSG_NOSIGNAL makes a peer that has already closed show up as a send error instead of a
  // SIGPIPE.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::send(fd, kRaise, sizeof kRaise - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kRaise - 1);
  ::close(fd);
  return ok;
}

}  // namespace sg::sysint
