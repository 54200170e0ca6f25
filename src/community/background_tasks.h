// Short jobs on threads of their own (a list page, a site report, a count query) that
// the owner waits for when it goes, so no job outlives the state it reports to.
#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace sg::community {

class BackgroundTasks {
 public:
  BackgroundTasks() = default;
  ~BackgroundTasks() { JoinAll(); }
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;

  void Run(std::function<void()> job);
  // Waits for every job started so far.
  void JoinAll();

 private:
  struct Task {
    std::thread thread;
    bool done = false;
  };
  std::mutex mutex_;
  std::list<Task> tasks_;
};

}  // namespace sg::community
