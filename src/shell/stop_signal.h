// How the headless commands wait for their end: SIGINT or SIGTERM, or (for capture)
// the end of standard input. Block the signals before any thread starts, so that only
// this waiter takes them and no server thread is interrupted.
#pragma once

namespace sg::shell {

class StopSignal {
 public:
  enum class Event { Signal, InputEnded, Timeout };

  // Blocks SIGINT and SIGTERM for the calling thread (and every thread it starts later).
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Waits up to timeout_ms for a signal, or, with watch_input, for standard input to end
  // (whatever is typed is read and dropped).
  Event Wait(int timeout_ms, bool watch_input);

 private:
  int fd_ = -1;
  bool input_open_ = true;
};

}  // namespace sg::shell
