// `sitegrab capture-proxy`: the capture proxy without the window, until Ctrl-C. Every
// complete 200 response that passes through it is stored under SAVE/SITE.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/fd_limit.h"
#include "base/fs.h"
#include "base/notifier.h"
#include "base/report.h"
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

// Set only by OnSignal and polled by the main loop; sig_atomic_t is what a handler may write.
volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

// The proxy's own settings go straight into config through the parser callbacks; the rest describe
// where and what to store.
struct Options {
  sg::CaptureProxyConfig config;
  std::string save_folder, site;
  bool only_this_domain = false, gzip = false, https = false, verbose = false;
  std::string upstream_ca;
};

// Number options are checked against their ranges by the parser, for example --tunnel-idle from 1
// to 86400 seconds.
sg::OptionParser Parser(Options& o) {
  sg::OptionParser p("sitegrab capture-proxy", "",
                     "run the capture proxy until Ctrl-C, storing every complete response of\n"
                     "the site below the save folder (--https: record HTTPS too, as with capture --https)");
  p.Text("--save-folder", "DIR", &o.save_folder, "store below DIR/HOST (needed)", "a folder")
      .Text("--site", "HOST", &o.site, "the site's host, as the address names it (needed)", "a host name")
      .Value("--port", "N", "the port to listen on (default 8888; 0: a free port)", "a number from 0 to 65535",
             [&o](const std::string& v) { return sg::shell::ParsePort(v, o.config.port); })
      .TextMayBeEmpty("--bind", "ADDR", &o.config.bind_address, "the address to listen on (default 127.0.0.1)")
      .Flag("--only-this-domain", &o.only_this_domain, "store only responses of the site's own domain")
      .Flag("--gzip", &o.gzip, "decode gzip bodies before storing")
      .Flag("--https", &o.https, "record HTTPS sites too, with certificates of the local authority")
      .Text("--upstream-ca", "FILE", &o.upstream_ca, "trust the certificates in FILE for origins, beside the system's",
            "a file")
      .Value("--tunnel-ports", "LIST", "ports besides 443 that HTTPS may reach (\"8443,9443\")", "ports",
             [&o](const std::string& v) { return sg::shell::ParsePortList(v, o.config.tunnel_ports); })
      .Number("--tunnel-idle", "SECONDS", &o.config.tunnel_idle_timeout, 1, 86400,
              "end a tunnel when neither side sent anything for this long (default 120)", "a number of seconds")
      .Number("--tunnels-per-client", "N", &o.config.max_tunnels_per_client, 1, 1000000,
              "tunnels one client address may hold open (default 256)", "a number")
      .Number("--leaf-cache", "N", &o.config.leaf_cache_names, 1, 10000000,
              "with --https: keep the certificates of this many host names (default 1000)", "a number")
      .Flag("-v, --verbose", &o.verbose, "say more about what the proxy runs with");
  return p;
}

int Run(int argc, char** argv) {
  Options o;
  sg::OptionParser parser = Parser(o);
  if (auto status = parser.ParseAndAnswer(argc, argv)) return *status;
  sg::CaptureProxyConfig& config = o.config;
  std::string& save_folder = o.save_folder;
  std::string& site = o.site;
  const bool only_this_domain = o.only_this_domain, gzip = o.gzip, https = o.https;
  const std::string& upstream_ca = o.upstream_ca;
  // The emptiness check comes before any normalisation, so a folder given as "/" still counts as
  // given.
  if (save_folder.empty() || site.empty()) return parser.Fail("--save-folder and --site are needed");
  site = sg::WithoutDefaultPort(site);  // the host with its port unless that is 80, as the proxy names it
  while (save_folder.size() > 1 && (save_folder.back() == '/' || save_folder.back() == '\\')) save_folder.pop_back();

  // HTTPS is prepared before any socket work, so a missing authority or unreadable --upstream-ca
  // ends the run before anything listens.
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
  sg::CaptureSnapshot snapshot;
  snapshot.store.site_host = site;
  // The site's files go into the folder SiteFolderFor derives from the save folder and the
  // normalised host.
  snapshot.store.site_folder = sg::SiteFolderFor(save_folder, site);
  snapshot.store.indexed = true;
  // No message box here: a failed write is reported on stderr with the path as the system
  // writes it ("cannot write /tmp/save/site/a.html: ..."), not in the store's own form.
  snapshot.store.notifier = nullptr;
  snapshot.site_domain = sg::SiteDomainOf(site);
  snapshot.only_this_domain = only_this_domain;
  snapshot.gzip_decoding = gzip;

  // Only with --verbose is the descriptor limit raised and described, and the report detail is
  // raised only when reports go to the stderr sink.
  if (o.verbose) {
    if (auto* sink = dynamic_cast<sg::StderrReportSink*>(&sg::CurrentReportSink()))
      sink->SetMostDetailed(sg::ReportLevel::Info);
    sg::ReportInfo(sg::DescribeDescriptorLimit(sg::RaiseDescriptorLimit()));
  }
  sg::cli::WarnWhenReachable(config.bind_address);
  // The callback captures snapshot by reference and returns a copy on each call, so snapshot must
  // outlive the proxy; it is declared first.
  sg::CaptureProxy proxy(config, [&snapshot] { return snapshot; });
  if (!proxy.Start()) {
    // Port 8888 gets a fixed message of the program's own, and any other port gets the address and
    // port spelled out; both are followed by the proxy's error number.
    std::string text = config.port == 8888 ? sg::GbkToUtf8(sg::G("不能绑定8888端口"))
                                           : "cannot listen on " + config.bind_address + ":" + std::to_string(config.port);
    std::fprintf(stderr, "%s (error %d)\n", text.c_str(), proxy.LastError());
    return 1;
  }
  // The handlers are installed only after the proxy listens, so a signal before that ends the
  // process in the default way; sa_flags is zero.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  std::printf("capture proxy listening on %s port %d, storing into %s\n", sg::cli::ShownAddress(config.bind_address).c_str(), proxy.Port(),
              sg::fs::NativePath(snapshot.store.site_folder).c_str());
  std::fflush(stdout);
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The counter is read only after Stop, so the printed count includes the exchanges that were
  // still running.
  proxy.Stop();
  std::printf("requests forwarded: %u\n", proxy.Counter());
  // The socket scope is ended explicitly, after the proxy has stopped and its count has been
  // printed.
  sockets.End();
  return 0;
}

// As with capture, the listing is built from a fresh Options and shows the defaults.
sg::cli::RegisterCommand reg("capture-proxy", Run, [] {
  Options o;
  return Parser(o).Listing();
});

}  // namespace
