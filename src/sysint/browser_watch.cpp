/*
 * Watches each browser start for a short time and calls a failure hook when nothing could be
 * started, or when a started program exits with failure inside that window. Spawn records each
 * child with a report deadline and wakes a background thread, which polls the children with
 * non-blocking waitpid. ShellOpen uses a per-thread flag to notice that no start succeeded.
 */
#include "sysint/browser_watch.h"

#include <sys/wait.h>

#include "base/text.h"
#include "sysint/process.h"

namespace sg::sysint {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(100);

}  // namespace

thread_local bool WatchedBrowserLauncher::started_ = false;

WatchedBrowserLauncher::WatchedBrowserLauncher(const Registry& registry, FailureHook on_failure,
                                               std::chrono::milliseconds watch)
    : BrowserLauncher(registry), on_failure_(std::move(on_failure)), watch_(watch),
      watcher_([this] { Watch(); }) {}

WatchedBrowserLauncher::~WatchedBrowserLauncher() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // After the join the watcher no longer touches children_, so the reaping loop below runs alone.
  watcher_.join();
  // A browser that still runs is left running; one that has ended goes now.
  for (const Child& c : children_) ::waitpid(c.pid, nullptr, WNOHANG);
}

int WatchedBrowserLauncher::Start(const std::vector<std::string>& argv) { return StartDetached(argv); }

bool WatchedBrowserLauncher::Spawn(const std::vector<std::string>& argv) {
  const int pid = Start(argv);
  if (pid < 0) return false;
  // Thread-local, so a start on another thread, such as from the hook on the watcher thread, does
  // not count for this thread's ShellOpen.
  started_ = true;
  {
    std::lock_guard lock(mutex_);
    children_.push_back({pid, argv.empty() ? std::string() : argv.back(), std::chrono::steady_clock::now() + watch_});
  }
  wake_.notify_all();
  return true;
}

void WatchedBrowserLauncher::ShellOpen(const std::string& file, const std::string& parameters) {
  started_ = false;
  BrowserLauncher::ShellOpen(file, parameters);
  if (started_ || !on_failure_) return;
  const std::size_t first = parameters.find_first_not_of(' ');
  on_failure_(first == std::string::npos ? std::string() : parameters.substr(first));
}

void WatchedBrowserLauncher::Watch() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    // Wakes every 100 ms, or at once when stop_ is set; the children are still checked one last
    // time before the loop ends.
    wake_.wait_for(lock, kPollInterval, [this] { return stop_; });
    std::vector<std::string> failed;
    const auto now = std::chrono::steady_clock::now();
    for (auto it = children_.begin(); it != children_.end();) {
      int status = 0;
      const int r = ::waitpid(it->pid, &status, WNOHANG);
      if (r == 0) {
        ++it;
        continue;
      }
      // Ended (or no longer ours to wait for): a failure within the watch is told.
      const bool ok = r > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
      // A program killed by a signal counts as failed too. One whose wait fails (r < 0), or that
      // ends after report_until, is dropped without a report.
      if (r > 0 && !ok && now < it->report_until) failed.push_back(it->address);
      it = children_.erase(it);
    }
    if (failed.empty() || !on_failure_) continue;
    // The hook runs without the lock, so that it may launch again.
    lock.unlock();
    for (const std::string& address : failed) on_failure_(address);
    lock.lock();
  }
}

std::string BrowserFailedText(const std::string& address) {
  return G("没有能打开浏览器。请自己打开浏览器，访问这个地址：") + "\r\n\r\n" + address;
}

}  // namespace sg::sysint
