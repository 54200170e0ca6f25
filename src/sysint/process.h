// Starting other programs. Always with an argument vector (posix_spawnp), never
// through a shell, so no text that came from outside can become a command.
#pragma once

#include <string>
#include <vector>

namespace sg::sysint {

struct CommandResult {
  int exit_code = -1;  // -1: could not be started, was killed or timed out
  std::string output;  // what it wrote to stdout (at most 1 MiB)
};

// Runs a program and waits for it; injectable so that tests never touch the desktop.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  virtual CommandResult Run(const std::vector<std::string>& argv) = 0;
};

// The real one: stdin from /dev/null, stdout captured, stderr discarded; a program that
// has not ended after timeout_seconds is killed.
class SpawnRunner : public CommandRunner {
 public:
  explicit SpawnRunner(int timeout_seconds = 10) : timeout_seconds_(timeout_seconds) {}
  CommandResult Run(const std::vector<std::string>& argv) override;

 private:
  int timeout_seconds_;
};

// Starts a program and does not wait for it (stdin from /dev/null; none of our open
// files or sockets is handed down). False when it could not be started. Children that
// have ended are reaped at the next call.
bool SpawnDetached(const std::vector<std::string>& argv);
// The same start, without the reaping: the caller waits for the child itself. Its
// process id, or -1 when it could not be started.
int StartDetached(const std::vector<std::string>& argv);

// True when name (without '/') is an executable file in $PATH.
bool InPath(const std::string& name);

}  // namespace sg::sysint
