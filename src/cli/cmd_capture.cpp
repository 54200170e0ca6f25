// `sitegrab capture URL`: capture mode without the window. The proxy and the preview
// server listen, the site folder gets url.txt and sitepreview, the system proxy points
// at the proxy and the browser opens on the address; every complete page the browser
// loads through the proxy is stored. Ctrl-C, SIGTERM or the end of standard input
// finishes the capture (the system proxy is cleared) and ends the program.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/text.h"
#include "cli/command.h"
#include "net/socket_server.h"
#include "shell/app_shell.h"
#include "shell/capture_control.h"
#include "shell/capture_controller.h"
#include "shell/headless.h"
#include "shell/local_ca_setup.h"
#include "shell/settings.h"
#include "shell/preview_control.h"
#include "shell/stop_signal.h"
#include "capture/tls_bridge.h"
#include "sysint/single_instance.h"

namespace {

using namespace sg::shell;

struct Options {
  std::string url;
  std::string save_folder;
  bool gzip = false;
  bool only_this_domain = false;
  bool page_params = true;
  bool system_proxy = true;
  bool browser = true;
  std::string listen = "127.0.0.1";
  int proxy_port = 8888;
  int preview_port = 4416;
  bool https = false;
  std::string upstream_ca;
  std::string tunnel_ports;
  bool tunnel_ports_given = false;
};

int Usage(const std::string& problem) {
  std::fprintf(stderr,
               "sitegrab capture: %s\nusage: sitegrab capture URL [--save-folder DIR] [--gzip] [--only-this-domain] "
               "[--no-page-params]\n       [--no-system-proxy] [--no-browser] [--listen ADDR] [--proxy-port P] "
               "[--preview-port P]\n       [--https] [--upstream-ca FILE] [--tunnel-ports LIST]\n",
               problem.c_str());
  return 2;
}

int Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--gzip") o.gzip = true;
    else if (arg == "--only-this-domain") o.only_this_domain = true;
    else if (arg == "--no-page-params") o.page_params = false;
    else if (arg == "--no-system-proxy") o.system_proxy = false;
    else if (arg == "--no-browser") o.browser = false;
    else if (arg == "--https") o.https = true;
    else if (arg == "--upstream-ca") {
      if (!value(o.upstream_ca) || o.upstream_ca.empty()) return Usage("--upstream-ca needs a file of PEM certificates");
    } else if (arg == "--tunnel-ports") {
      std::vector<int> ports;
      if (!value(o.tunnel_ports) || !ParsePortList(o.tunnel_ports, ports)) {
        return Usage("--tunnel-ports needs ports separated by commas");
      }
      o.tunnel_ports_given = true;
    }
    else if (arg == "--save-folder") {
      if (!value(o.save_folder) || o.save_folder.empty()) return Usage("--save-folder needs a folder");
    } else if (arg == "--listen") {
      if (!value(o.listen) || o.listen.empty()) return Usage("--listen needs an IPv4 address");
    } else if (arg == "--proxy-port") {
      if (!value(v) || !ParsePort(v, o.proxy_port)) return Usage("--proxy-port needs a port number");
    } else if (arg == "--preview-port") {
      if (!value(v) || !ParsePort(v, o.preview_port)) return Usage("--preview-port needs a port number");
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage("unknown option " + arg);
    } else if (o.url.empty()) {
      o.url = arg;
    } else {
      return Usage("only one URL");
    }
  }
  if (o.url.empty()) return Usage("a URL is needed");
  return 0;
}

constexpr const char* kUsage =
    "  capture URL [--save-folder DIR] [--gzip] [--only-this-domain] [--no-page-params]\n"
    "          [--no-system-proxy] [--no-browser] [--listen ADDR] [--proxy-port P] [--preview-port P]\n"
    "          [--https] [--upstream-ca FILE] [--tunnel-ports LIST]\n"
    "                       capture mode: record what a browser loads through the proxy (default\n"
    "                       127.0.0.1:8888) and serve the copy (127.0.0.1:4416); Ctrl-C or end of\n"
    "                       input finishes and clears the system proxy\n";

constexpr const char* kHelp =
    "Options:\n"
    "  --save-folder DIR    store the site below DIR (default: the saved setting, else the desktop)\n"
    "  --gzip               decode gzip bodies before storing\n"
    "  --only-this-domain   store only responses of the site's own domain\n"
    "  --no-page-params     store pages with queries in the base file only\n"
    "  --no-system-proxy    leave the desktop's proxy setting alone (point the browser yourself)\n"
    "  --no-browser         open no browser\n"
    "  --listen ADDR        the address both servers listen on (default 127.0.0.1)\n"
    "  --proxy-port P       the capture proxy's port (default 8888; 0: a free port)\n"
    "  --preview-port P     the preview server's port (default 4416; 0: a free port)\n"
    "  --https              record HTTPS sites too (also the setting https=1): the proxy answers the\n"
    "                       browser with certificates of its own authority (see `sitegrab ca`) and\n"
    "                       fetches from the origin over verified TLS; without it HTTPS is\n"
    "                       tunnelled untouched and nothing of it is stored\n"
    "  --upstream-ca FILE   trust the certificates in FILE for origins, beside the system's\n"
    "  --tunnel-ports LIST  ports besides 443 that HTTPS may reach (\"8443,9443\"; setting tunnel_ports)\n"
    "\n"
    "The browser is $SITEGRAB_BROWSER (a command; the address is added as its last argument),\n"
    "else $BROWSER, else xdg-open. The system proxy is the desktop's (GNOME) proxy setting;\n"
    "a browser that ignores it needs the proxy address itself, e.g.\n"
    "  SITEGRAB_BROWSER='chromium --proxy-server=http://127.0.0.1:8888 --proxy-bypass-list=<-loopback>'\n"
    "Settings and the program's registry live in $XDG_CONFIG_HOME/sitegrab; sitepreview is\n"
    "copied from beside sitegrab (or $SITEGRAB_SITEPREVIEW) into every site folder.\n";

int RunCapture(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::printf("usage: sitegrab\n%s\n%s", kUsage, kHelp);
      return 0;
    }
  }
  Options o;
  if (int rc = Parse(argc, argv, o)) return rc;
  StopSignal stop;  // before any thread starts
  sg::WinsockScope sockets;  // SIGPIPE ignored for the process
  sockets.Start();

  HeadlessEnvironment env(DefaultResolver());
  sg::sysint::SingleInstance instance;
  if (!PassSingleInstanceGate(instance, env.notifier, [] {
        std::fputs("sitegrab: another copy asked this one to come forward\n", stderr);
      })) {
    // The other copy goes on capturing; this command did not do what it was asked.
    std::fputs("sitegrab capture: another copy of sitegrab is running\n", stderr);
    return 1;
  }
  sg::cli::WarnWhenReachable(o.listen);

  AppState state;
  state.network.listen_address = o.listen;
  state.network.proxy_port = o.proxy_port;
  state.network.preview_port = o.preview_port;
  CaptureControl proxy(state, &env.notifier, env.content_types.get());
  Settings settings;
  std::string ports_text = o.tunnel_ports_given ? o.tunnel_ports : settings.TunnelPorts();
  if (!ports_text.empty() && !ParsePortList(ports_text, proxy.tunnel_ports)) {
    std::fprintf(stderr, "sitegrab: the setting tunnel_ports (%s) is not a list of ports; only 443 is tunnelled\n",
                 ports_text.c_str());
  }
  if (o.https || settings.RecordHttps()) {
    std::string error;
    proxy.https = PrepareHttpsRecording(o.upstream_ca, error);
    if (!proxy.https) {
      std::fprintf(stderr, "sitegrab: cannot record HTTPS: %s\n", error.c_str());
      return 1;
    }
  }
  PreviewControl preview(state, env.content_types.get(), &env.notifier);
  AppShell shell(state, *env.services, proxy, preview);
  shell.Enter();
  std::string box = sg::Utf8ToGbk(o.url);
  shell.Start(box);
  if (!o.save_folder.empty()) state.SetSaveFolder(sg::Utf8ToGbk(o.save_folder));

  CaptureOptions options;
  options.set_system_proxy = o.system_proxy;
  options.open_browser = o.browser;
  options.sitepreview_program = SitepreviewProgram();
  CaptureView view;
  CaptureController capture(state, *env.services, shell, proxy, view, options);
  CaptureInputs inputs;
  inputs.only_this_domain = o.only_this_domain;
  inputs.process_page_parameters = o.page_params;
  inputs.gzip = o.gzip;
  inputs.address_box = sg::Utf8ToGbk(o.url);
  if (!capture.RunStart(inputs)) {
    shell.Destroyed();
    return 1;
  }
  SiteValues site = state.Site();
  // The address the proxy is bound to, as it is (0.0.0.0: every address of this machine).
  std::printf("proxy: http://%s:%d/\n", o.listen.c_str(), proxy.Port());
  if (preview.IsOpen()) std::printf("preview: %s\n", preview.BaseAddress().c_str());
  if (o.listen.rfind("127.", 0) != 0) std::printf("both servers listen on %s\n", sg::cli::ShownAddress(o.listen).c_str());
  std::printf("site folder: %s\n", sg::GbkToUtf8(sg::fs::NativePath(site.folder)).c_str());
  if (proxy.https) std::printf("https: recorded; the browser must trust %s\n", proxy.https->ca->CertPath().c_str());
  std::printf("capturing %s; Ctrl-C or end of input finishes\n", sg::GbkToUtf8(site.host).c_str());
  std::fflush(stdout);

  const bool tty = ::isatty(STDOUT_FILENO) == 1;
  const auto check_at = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool checked = false;
  std::uint32_t shown = state.capture_counter.load();
  for (;;) {
    StopSignal::Event e = stop.Wait(500, true);
    if (e != StopSignal::Event::Timeout) break;
    std::uint32_t now = state.capture_counter.load();
    if (now != shown) {
      shown = now;
      std::printf(tty ? "\rrequests: %u" : "requests: %u\n", now);
      std::fflush(stdout);
    }
    if (!checked && std::chrono::steady_clock::now() >= check_at) {
      checked = true;
      capture.CheckTick();
    }
  }
  if (tty) std::putchar('\n');
  capture.FinishCapture();
  shell.Destroyed();
  preview.Close();
  std::printf("finished: %u requests\n", state.capture_counter.load());
  return 0;
}

sg::cli::RegisterCommand reg("capture", RunCapture, kUsage);

}  // namespace
