/*
 * Turns SIGINT and SIGTERM into readable events through a signalfd and polls it together with
 * standard input, so a waiting loop sees a stop without any signal handler.
 */
#include "shell/stop_signal.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace sg::shell {

namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

StopSignal::StopSignal() {
  sigset_t set = StopSet();
  // The signals must be blocked, or their default action would end the process instead of queuing
  // on the descriptor.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  fd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
}

StopSignal::~StopSignal() {
  if (fd_ >= 0) ::close(fd_);
}

StopSignal::Event StopSignal::Wait(int timeout_ms, bool watch_input) {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  const nfds_t count = watch_input && input_open_ ? 2 : 1;
  int n = ::poll(fds, count, timeout_ms);
  if (n <= 0) return Event::Timeout;
  if (fds[0].revents & POLLIN) {
    signalfd_siginfo info;
    // Reading the record takes the pending signal off the queue, so the next Wait does not report
    // it again.
    [[maybe_unused]] ssize_t got = ::read(fd_, &info, sizeof info);
    return Event::Signal;
  }
  if (count == 2 && fds[1].revents) {
    char buf[4096];
    ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
    // End of file or a hard read error marks input closed, so later waits poll the signal
    // descriptor alone.
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
      input_open_ = false;
      return Event::InputEnded;
    }
  }
  return Event::Timeout;
}

}  // namespace sg::shell
