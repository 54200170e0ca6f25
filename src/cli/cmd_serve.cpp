// `sitegrab serve URL`: serves the stored copy of URL's site through the preview server
// until Ctrl-C or SIGTERM.
#include <cstdio>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/text.h"
#include "preview/site_scheme.h"
#include "cli/command.h"
#include "net/socket_server.h"
#include "shell/app_shell.h"
#include "shell/headless.h"
#include "shell/preview_control.h"
#include "shell/stop_signal.h"

namespace {

using namespace sg::shell;

struct Options {
  std::vector<std::string> urls;
  std::string save_folder;
  std::string listen = "127.0.0.1";
  int port = 4416;
  bool offline = false;
};

sg::OptionParser Parser(Options& o) {
  sg::OptionParser p("sitegrab serve", "URL",
                     "serve the stored copy of URL's site (default 127.0.0.1:4416)\n"
                     "until Ctrl-C; --offline never fetches missing files");
  p.Text("--save-folder", "DIR", &o.save_folder, "the copy lies below DIR (default: the saved setting, else the desktop)",
         "a folder")
      .Value("--port", "P", "the preview server's port (default 4416; 0: a free port)", "a port number",
             [&o](const std::string& v) { return ParsePort(v, o.port); })
      .Flag("--offline", &o.offline, "never fetch missing files from the live site")
      .Text("--listen", "ADDR", &o.listen, "the address the server listens on (default 127.0.0.1)", "an IPv4 address")
      .Arguments(&o.urls);
  return p;
}

int RunServe(int argc, char** argv) {
  Options o;
  sg::OptionParser parser = Parser(o);
  if (auto status = parser.ParseAndAnswer(argc, argv)) return *status;
  if (o.urls.empty()) return parser.Fail("a URL or host is needed");
  if (o.urls.size() > 1) return parser.Fail("only one URL");
  const std::string& url = o.urls.front();
  const std::string& save_folder = o.save_folder;
  const std::string& listen = o.listen;
  const int port = o.port;
  const bool offline = o.offline;
  StopSignal stop;  // before any thread starts
  sg::WinsockScope sockets;  // SIGPIPE ignored for the process
  sockets.Start();

  // No instance lock: serving a copy changes nothing system-wide, so it runs beside the
  // window or a capture (which hold the lock because they switch the system proxy).
  HeadlessEnvironment env(nullptr);  // the copy is served as stored: no lookup on the network
  sg::cli::WarnWhenReachable(listen);

  AppState state;
  state.network.listen_address = listen;
  state.network.preview_port = port;
  state.online_browse = !offline;
  state.SetSaveFolder(save_folder.empty() ? env.services->settings.SaveFolder(env.runner)
                                          : sg::Utf8ToGbk(save_folder));
  std::string box = sg::Utf8ToGbk(url);
  // A bare host is what this command expects; it gets its scheme without a question.
  if (!sg::StartsWith(box, "https://") && !sg::Contains(box, "http://")) box = "http://" + box;
  if (!PrepareSiteAddress(state, box, env.notifier, nullptr)) return 1;
  SiteValues site = state.Site();
  // A copy of an https site says so beside url.txt; its missing files come over https.
  if (!site.https && sg::preview::SiteFolderSaysHttps(site.folder)) {
    site.https = true;
    state.SetSite(site);
  }
  if (!sg::fs::IsDirectory(site.folder))
    std::fprintf(stderr, "sitegrab serve: no copy of %s in %s yet\n", sg::GbkToUtf8(site.host).c_str(),
                 sg::fs::NativePath(site.folder).c_str());

  PreviewControl preview(state, env.content_types.get(), &env.notifier);
  switch (preview.Open()) {
    case ListenStatus::Listening:
      break;
    case ListenStatus::CreateFailed:
      env.notifier.Show(sg::G("系统出问题,不能创建网络套接字!"), {}, sg::MsgIcon::Error);
      return 1;
    case ListenStatus::BindFailed:
      env.notifier.Show(sg::G("不能绑定") + std::to_string(port) + sg::G("端口"), {}, sg::MsgIcon::Warning);
      return 1;
  }
  std::printf("preview: %s\n", preview.BaseAddress().c_str());
  if (listen.rfind("127.", 0) != 0) std::printf("the preview server listens on %s\n", sg::cli::ShownAddress(listen).c_str());
  std::printf("site folder: %s (%s)\n", sg::fs::NativePath(site.folder).c_str(),
              offline ? "offline" : "missing files are fetched from the live site");
  std::fflush(stdout);
  while (stop.Wait(-1, false) == StopSignal::Event::Timeout) {
  }
  preview.Close();
  return 0;
}

sg::cli::RegisterCommand reg("serve", RunServe, [] {
  Options o;
  return Parser(o).Listing();
});

}  // namespace
