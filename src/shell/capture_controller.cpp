#include "shell/capture_controller.h"

#include "base/fs.h"
#include "base/fs_files.h"
#include "base/report.h"
#include "base/text.h"
#include "net/request_target.h"
#include "preview/site_scheme.h"
#include "shell/desktop_proxy_check.h"
#include "shell/site_serving.h"

namespace sg::shell {

namespace {

// The number of the support group that the check message ends with; empty: the
// message has no line for it.
constexpr const char* kSupportGroup = "";

}  // namespace

CaptureController::CaptureController(AppState& state, ShellServices& services, AppShell& shell,
                                     ServerControl& proxy, CaptureView& view, CaptureOptions options)
    : state_(state), services_(services), shell_(shell), proxy_(proxy), view_(view), options_(std::move(options)) {
  caption_ = G("现在开始");
}

CaptureController::~CaptureController() { WaitForStart(); }

void CaptureController::SetCaption(const std::string& gbk) {
  {
    std::lock_guard lock(mutex_);
    caption_ = gbk;
  }
  view_.SetStartCaption(gbk);
}

std::string CaptureController::StartCaption() const {
  std::lock_guard lock(mutex_);
  return caption_;
}

std::string CaptureController::CheckMessage(int proxy_port) {
  std::string text = G(
      "没有检测到有页面文件在下载！ 可能是以下问题造成！\r\n\r\n1. 您的IE设置代理失败(可能是杀毒软件阻止了),"
      "手动设一下即可！\r\n2. 如果没有打开浏览器窗口请手动打开。\r\n3. 非IE浏览器请设置一下浏览器的HTTP代理127.0.0.1 "
      "端口为8888 ");
  // Without a support group the last line would end in nothing; it is left out.
  if (*kSupportGroup) text += G("\r\n\r\n如还有问题请加QQ群:") + kSupportGroup;
  // The port the proxy really listens on, when it is not the usual one.
  if (proxy_port != 8888) ReplaceFirst(text, "8888", std::to_string(proxy_port));
  return text;
}

void CaptureController::StartCapture(const CaptureInputs& inputs) {
  state_.only_this_domain = inputs.only_this_domain;
  if (inputs.chat_panel_shown) view_.HideChatPanel();
  WaitForStart();
  start_thread_ = std::thread([this, inputs] { RunStart(inputs); });
}

void CaptureController::WaitForStart() {
  if (start_thread_.joinable() && start_thread_.get_id() != std::this_thread::get_id()) start_thread_.join();
}

bool CaptureController::RunStart(CaptureInputs inputs) {
  state_.only_this_domain = inputs.only_this_domain;
  state_.process_page_parameters = inputs.process_page_parameters;
  if (inputs.capture_panel_shown) return false;
  // The decoder is linked into the program: no library file is written for it.
  state_.gzip_decoding = inputs.gzip;
  state_value_ = CaptureState::Starting;
  SetCaption(G("正在准备.."));
  services_.settings.WriteLastAddress(inputs.address_box);
  // A refused address has been said in a box; it starts nothing, and the previous
  // site stays the current one.
  if (!PrepareSiteAddress(state_, inputs.address_box, services_.notifier, services_.resolve)) return EndStart();
  view_.SetAddressBox(inputs.address_box);
  SiteValues site = state_.Site();
  SwitchHttps(inputs.record_https);
  bool proxy_set = false;
  // A site folder that takes no file (a full disk, no permission) would fail every page
  // of the capture: the start stops here and says why.
  auto cannot_write = [&](const std::string& path) {
    fs::ReportWriteFailure(path);
    const std::string reason = fs::LastSysError().text;
    if (proxy_set) services_.SetSystemProxy("");
    services_.notifier.Show(G("无法写入 ") + path + "\n" + reason, {}, MsgIcon::Error);
    return EndStart();
  };
  if (!fs::MakeDirs(site.folder)) return cannot_write(site.folder);
  if (options_.follow_archive) {
    std::string error;
    if (!options_.follow_archive(error)) {
      services_.notifier.Show(G("无法写入存档：") + Utf8ToGbk(error), {}, MsgIcon::Error);
      return EndStart();
    }
  }
  // A finish closed the proxy listener; the system proxy must not point at a port on
  // which nothing listens, so a later start opens it again first.
  if (!proxy_.IsOpen() && !shell_.OpenListener(proxy_)) return EndStart();
  if (options_.set_system_proxy && !services_.SetSystemProxy("127.0.0.1:" + std::to_string(proxy_.Port())))
    return EndStart();
  proxy_set = options_.set_system_proxy;
  if (proxy_set) {
    const std::string problem = options_.desktop_proxy_problem ? options_.desktop_proxy_problem() : std::string();
    view_.ShowProxyNote(ProxyByHandNote(problem));
  }
  // The browser's cache belongs to the browser the user runs; this program keeps none.
  const ServingFilesResult serving =
      PlaceServingFiles(site.folder, site.host, site.https, options_.sitepreview_program);
  if (!serving.Ok()) return cannot_write(serving.failed);
  // Said once per run: the copy is still made, it only cannot serve itself.
  if (serving.program_missing && !told_missing_program_) {
    told_missing_program_ = true;
    services_.notifier.Show(MissingSitepreviewText(), {}, MsgIcon::Warning);
  }
  view_.ShowCapturePanel(0);

  view_.SetFinishEnabled(false);
  SetCaption(G("正在清理临时文件"));
  view_.SetStartEnabled(false);
  view_.ProcessPendingEvents();
  // SiteFolder's colons were replaced when it was made; the folder is made again.
  fs::MakeDirs(site.folder);
  fs::RemoveLeftoverTemporaries(site.folder);  // the half-written files of a run that was killed
  if (options_.report_site) options_.report_site(site);
  // The browser is given the address as its own address bar would send it: ASCII.
  if (options_.open_browser) services_.OpenInBrowser(WireAddressOfTyped(inputs.address_box));
  view_.SetTopMost(true);
  view_.SetFinishEnabled(true);

  view_.ClearCounterLabel();
  counter_at_start_ = state_.capture_counter.load();
  state_value_ = CaptureState::Capturing;
  view_.StartCheckTimer(5000);
  view_.Dock();
  view_.SetTopMost(true);
  return true;
}

bool CaptureController::EndStart() {
  state_value_ = CaptureState::Idle;
  SetCaption(G("现在开始"));
  view_.SetStartEnabled(true);
  return false;
}

void CaptureController::SwitchHttps(bool on) {
  // The proxy may have run since the program started: its next CONNECT reads the choice
  // made here. A recording made at an earlier start is used again.
  if (!on) {
    state_.SetHttps(nullptr);
    return;
  }
  if (state_.Https()) return;
  std::string error;
  std::shared_ptr<const HttpsRecording> https = options_.prepare_https ? options_.prepare_https(error) : nullptr;
  if (!https) {
    if (error.empty()) error = "this program was built without HTTPS recording";
    // The capture goes on: HTTPS passes through untouched, as without the box.
    ReportWarning("cannot record HTTPS: " + Utf8ToGbk(error));
    services_.notifier.Show(G("无法捕获HTTPS：") + Utf8ToGbk(error) + G("\n\n下载照常进行，HTTPS网页只转发，不保存。"), {},
                            MsgIcon::Warning);
  }
  state_.SetHttps(std::move(https));
}

void CaptureController::CheckTick() {
  if (state_.capture_counter.load() != counter_at_start_) return;
  view_.SetTopMost(true);
  view_.Restore();
  view_.SetTopMost(false);
  services_.notifier.Show(CheckMessage(proxy_.Port()), {}, MsgIcon::Question);
}

void CaptureController::FinishCapture() {
  services_.SetSystemProxy("");
  proxy_.Close();
  view_.SelectCapturePage(1);
  SetCaption(G("现在开始"));  // ready for the next site
  view_.SetStartEnabled(true);
  state_value_ = CaptureState::Finished;
}

void CaptureController::CloseCapturePanel() {
  FinishCapture();
  state_value_ = CaptureState::Idle;
}

}  // namespace sg::shell
