/*
 * Reads the site host from url.txt and keeps it with the served folder in a preview::SiteValues,
 * whose provider is handed to a new PreviewServer. Start reports each failure through the notifier
 * and returns false; on success, on_state hears Started. SetOffline changes the held site values
 * in place, so the server sees the switch without restarting, and Stop tears the server down and
 * reports Stopped.
 */
#include "previewapp/preview_app.h"

#include "base/fs.h"
#include "base/text.h"
#include "preview/site_scheme.h"

namespace sg::previewapp {

std::string MissingUrlTxtMessage() {
  return G("目录下的url.txt 不存在，内容是原被下载网站的域名。请补上后重试。\u3000");
}
std::string SocketFailedMessage() { return G("系统出问题,不能创建网络套接字!"); }
std::string BindFailedMessage(int port) {
  return G("无法绑定端口" + std::to_string(port) + "，网站调试程序可能已经在运行。");
}

PreviewApp::PreviewApp(Notifier& notifier) : notifier_(notifier) {}

PreviewApp::~PreviewApp() { Stop(); }

bool PreviewApp::Start(const PreviewAppOptions& options) {
  // A second Start first ends the running server, so on_state hears Stopped before Started.
  Stop();
  const std::string url_txt = options.working_folder.empty() ? "url.txt" : options.working_folder + "\\url.txt";
  // The file holds the site host and nothing else; a line end that an editor added is
  // not part of the host.
  std::string host;
  // Only trailing newlines, carriage returns, spaces and tabs are cut: "host\r\n" becomes "host",
  // while a file of blanks alone counts as missing.
  if (auto content = fs::ReadWhole(url_txt)) {
    host = *content;
    while (!host.empty() && (host.back() == '\n' || host.back() == '\r' || host.back() == ' ' || host.back() == '\t'))
      host.pop_back();
  }
  if (host.empty()) {
    notifier_.Show(MissingUrlTxtMessage(), {}, MsgIcon::None);  // a plain box
    return false;
  }
  site_host_ = host;
  folder_ = options.root;

  preview::PreviewSite site;
  site.store.site_host = site_host_;
  site.store.site_folder = folder_;
  site.store.indexed = true;  // fill-in writes only; serving never makes an index
  site.online_browse = !options.offline;
  // The scheme file is read from the working folder, the same place as url.txt, not from the
  // served root.
  site.https = preview::SiteFolderSaysHttps(options.working_folder);
  site_ = std::make_unique<preview::SiteValues>(std::move(site));

  preview::PreviewServerConfig config;
  config.profile = preview::PreviewProfile::Sitepreview();
  // The program fetches every missing file unless it serves offline; the site's switch
  // decides, so that the dialog can turn it while serving.
  config.profile.missing_file = preview::MissingFilePolicy::DownloadWhenOnline;
  config.bind_address = options.bind_address;
  config.port = options.port;
  config.site = site_->Provider();
  config.fetch = options.fetch;
  server_ = std::make_unique<preview::PreviewServer>(std::move(config));
  switch (server_->Start()) {
    case preview::StartResult::Started:
    // A server that says it is already running is treated as started.
    case preview::StartResult::AlreadyRunning:
      break;
    case preview::StartResult::SocketFailed:
      // The server is dropped before the box is shown, so Port reads 0 and Address reads empty
      // after a failed start.
      server_.reset();
      notifier_.Show(SocketFailedMessage(), {}, MsgIcon::Error);
      return false;
    case preview::StartResult::BindFailed:
    case preview::StartResult::ListenFailed:
      server_.reset();
      notifier_.Show(BindFailedMessage(options.port), {}, MsgIcon::Warning);
      return false;
  }
  if (on_state) on_state(ServiceState::Started);
  return true;
}

void PreviewApp::Stop() {
  if (!server_) return;
  server_->Stop();
  server_.reset();
  if (on_state) on_state(ServiceState::Stopped);
}

void PreviewApp::SetOffline(bool offline) {
  // Before the first Start there are no site values, so the call does nothing; after Stop the
  // values remain and still change.
  if (site_) site_->Update([offline](preview::PreviewSite& site) { site.online_browse = !offline; });
}

bool PreviewApp::Offline() const { return site_ && !site_->Get()->online_browse; }

int PreviewApp::Port() const { return server_ ? server_->BoundPort() : 0; }

std::string PreviewApp::Address() const { return server_ ? server_->BaseAddress() : std::string(); }
std::string PreviewApp::ListeningOn() const { return server_ ? server_->ListeningOn() : std::string(); }

}  // namespace sg::previewapp
