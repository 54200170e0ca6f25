// Capture mode: "现在开始" (StartCapture), the check five seconds later, and
// "完成下载" (FinishCapture). The window (or the command line) is told what to show
// through CaptureView; every step is here.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "shell/app_shell.h"
#include "shell/app_state.h"
#include "shell/server_control.h"
#include "shell/services.h"

namespace sg::shell {

// What the window shows. Every call may come from the start thread; the window hands
// it to its own thread. All default to doing nothing (the headless program).
class CaptureView {
 public:
  virtual ~CaptureView() = default;
  virtual void HideChatPanel() {}
  virtual void SetStartCaption(const std::string& /*gbk*/) {}
  virtual void SetStartEnabled(bool) {}
  virtual void SetFinishEnabled(bool) {}
  virtual void SetAddressBox(const std::string& /*gbk*/) {}
  // Shows the capture panel (with its close button) on page 0 "浏览下载" or 1 "测试下载网页".
  virtual void ShowCapturePanel(int /*page*/) {}
  virtual void SelectCapturePage(int /*page*/) {}
  virtual void ProcessPendingEvents() {}
  virtual void SetTopMost(bool) {}
  virtual void ClearCounterLabel() {}
  // The capture panel's proxy hint: the note that the browser's proxy was not set and
  // must be set by hand; empty text puts the usual hint back.
  virtual void ShowProxyNote(const std::string& /*gbk*/) {}
  // The check timer: CheckTick is to run once, this many milliseconds from now.
  virtual void StartCheckTimer(int /*milliseconds*/) {}
  virtual void Dock() {}     // minimised into the docked form
  virtual void Restore() {}  // "还原窗口": out of the docked form
};

struct CaptureInputs {
  bool only_this_domain = false;         // "仅下载本域名"
  bool process_page_parameters = true;   // "处理网页参数"
  bool gzip = false;                     // "开启GZIP"
  bool record_https = false;             // "捕获HTTPS"
  std::string address_box;               // GBK
  bool chat_panel_shown = false;
  bool capture_panel_shown = false;
};

enum class CaptureState { Idle, Starting, Capturing, Finished };

struct CaptureOptions {
  bool set_system_proxy = true;  // --no-system-proxy turns it off
  bool open_browser = true;      // --no-browser turns it off
  // The sitepreview program copied into the site folder (SitepreviewProgram); empty: none
  // was found, which the first start says in a box.
  std::string sitepreview_program;
  std::function<void(const SiteValues&)> report_site;  // the site report, when there is one
  // Why the desktop proxy just set does not reach the browser (GBK; see
  // DesktopProxyProblem); empty function or text: it does.
  std::function<std::string()> desktop_proxy_problem;
  // Makes what HTTPS recording needs (the local authority on first use): null with a
  // reason in error. Empty: this program cannot record HTTPS.
  std::function<std::shared_ptr<const HttpsRecording>(std::string& error)> prepare_https;
  // Makes the proxy's archive follow the settings ("warc") at every start: false with a
  // reason (UTF-8) in error stops the start. Empty: no archive.
  std::function<bool(std::string& error)> follow_archive;
};

class CaptureController {
 public:
  CaptureController(AppState& state, ShellServices& services, AppShell& shell, ServerControl& proxy,
                    CaptureView& view, CaptureOptions options = {});
  ~CaptureController();  // waits for a start that is still running

  // "现在开始" on the window's thread: the flag, the chat panel, then the rest on a
  // thread of its own.
  void StartCapture(const CaptureInputs& inputs);
  // The start thread's work, synchronously (the command line and tests call it
  // directly). True when the capture runs.
  bool RunStart(CaptureInputs inputs);
  // Waits until a start thread has finished.
  void WaitForStart();
  // The check timer's tick: the message when no request came through since the start.
  void CheckTick();
  // "完成下载": system proxy cleared, the proxy listener closed.
  void FinishCapture();
  // The capture panel's "X": like finishing, then the panel goes away.
  void CloseCapturePanel();

  CaptureState State() const { return state_value_.load(); }
  std::string StartCaption() const;
  static std::string CheckMessage(int proxy_port);

 private:
  void SetCaption(const std::string& gbk);
  // A start that ends before the capture runs: the start button reads "现在开始" again
  // and can be pressed. Returns false, the start's result.
  bool EndStart();
  // "捕获HTTPS" at a start: recording prepared (once) or switched off; a recording that
  // cannot be had is said in a box, and the capture goes on without it.
  void SwitchHttps(bool on);

  AppState& state_;
  ShellServices& services_;
  AppShell& shell_;
  ServerControl& proxy_;
  CaptureView& view_;
  CaptureOptions options_;
  std::atomic<CaptureState> state_value_{CaptureState::Idle};
  std::atomic<std::uint32_t> counter_at_start_{0};
  mutable std::mutex mutex_;
  std::string caption_;
  std::thread start_thread_;
  bool told_missing_program_ = false;  // the start thread's own
};

}  // namespace sg::shell
