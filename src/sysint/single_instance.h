// One running copy of the program per user. The first copy holds an exclusive lock on
// a file named after the instance name for its whole life and listens on a local
// socket beside it; a later copy finds the lock taken and asks the first, through that
// socket, to bring its window to the front.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace sg::sysint {

class SingleInstance {
 public:
  enum class Result { First, Second };

  // folder empty: RuntimeFolder().
  explicit SingleInstance(std::string name = "CHENGLAN", std::string folder = {});
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the lock. A folder where no lock can be made counts as First (with a warning
  // reported): the program then runs unguarded rather than not at all.
  Result Acquire();
  // First copy: answers "raise" requests on the local channel by calling on_raise on
  // the channel's thread. Only connections of the same user are heard.
  bool Listen(std::function<void()> on_raise);
  // Second copy: asks the first to come forward. False when nobody answers.
  bool AskFirstToRaise();

  std::string LockPath() const { return folder_ + "/" + name_ + ".lock"; }
  std::string ChannelPath() const { return folder_ + "/" + name_ + ".sock"; }

 private:
  void Serve();

  std::string name_;
  std::string folder_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::function<void()> on_raise_;
  std::thread thread_;
};

}  // namespace sg::sysint
