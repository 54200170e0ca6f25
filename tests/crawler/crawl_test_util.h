// Shared pieces of the crawl tests: a watchdog, waiting for a crawl, listing a tree.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crawler/crawl_job.h"

namespace sg::test {

// Runs a check every 200 ms on a thread of its own until it is destroyed; a check that
// returns a reason fails the whole run with it instead of letting the run hang.
class PollingWatchdog {
 public:
  explicit PollingWatchdog(std::function<std::string()> check)
      : thread_([this, check = std::move(check)] {
          std::unique_lock<std::mutex> hold(mutex_);
          while (!cv_.wait_for(hold, std::chrono::milliseconds(200), [this] { return done_; })) {
            const std::string why = check();
            if (!why.empty()) {
              std::fprintf(stderr, "watchdog: %s\n", why.c_str());
              std::abort();
            }
          }
        }) {}
  ~PollingWatchdog() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  PollingWatchdog(const PollingWatchdog&) = delete;
  PollingWatchdog& operator=(const PollingWatchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;  // last: it starts once the members it uses exist
};

inline std::string WatchdogReason(const std::string& what, const char* how, std::chrono::seconds limit,
                                  const char* of = "") {
  return what + how + std::to_string(limit.count()) + "s" + of;
}

// Fails the whole run when the work takes longer than a wall-clock limit.
class Watchdog : PollingWatchdog {
 public:
  explicit Watchdog(std::string what, std::chrono::seconds limit = std::chrono::seconds(120))
      : PollingWatchdog([what = std::move(what), limit, end = std::chrono::steady_clock::now() + limit] {
          return std::chrono::steady_clock::now() >= end ? WatchdogReason(what, " did not finish within ", limit)
                                                          : std::string();
        }) {}
};

// A watchdog for work that only computes: it counts the CPU time of the thread that makes
// it, so that a busy machine, which slows the work down, does not fail it; a runaway
// (quadratic) scan burns its CPU limit all the same. A wait that burns nothing is
// caught by the much longer wall-clock limit.
class CpuWatchdog : PollingWatchdog {
 public:
  explicit CpuWatchdog(std::string what, std::chrono::seconds cpu_limit,
                       std::chrono::seconds wall_limit = std::chrono::minutes(30))
      : PollingWatchdog([what = std::move(what), cpu_limit, wall_limit, clock = ThisThreadsCpuClock(),
                         wall_end = std::chrono::steady_clock::now() + wall_limit] {
          timespec used{};
          clock_gettime(clock, &used);
          if (used.tv_sec >= cpu_limit.count()) {
            return WatchdogReason(what, " did not finish within ", cpu_limit, " of CPU time");
          }
          if (std::chrono::steady_clock::now() >= wall_end) {
            return WatchdogReason(what, " did not finish within ", wall_limit, " of wall time");
          }
          return std::string();
        }) {}

 private:
  static clockid_t ThisThreadsCpuClock() {
    clockid_t clock{};
    pthread_getcpuclockid(pthread_self(), &clock);
    return clock;
  }
};

// A watchdog for work that shows its progress (requests an origin received, files
// written): it fails the run only when the progress count stays the same for
// stall_limit, so that a busy machine, which slows the work, does not fail it, while
// a hang still does.
class StallWatchdog : PollingWatchdog {
 public:
  StallWatchdog(std::string what, std::function<std::size_t()> progress,
                std::chrono::seconds stall_limit = std::chrono::seconds(120))
      : PollingWatchdog([what = std::move(what), progress = std::move(progress), stall_limit, last = std::size_t{0},
                         started = false, since = std::chrono::steady_clock::now()]() mutable {
          const std::size_t now = progress();
          if (!started || now != last) {
            started = true;
            last = now;
            since = std::chrono::steady_clock::now();
          } else if (std::chrono::steady_clock::now() - since >= stall_limit) {
            return WatchdogReason(what, " made no progress for ", stall_limit);
          }
          return std::string();
        }) {}
};

// Drives the completion timer faster than the window does (the rule counts ticks, not
// time) until the crawl completes; false after the time limit.
inline bool TickUntilComplete(crawler::CrawlJob& job, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (job.CompletionTick() == crawler::TickResult::Completed) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

inline bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// Waits for condition as long as progress keeps changing; false once it has stayed the
// same for stall_limit (the work stopped short of the condition).
inline bool WaitWhileProgressing(const std::function<bool()>& condition, const std::function<std::size_t()>& progress,
                                 std::chrono::seconds stall_limit = std::chrono::seconds(60)) {
  std::size_t last = progress();
  auto since = std::chrono::steady_clock::now();
  while (!condition()) {
    if (const std::size_t now = progress(); now != last) {
      last = now;
      since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - since >= stall_limit) {
      return condition();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Every regular file below root, as paths relative to root.
// The copy's files; its own index folder (.sitegrab) is no part of the site.
inline std::vector<std::string> FilesBelow(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    // Named by the text of the path alone: a file that goes while the tree is listed (a
    // running crawl's temporary files) cannot fail the listing.
    std::error_code ec;
    if (e.is_directory(ec)) continue;
    std::string relative = e.path().lexically_relative(root).string();
    if (relative.rfind(".sitegrab/", 0) != 0) out.push_back(std::move(relative));
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string ReadFile(const std::string& path) {
  std::string out;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

}  // namespace sg::test
