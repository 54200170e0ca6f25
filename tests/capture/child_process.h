// Starting a real program for a test (a web server, curl, a browser) with an argument
// vector, never through a shell, and ending it when the test ends.
#pragma once

#include <string>
#include <vector>

namespace sg::test {

class ChildProcess {
 public:
  // stdout_path / stderr_path: files that take the program's output (empty: /dev/null).
  ChildProcess(const std::vector<std::string>& argv, const std::string& stdout_path = {},
               const std::string& stderr_path = {});
  ~ChildProcess();  // SIGTERM, then SIGKILL after 5 s, and waits
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  // Waits for the program to end; its exit status, or -1 after timeout_seconds (the
  // program is then killed).
  int Wait(int timeout_seconds);

 private:
  int pid_ = -1;
  bool reaped_ = false;
};

// Runs a program to its end; its exit status (-1 when it could not start or timed out).
int RunProgram(const std::vector<std::string>& argv, int timeout_seconds, const std::string& stdout_path = {},
               const std::string& stderr_path = {});

// The full path of a program found on PATH, empty when there is none.
std::string FindProgram(const std::string& name);

// A port that was free a moment ago on 127.0.0.1.
int FreePort();

// Waits until something accepts connections on 127.0.0.1:port.
bool WaitForListener(int port, int timeout_seconds);

}  // namespace sg::test
