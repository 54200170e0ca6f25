// sitepreview: serves the folder that holds the program on 127.0.0.1:4417. With a
// display it shows its dialog until the dialog is closed; with --headless, or without a
// display, it serves until SIGINT or SIGTERM. `sitepreview --help` lists the options.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/fd_limit.h"
#include "base/notifier.h"
#include "base/options.h"
#include "base/report.h"
#include "base/text.h"
#include "previewapp/preview_app.h"
#include "net/socket_server.h"

#ifdef SG_PREVIEW_DIALOG
#include <QApplication>

#include "lang/language.h"
#include "previewapp/preview_dialog.h"
#endif

namespace {

// The folder that holds the running program (native UTF-8), without a trailing '/'.
std::string ProgramFolder() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

[[maybe_unused]] bool Set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

#ifdef SG_PREVIEW_DIALOG
bool g_starting = false;
QtMessageHandler g_previous_handler = nullptr;

// A display that is named but cannot be reached is fatal inside Qt while the
// application object is made; it becomes a one-line refusal instead of an abort.
void StartupMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg && g_starting) {
    std::fputs("sitepreview: the display cannot be reached; start it with --headless\n", stderr);
    std::fflush(stderr);
    std::_Exit(2);
  }
  if (g_previous_handler) g_previous_handler(type, context, text);
}

int RunWithDialog(int argc, char** argv, const sg::previewapp::PreviewAppOptions& options, const std::string& home,
                  const std::string& donate, const std::string& contact, const std::string& stats) {
  g_starting = true;
  g_previous_handler = qInstallMessageHandler(StartupMessages);
  QApplication qt(argc, argv);
  g_starting = false;
  qInstallMessageHandler(g_previous_handler);
  // The dialog speaks the language of the locale it is started under.
  sg::lang::UseLanguage(sg::lang::ChooseLanguage("", QLocale::system()));
  sg::WinsockScope sockets;
  sockets.Start();
  sg::previewapp::BoxNotifier notifier;
  sg::previewapp::PreviewApp app(notifier);
  sg::previewapp::PreviewDialogParts parts{app, notifier, options, {}, home, donate, contact, stats};
  int status = sg::previewapp::RunDialog(std::move(parts));
  sockets.End();
  return status;
}
#endif

// The server listens on loopback unless told otherwise; any other address is said out
// loud, as sitegrab does: whoever reaches it reads the copy (and, when not offline,
// makes this machine fetch from the site).
void WarnWhenReachable(const std::string& address) {
  if (address.rfind("127.", 0) == 0) return;
  std::fprintf(stderr, "sitepreview: warning: listening on %s: anyone who can reach this address can read the copy\n",
               address.empty() ? "0.0.0.0" : address.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Every request allocates and frees a buffer the size of the file it sends. Freed
  // memory stays in the process instead of being handed back and faulted in again.
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
  mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
  sg::StderrReportSink sink("sitepreview");
  sg::ScopedReportSink reports(&sink);
  sg::RaiseDescriptorLimit();  // a descriptor per visitor's connection
  sg::previewapp::PreviewAppOptions options;
  std::string root = ProgramFolder();
  bool headless = false;
  std::string home_page, donate_page, contact, stats_server;
  sg::OptionParser parser("sitepreview", "",
                          "serve the copied site in the program's folder on 127.0.0.1:4417; with a\n"
                          "display in a dialog until it is closed, else until Ctrl-C");
  parser.Version("sitepreview")
      .Flag("--headless", &headless, "serve without the dialog, until SIGINT or SIGTERM")
      .Flag("--offline", &options.offline,
            "serve what the copy holds and fetch nothing (by default a file the\n"
            "copy lacks is fetched from the site in url.txt and kept in the copy)")
      .Number("--port", "N", &options.port, 0, 65535,
              "the port to listen on (default 4417; 0: a free one; the address\n"
              "served is printed on the first line)", "a port number")
      .TextMayBeEmpty("--root", "DIR", &root, "serve DIR instead of the program's folder")
      .TextMayBeEmpty("--listen", "ADDRESS", &options.bind_address, "the address to listen on (default 127.0.0.1; 0.0.0.0: every address,\n"
                      "so that anyone who reaches this machine reads the copy)")
      .TextMayBeEmpty("--home-page", "URL", &home_page, "the dialog's home page link")
      .TextMayBeEmpty("--donate-page", "URL", &donate_page, "the dialog's donation link")
      .TextMayBeEmpty("--contact", "TEXT", &contact, "the dialog's contact text")
      .TextMayBeEmpty("--stats-server", "HOST", &stats_server, "where the dialog's feedback form is sent");
  if (auto status = parser.ParseAndAnswer(argc, argv)) return *status;
  WarnWhenReachable(options.bind_address);
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  options.root = sg::Utf8ToGbk(root);

  if (!headless) {
#ifdef SG_PREVIEW_DIALOG
    if (Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM"))
      return RunWithDialog(argc, argv, options, home_page, donate_page, contact, stats_server);
    std::fputs("sitepreview: no display, serving without a window (Ctrl-C ends it)\n", stderr);
#else
    std::fputs("sitepreview: built without its window, serving headless (Ctrl-C ends it)\n", stderr);
#endif
  }

  // Every thread started from here on inherits the blocked signals; only sigwait below
  // takes them, so no connection thread is interrupted.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  sg::WinsockScope sockets;
  sockets.Start();
  sg::HeadlessNotifier notifier;
  sg::previewapp::PreviewApp app(notifier);
  if (!app.Start(options)) {
    sockets.End();
    return 1;
  }
  std::printf("%s\n", app.Address().c_str());
  // The first line is the address a browser on this machine opens; this one says where
  // the server really listens, which is more than this machine when it is the wildcard.
  const std::string listening = app.ListeningOn();
  std::printf("listening on %s%s\n", listening.c_str(),
              listening.starts_with("0.0.0.0:") ? " (every address of this machine)" : "");
  std::printf("serving %s%s\n", root.c_str(), options.offline ? " (offline: nothing is fetched)" : "");
  std::fflush(stdout);

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  app.Stop();
  sockets.End();
  return 0;
}
