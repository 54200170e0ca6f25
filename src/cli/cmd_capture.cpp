// `sitegrab capture URL`: capture mode without the window. The proxy and the preview
// server listen, the site folder gets url.txt and sitepreview, the system proxy points
// at the proxy and the browser opens on the address; every complete page the browser
// loads through the proxy is stored. Ctrl-C, SIGTERM or the end of standard input
// finishes the capture (the system proxy is cleared) and ends the program.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/text.h"
#include "archive/warc_writer.h"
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

// Filled by the parser callbacks; the defaults here are what the capture uses when an option is
// not given.
struct Options {
  std::vector<std::string> urls;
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
  std::string warc;
  // Together with the setting: the value 0 means WarcMaxSize from the settings is used when the
  // archive is opened.
  unsigned long long warc_max_size = 0;  // 0: the setting's
  bool cdxj = false;
};

// A port number, as the settings take it (0: a free port).
std::function<bool(const std::string&)> Port(int& port) {
  // The lambda keeps a reference to port, so the Options it points into must outlive every parse.
  return [&port](const std::string& v) { return ParsePort(v, port); };
}

sg::OptionParser Parser(Options& o) {
  sg::OptionParser p("sitegrab capture", "URL",
                     "capture mode: record what a browser loads through the proxy (default\n"
                     "127.0.0.1:8888) and serve the copy (127.0.0.1:4416); Ctrl-C or end of\n"
                     "input finishes and clears the system proxy");
  p.Text("--save-folder", "DIR", &o.save_folder, "store the site below DIR (default: the saved setting, else the desktop)",
         "a folder")
      .Flag("--gzip", &o.gzip, "decode gzip bodies before storing")
      .Flag("--only-this-domain", &o.only_this_domain, "store only responses of the site's own domain")
      .Flag("--no-page-params", &o.page_params, "store pages with queries in the base file only", false)
      .Flag("--no-system-proxy", &o.system_proxy, "leave the desktop's proxy setting alone (point the browser yourself)",
            false)
      .Flag("--no-browser", &o.browser, "open no browser", false)
      .Text("--listen", "ADDR", &o.listen, "the address both servers listen on (default 127.0.0.1)", "an IPv4 address")
      .Value("--proxy-port", "P", "the capture proxy's port (default 8888; 0: a free port)", "a port number",
             Port(o.proxy_port))
      .Value("--preview-port", "P", "the preview server's port (default 4416; 0: a free port)", "a port number",
             Port(o.preview_port))
      .Flag("--https", &o.https,
            "record HTTPS sites too (also the setting https=1): the proxy answers the\n"
            "browser with certificates of its own authority (see `sitegrab ca`) and\n"
            "fetches from the origin over verified TLS; without it HTTPS is\n"
            "tunnelled untouched and nothing of it is stored")
      .Text("--upstream-ca", "FILE", &o.upstream_ca, "trust the certificates in FILE for origins, beside the system's",
            "a file of PEM certificates")
      .Value("--tunnel-ports", "LIST", "ports besides 443 that HTTPS may reach (\"8443,9443\"; setting tunnel_ports)",
             "ports separated by commas",
             [&o](const std::string& v) {
               // The parsed list is only a check and is thrown away; the text is kept and parsed
               // again into proxy.tunnel_ports once the proxy exists, so that a given option can
               // override the setting.
               std::vector<int> ports;
               if (!ParsePortList(v, ports)) return false;
               o.tunnel_ports = v;
               o.tunnel_ports_given = true;
               return true;
             })
      .Text("--warc", "FILE", &o.warc,
            "also write every exchange the proxy relays, as it crossed the wire (HTTPS\n"
            "ones recorded with --https too), into the web archive FILE (WARC 1.1; gzip\n"
            "per record when FILE ends in .gz; also the setting warc=FILE)",
            "a file name")
      .Value("--warc-max-size", "SIZE",
             "start the next archive file (FILE-00001.warc.gz, ...) past SIZE (default 1G; setting warc_max_size)",
             "a size such as 500M or 1G",
             [&o](const std::string& v) {
               // Sizes above 2^50 are refused, and so is 0, because 0 is kept internally to mean
               // "use the setting".
               return sg::OptionParser::ParseSize(v, 1ULL << 50, o.warc_max_size) && o.warc_max_size > 0;
             })
      .Flag("--cdxj", &o.cdxj, "with --warc: write each archive file's CDXJ index beside it (FILE.cdxj)")
      .Arguments(&o.urls)
      .Epilog(
          "The browser is $SITEGRAB_BROWSER (a command; the address is added as its last argument),\n"
          "else $BROWSER, else xdg-open. The system proxy is the desktop's (GNOME) proxy setting;\n"
          "a browser that ignores it needs the proxy address itself, e.g.\n"
          "  SITEGRAB_BROWSER='chromium --proxy-server=http://127.0.0.1:8888 --proxy-bypass-list=<-loopback>'\n"
          "Settings and the program's registry live in $XDG_CONFIG_HOME/sitegrab; sitepreview is\n"
          "copied into every site folder from beside sitegrab, its installation's libexec/sitegrab\n"
          "or bin, or the build tree ($SITEGRAB_SITEPREVIEW names another).\n");
  return p;
}

int RunCapture(int argc, char** argv) {
  Options o;
  sg::OptionParser parser = Parser(o);
  if (auto status = parser.ParseAndAnswer(argc, argv)) return *status;
  if (o.urls.empty()) return parser.Fail("a URL is needed");
  if (o.urls.size() > 1) return parser.Fail("only one URL");
  const std::string& url = o.urls.front();
  StopSignal stop;  // before any thread starts
  sg::WinsockScope sockets;  // SIGPIPE ignored for the process
  sockets.Start();

  // The notifier and content types from this environment are passed to the gate, the proxy and the
  // preview, so env must outlive all of them.
  HeadlessEnvironment env(DefaultResolver());
  sg::sysint::SingleInstance instance;
  // The callback runs when a later copy asks this one to come forward; without a window there is
  // nothing to raise, so it only reports the request.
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
  // The archive outlives the proxy that records into it.
  std::unique_ptr<sg::archive::WarcWriter> warc;
  CaptureControl proxy(state, &env.notifier, env.content_types.get());
  Settings settings;
  // A --tunnel-ports given on the command line wins over the setting, even when it is given as an
  // empty list.
  std::string ports_text = o.tunnel_ports_given ? o.tunnel_ports : settings.TunnelPorts();
  if (!ports_text.empty() && !ParsePortList(ports_text, proxy.tunnel_ports)) {
    std::fprintf(stderr, "sitegrab: the setting tunnel_ports (%s) is not a list of ports; only 443 is tunnelled\n",
                 ports_text.c_str());
  }
  // The flag and the setting each switch HTTPS recording on; if it cannot be prepared, the capture
  // does not start at all rather than tunnelling HTTPS silently.
  if (o.https || settings.RecordHttps()) {
    std::string error;
    proxy.https = PrepareHttpsRecording(o.upstream_ca, error);
    if (!proxy.https) {
      std::fprintf(stderr, "sitegrab: cannot record HTTPS: %s\n", error.c_str());
      return 1;
    }
  }
  // A file named on the command line is converted to the program's internal text encoding, while
  // the setting's value is used as stored; when both are empty, no archive is written.
  if (const std::string file = o.warc.empty() ? settings.WarcFile() : sg::Utf8ToGbk(o.warc); !file.empty()) {
    sg::archive::WarcWriterOptions w;
    w.path = file;
    w.max_size = o.warc_max_size ? o.warc_max_size : settings.WarcMaxSize();
    w.cdxj = o.cdxj;
    w.software = std::string("sitegrab ") + sg::ProgramVersion();
    w.operation = "capture of " + url;
    std::string error;
    warc = sg::archive::WarcWriter::Open(w, error);
    if (!warc) {
      std::fprintf(stderr, "sitegrab capture: cannot write the archive %s\n", error.c_str());
      return 1;
    }
    // The proxy gets a plain pointer; because warc is declared before proxy, it is destroyed after
    // it.
    proxy.recorder = warc.get();
  }
  PreviewControl preview(state, env.content_types.get(), &env.notifier);
  AppShell shell(state, *env.services, proxy, preview);
  shell.Enter();
  std::string box = sg::Utf8ToGbk(url);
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
  inputs.address_box = sg::Utf8ToGbk(url);
  // When the start fails, the shell is still taken down before the program exits with 1.
  if (!capture.RunStart(inputs)) {
    shell.Destroyed();
    return 1;
  }
  SiteValues site = state.Site();
  // The address the proxy is bound to, as it is (0.0.0.0: every address of this machine).
  std::printf("proxy: http://%s:%d/\n", o.listen.c_str(), proxy.Port());
  if (preview.IsOpen()) std::printf("preview: %s\n", preview.BaseAddress().c_str());
  if (o.listen.rfind("127.", 0) != 0) std::printf("both servers listen on %s\n", sg::cli::ShownAddress(o.listen).c_str());
  std::printf("site folder: %s\n", sg::fs::NativePath(site.folder).c_str());
  if (proxy.https) std::printf("https: recorded; the browser must trust %s\n", proxy.https->ca->CertPath().c_str());
  if (warc) std::printf("archive: %s\n", sg::fs::NativePath(warc->Files().front()).c_str());
  std::printf("capturing %s; Ctrl-C or end of input finishes\n", sg::GbkToUtf8(site.host).c_str());
  std::fflush(stdout);

  // On a terminal the count is rewritten in place with a carriage return; in a file or pipe every
  // new count gets a line of its own.
  const bool tty = ::isatty(STDOUT_FILENO) == 1;
  // CheckTick runs once, on the first wake-up at least 5 seconds after the capture started.
  const auto check_at = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool checked = false;
  std::uint32_t shown = state.capture_counter.load();
  for (;;) {
    // The loop wakes at least every 500 ms to show the count; any event other than Timeout ends
    // it.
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
  // Ends the line that was rewritten in place, so that the next output starts on a fresh line.
  if (tty) std::putchar('\n');
  // The capture is finished first, which clears the system proxy, before the proxy that the
  // browser was sent to stops.
  capture.FinishCapture();
  // Every connection thread ends before the counts are read and before the archive
  // closes: one may still be handing its last exchange over.
  proxy.Stop();
  shell.Destroyed();
  preview.Close();
  std::printf("finished: %u requests\n", state.capture_counter.load());
  if (warc) {
    std::printf("archive: %llu exchanges in %zu file(s)\n", static_cast<unsigned long long>(warc->Exchanges()),
                warc->Files().size());
    // Exit status 3 tells a caller that the capture ran but the archive reported an error; it is
    // checked only after the counts have been printed.
    if (!warc->Error().empty()) return 3;
  }
  return 0;
}

// The help listing is built from a fresh Options, so it shows the defaults rather than the values
// of any run.
sg::cli::RegisterCommand reg("capture", RunCapture, [] {
  Options o;
  return Parser(o).Listing();
});

}  // namespace
