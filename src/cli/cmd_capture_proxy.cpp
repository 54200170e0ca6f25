// `sitegrab capture-proxy`: the capture proxy without the window, until Ctrl-C. Every
// complete 200 response that passes through it is stored under SAVE/SITE.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/fs.h"
#include "base/notifier.h"
#include "base/text.h"
#include "cli/command.h"
#include "capture/capture_proxy.h"
#include "net/socket_server.h"
#include "shell/headless.h"
#include "shell/local_ca_setup.h"
#include "capture/tls_bridge.h"
#include "store/domain.h"
#include "store/store_context.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

int Usage(const char* problem) {
  std::fprintf(stderr,
               "sitegrab capture-proxy: %s\nusage: sitegrab capture-proxy --save-folder DIR --site HOST [--port N] "
               "[--bind ADDR] [--only-this-domain] [--gzip]\n"
               "       [--https] [--upstream-ca FILE] [--tunnel-ports LIST]\n",
               problem);
  return 2;
}

int Run(int argc, char** argv) {
  sg::CaptureProxyConfig config;
  std::string save_folder, site;
  bool only_this_domain = false, gzip = false, https = false;
  std::string upstream_ca;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--port") {
      if (!value(v) || !sg::shell::ParsePort(v, config.port)) return Usage("--port needs a number from 0 to 65535");
    } else if (arg == "--bind") {
      if (!value(config.bind_address)) return Usage("--bind needs a dotted IPv4 address");
    } else if (arg == "--save-folder") {
      if (!value(save_folder) || save_folder.empty()) return Usage("--save-folder needs a folder");
    } else if (arg == "--site") {
      if (!value(site) || site.empty()) return Usage("--site needs a host name");
    } else if (arg == "--only-this-domain") {
      only_this_domain = true;
    } else if (arg == "--gzip") {
      gzip = true;
    } else if (arg == "--https") {
      https = true;
    } else if (arg == "--upstream-ca") {
      if (!value(upstream_ca) || upstream_ca.empty()) return Usage("--upstream-ca needs a file");
    } else if (arg == "--tunnel-ports") {
      if (!value(v) || !sg::shell::ParsePortList(v, config.tunnel_ports)) return Usage("--tunnel-ports needs ports");
    } else {
      return Usage(("unknown option " + arg).c_str());
    }
  }
  if (save_folder.empty() || site.empty()) return Usage("--save-folder and --site are needed");
  site = sg::WithoutDefaultPort(site);  // the host with its port unless that is 80, as the proxy names it
  while (save_folder.size() > 1 && (save_folder.back() == '/' || save_folder.back() == '\\')) save_folder.pop_back();

  if (https) {
    std::string error;
    config.https = sg::shell::PrepareHttpsRecording(upstream_ca, error);
    if (!config.https) {
      std::fprintf(stderr, "cannot record HTTPS: %s\n", error.c_str());
      return 1;
    }
  }
  sg::WinsockScope sockets;
  sockets.Start();
  sg::HeadlessNotifier notifier;
  sg::CaptureSnapshot snapshot;
  snapshot.store.site_host = site;
  snapshot.store.site_folder = sg::SiteFolderFor(save_folder, site);
  snapshot.store.notifier = &notifier;
  snapshot.site_domain = sg::SiteDomainOf(site);
  snapshot.only_this_domain = only_this_domain;
  snapshot.gzip_decoding = gzip;

  sg::cli::WarnWhenReachable(config.bind_address);
  sg::CaptureProxy proxy(config, [&snapshot] { return snapshot; });
  if (!proxy.Start()) {
    std::string text = config.port == 8888 ? sg::GbkToUtf8(sg::G("不能绑定8888端口"))
                                           : "cannot listen on " + config.bind_address + ":" + std::to_string(config.port);
    std::fprintf(stderr, "%s (error %d)\n", text.c_str(), proxy.LastError());
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  std::printf("capture proxy listening on %s port %d, storing into %s\n", sg::cli::ShownAddress(config.bind_address).c_str(), proxy.Port(),
              sg::fs::NativePath(snapshot.store.site_folder).c_str());
  std::fflush(stdout);
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  proxy.Stop();
  std::printf("requests forwarded: %u\n", proxy.Counter());
  sockets.End();
  return 0;
}

sg::cli::RegisterCommand reg("capture-proxy", Run,
                             "  capture-proxy --save-folder DIR --site HOST [--port N] [--bind ADDR]\n"
                             "          [--https] [--upstream-ca FILE] [--tunnel-ports LIST]\n"
                             "                       run the capture proxy until Ctrl-C (--https: record\n"
                             "                       HTTPS too, as with capture --https)\n");

}  // namespace
