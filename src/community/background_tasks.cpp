#include "community/background_tasks.h"

namespace sg::community {

void BackgroundTasks::Run(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  // Finished threads are joined here, so a long run keeps only the running ones.
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  Task& task = tasks_.emplace_back();
  task.thread = std::thread([this, &task, job = std::move(job)] {
    job();
    std::lock_guard done_lock(mutex_);
    task.done = true;
  });
}

void BackgroundTasks::JoinAll() {
  std::list<Task> running;
  {
    std::lock_guard lock(mutex_);
    running.splice(running.end(), tasks_);
  }
  for (Task& t : running) t.thread.join();
}

}  // namespace sg::community
