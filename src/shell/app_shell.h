// The life of the sitegrab process around its window: the single-instance gate, the
// start-up steps (listeners, proxy cleared, settings read), and what closing runs.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "shell/app_state.h"
#include "shell/server_control.h"
#include "shell/services.h"
#include "sysint/single_instance.h"

namespace sg::shell {

// Takes the instance lock. A second copy shows "澄岚整站下载器已经打开过了。", asks the
// first copy to come forward and gets false: it must end (exit status 0) before any
// listener or file is touched. The first copy answers later requests by calling
// on_raise on the channel's thread.
bool PassSingleInstanceGate(sysint::SingleInstance& instance, Notifier& notifier, std::function<void()> on_raise);

class AppShell {
 public:
  AppShell(AppState& state, ShellServices& services, ServerControl& proxy, ServerControl& preview)
      : state_(state), services_(services), proxy_(proxy), preview_(preview) {}
  ~AppShell();

  // Program entry, before the window: the browser-emulation value.
  void Enter();
  // The window's creation steps after the gate: both listeners (a failure is reported
  // and start-up goes on), the system proxy cleared, SaveFolder and the address box
  // read from the settings. address_box holds the box's template text on entry.
  void Start(std::string& address_box);
  // Opens one listener and reports a failure; used at start-up and when a capture
  // start finds the proxy closed.
  bool OpenListener(ServerControl& server);

  // PrepareSiteAddress on a thread of its own, as the window starts it after start-up;
  // on_box gets the (possibly rewritten) address box text on that thread. A call while
  // an earlier one runs waits for it first.
  void PrepareInBackground(std::string address_box, std::function<void(const std::string&)> on_box);
  void WaitForPrepare();

  // Close requested: the proxy cleared, the emulation value removed, the donation
  // question (only when a donation page is configured).
  void CloseRequested();
  // Destroyed: proxy cleared, emulation value removed, the chat's leave notice.
  void Destroyed();

  std::function<void()> chat_leave;  // set once a chat exists
  std::string donation_page;         // empty: no question is asked

 private:
  AppState& state_;
  ShellServices& services_;
  ServerControl& proxy_;
  ServerControl& preview_;
  std::thread prepare_thread_;
};

}  // namespace sg::shell
