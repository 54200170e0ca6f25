// A listening server as the start-up and capture controllers see it: open, close, and
// whether it listens. The capture proxy and the preview server each sit behind one.
#pragma once

namespace sg::shell {

enum class ListenStatus { Listening, CreateFailed, BindFailed };

class ServerControl {
 public:
  virtual ~ServerControl() = default;
  // Creates, binds and listens on the configured address and port, then starts
  // accepting. Opening a server that listens already answers Listening.
  virtual ListenStatus Open() = 0;
  // Closes the listener; the waiting acceptor ends. Idempotent.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // The port asked for (before Open) or bound (after).
  virtual int Port() const = 0;
};

}  // namespace sg::shell
