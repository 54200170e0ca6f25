/*
 * Runs the process's steps around its window: a single-instance gate that lets only the first copy
 * go on, start-up that opens the proxy and preview listeners and reads the save folder and last
 * address, a background thread for preparing the site address, and close steps that clear the
 * system proxy and the emulation value. PrepareInBackground and the destructor both join any
 * earlier prepare thread, so at most one runs at a time and none outlives the shell.
 */
#include "shell/app_shell.h"

#include "base/text.h"
#include "sysint/browser.h"

namespace sg::shell {

bool PassSingleInstanceGate(sysint::SingleInstance& instance, Notifier& notifier, std::function<void()> on_raise) {
  // A second copy notifies and asks the first copy to come forward, returning before Listen, so
  // only the first copy ever registers on_raise.
  if (instance.Acquire() == sysint::SingleInstance::Result::Second) {
    notifier.Show(G("澄岚整站下载器已经打开过了。"), {}, MsgIcon::None);
    instance.AskFirstToRaise();
    return false;
  }
  instance.Listen(std::move(on_raise));
  return true;
}

AppShell::~AppShell() { WaitForPrepare(); }

void AppShell::PrepareInBackground(std::string address_box, std::function<void(const std::string&)> on_box) {
  // Joining first matters: assigning a new std::thread over one still joinable would call
  // std::terminate.
  WaitForPrepare();
  prepare_thread_ = std::thread([this, box = std::move(address_box), on_box = std::move(on_box)]() mutable {
    // Runs on the new thread and shares state_ and services_ with the window thread; box is the
    // thread's own copy, and on_box is called on this thread too.
    PrepareSiteAddress(state_, box, services_.notifier, services_.resolve);
    if (on_box) on_box(box);
  });
}

void AppShell::WaitForPrepare() {
  if (prepare_thread_.joinable()) prepare_thread_.join();
}

void AppShell::Enter() { sysint::SetBrowserEmulation(services_.registry, services_.program_file_name); }

bool AppShell::OpenListener(ServerControl& server) {
  // A status outside these three cases falls through to false with no notice shown.
  switch (server.Open()) {
    case ListenStatus::Listening:
      return true;
    case ListenStatus::CreateFailed:
      services_.notifier.Show(G("系统出问题,不能创建网络套接字!"), {}, MsgIcon::Error);
      return false;
    case ListenStatus::BindFailed:
      services_.notifier.Show(G("不能绑定") + std::to_string(server.Port()) + G("端口"), {}, MsgIcon::Warning);
      return false;
  }
  return false;
}

void AppShell::Start(std::string& address_box) {
  state_.path_limits = PathLimits{220, 188};
  state_.process_page_parameters = true;
  state_.online_browse = true;
  // Results are ignored: a failed listener is reported inside OpenListener and start-up goes on.
  OpenListener(proxy_);
  OpenListener(preview_);
  // A proxy setting left behind by a run that ended without clearing it.
  services_.SetSystemProxy("");
  state_.SetSaveFolder(services_.settings.SaveFolder(services_.runner));
  address_box = services_.settings.LastAddress(address_box);
  state_.download_list_page = 0;
}

void AppShell::CloseRequested() {
  services_.SetSystemProxy("");
  sysint::RemoveBrowserEmulation(services_.registry, services_.program_file_name);
  if (donation_page.empty()) return;
  MsgAnswer answer = services_.notifier.Show(
      G("哪怕捐助一元，也发至内心的感谢您。澄岚整站下载的未来离不开你。\r\n\r\n你是否需要捐助？"), G("捐助"),
      MsgIcon::Question, MsgButtons::YesNo);
  if (answer == MsgAnswer::Yes) services_.OpenInBrowser(donation_page);
}

void AppShell::Destroyed() {
  // The same clearing as in CloseRequested is repeated here, so these steps also run when the
  // window is destroyed without a close request.
  services_.SetSystemProxy("");
  sysint::RemoveBrowserEmulation(services_.registry, services_.program_file_name);
  // Nothing was placed beside the program (the decoder is linked in), so nothing is deleted.
  if (chat_leave) chat_leave();
}

}  // namespace sg::shell
