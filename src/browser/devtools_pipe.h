// One headless browser process driven over its debugging pipe: the browser reads
// commands on its fd 3 and writes answers and events on its fd 4, each message one JSON
// text ended by a NUL byte. Commands to a page carry the page's session id (one
// connection, flat sessions).
//
// Threads: Call may be made from any thread, many at once; one reader thread of our own
// takes every message off the pipe, hands answers to their waiting callers and events
// to the listener of their session (called on the reader thread, so a listener only
// notes what it saw and never calls back into the pipe). Close (or the destructor) ends
// the browser and joins the reader.
//
// The browser ends with us: it is started with the parent-death signal (so it must be
// started by a thread that lives as long as the browser is needed, the main thread of
// the command line), in our process group (a Ctrl-C at the terminal reaches it too),
// and it closes itself when its command pipe closes.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace sg::browser {

using Json = nlohmann::json;

// A field of a browser message, or the fallback when it is missing or of another type.
inline std::string TextOf(const Json& j, const char* key) {
  if (!j.is_object()) return {};
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
inline long NumberOf(const Json& j, const char* key) {
  if (!j.is_object()) return 0;
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? static_cast<long>(it->get<double>()) : 0;
}

struct BrowserLaunch {
  std::string program;       // the browser's executable: a path, or a name looked up on PATH
  std::string proxy;         // "127.0.0.1:PORT": every request goes through it (loopback too)
  std::vector<std::string> extra_args;
};

// The browser program: the given one when it names an executable file (or a name on
// PATH), else "chromium" or "chromium-browser" on PATH; empty when there is none.
std::string FindBrowser(const std::string& given);

class DevToolsPipe {
 public:
  using Listener = std::function<void(const std::string& method, const Json& params)>;

  DevToolsPipe() = default;
  ~DevToolsPipe();
  DevToolsPipe(const DevToolsPipe&) = delete;
  DevToolsPipe& operator=(const DevToolsPipe&) = delete;

  // Starts the browser with a new temporary profile; false with the reason in error.
  bool Start(const BrowserLaunch& launch, std::string& error);
  // Sends a command and waits for its answer. Nothing when the time ran out, the browser
  // is gone or the command failed (error then says why).
  std::optional<Json> Call(const std::string& method, const Json& params, const std::string& session,
                           std::chrono::milliseconds limit, std::string* error = nullptr);
  // Events of one session ("" the browser's own) go to listener until it is removed.
  void Listen(const std::string& session, Listener listener);
  void Forget(const std::string& session);
  bool Alive() const;
  pid_t Pid() const { return pid_; }
  // Ends the browser (the pipe closed, then a signal if it lingers), joins the reader
  // and removes the temporary profile. Idempotent.
  void Close();

 private:
  void ReadLoop();
  void Dispatch(const std::string& text);

  pid_t pid_ = -1;
  int to_browser_ = -1, from_browser_ = -1;
  std::string profile_;  // the temporary profile folder
  std::thread reader_;
  std::atomic<bool> closing_{false};

  mutable std::mutex mutex_;
  std::condition_variable answered_;
  bool gone_ = false;  // the pipe closed: no answer comes any more
  long next_id_ = 1;
  std::map<long, Json> answers_;       // answers not yet taken by their caller
  std::map<std::string, Listener> listeners_;
  std::mutex write_mutex_;
};

}  // namespace sg::browser
