// A browser launch that is watched for a moment. A browser may refuse to run (as root,
// without a display it understands) and xdg-open then ends with a failure status; the
// user would otherwise see nothing at all. Every program the launcher starts is
// watched for a few seconds: when none could be started, or the one started ends with
// a failure status within that time, the failure hook is told the address.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sysint/browser.h"

namespace sg::sysint {

class WatchedBrowserLauncher : public BrowserLauncher {
 public:
  // Runs on the launching thread (nothing could be started) or on the watcher thread
  // (the program ended with a failure); the address as it was to be opened.
  using FailureHook = std::function<void(const std::string& address)>;

  WatchedBrowserLauncher(const Registry& registry, FailureHook on_failure,
                         std::chrono::milliseconds watch = std::chrono::seconds(3));
  ~WatchedBrowserLauncher() override;  // stops watching; children that ended are reaped

  bool Spawn(const std::vector<std::string>& argv) override;
  void ShellOpen(const std::string& file, const std::string& parameters) override;

 protected:
  // Starts the program without waiting; its process id, or -1.
  virtual int Start(const std::vector<std::string>& argv);

 private:
  struct Child {
    int pid;
    std::string address;
    std::chrono::steady_clock::time_point report_until;
  };
  void Watch();

  FailureHook on_failure_;
  std::chrono::milliseconds watch_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Child> children_;
  bool stop_ = false;
  // Per launching thread: whether the current ShellOpen started anything.
  static thread_local bool started_;
  std::thread watcher_;
};

// GBK: the word for a browser that could not be started, with the address to open by hand.
std::string BrowserFailedText(const std::string& address);

}  // namespace sg::sysint
