#include "ui/app.h"

#include <QApplication>
#include <QFont>
#include <QPointer>
#include <QStyleFactory>
#include <cstdlib>
#include <memory>

#include "base/text.h"
#include "lang/language.h"
#include "net/socket_server.h"
#include "shell/capture_control.h"
#include "shell/desktop_proxy_check.h"
#include "shell/headless.h"
#include "shell/local_ca_setup.h"
#include "shell/preview_control.h"
#include "shell/private_profile.h"
#include "shell/settings.h"
#include "shell/settings_archive.h"
#include "shell/window_options.h"
#include "sysint/browser.h"
#include "sysint/browser_watch.h"
#include "sysint/config_paths.h"
#include "sysint/desktop_proxy.h"
#include "sysint/power.h"
#include "sysint/registry.h"
#include "sysint/registry_content_types.h"
#include "sysint/single_instance.h"
#include "ui/main_window.h"
#include "ui/qt_notifier.h"

namespace sg::ui {

namespace {

void (*g_usage)(std::FILE*) = nullptr;
bool g_starting = false;
QtMessageHandler g_previous_handler = nullptr;

void NoDisplay(const char* why) {
  std::fprintf(stderr, "sitegrab: cannot open the window: %s\n", why);
  if (g_usage) g_usage(stderr);
}

// While the application object is made, a platform that cannot start is fatal inside
// Qt; it is turned into our own refusal (exit status 2) instead of an abort.
void StartupMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg && g_starting) {
    NoDisplay("the display cannot be reached");
    std::fflush(stderr);
    std::_Exit(2);
  }
  if (g_previous_handler) g_previous_handler(type, context, text);
}

bool Set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// Outside addresses that are the user's to set: section "links" of the settings file.
std::string Link(const char* key) { return shell::GetPrivateProfileString(shell::kSettingsFile, "links", key, ""); }

QPointer<MainWindow> g_window;

}  // namespace

bool DisplayAvailable() { return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM"); }

int RunGui(int argc, char** argv, void (*print_usage)(std::FILE*)) {
  g_usage = print_usage;
  shell::WindowOptions options;
  if (auto status = shell::WindowOptionParser(options).ParseAndAnswer(argc, argv)) return *status;
  if (!DisplayAvailable()) {
    NoDisplay("no display ($DISPLAY and $WAYLAND_DISPLAY are empty)");
    return 2;
  }
  g_starting = true;
  g_previous_handler = qInstallMessageHandler(StartupMessages);
  QApplication app(argc, argv);
  g_starting = false;
  qInstallMessageHandler(g_previous_handler);
  // The language before the first window or box: the setting, else the locale.
  lang::UseLanguage(lang::ChooseLanguage(shell::Settings().Language(), QLocale::system()));

  // The skin: one style for every platform, and a font that falls back to a CJK face.
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  QFont font = QApplication::font();
  font.setFamilies({font.family(), "WenQuanYi Micro Hei", "Noto Sans CJK SC", "Droid Sans Fallback"});
  font.setPixelSize(12);
  QApplication::setFont(font);

  sg::WinsockScope sockets;  // SIGPIPE ignored for the process
  sockets.Start();

  QtNotifier notifier;
  sysint::FileRegistry registry(sysint::FileRegistry::DefaultFile());
  sysint::SpawnRunner runner;
  sysint::GnomeProxyHook desktop(runner, registry);
  // A browser that could not be started, or that refused to run, is said in a box with
  // the address to open by hand. The hook may run on the launcher's watching thread:
  // the box is posted to the UI thread, so that the watcher never waits for the user.
  sysint::WatchedBrowserLauncher browser(registry, [&notifier](const std::string& address) {
    QMetaObject::invokeMethod(
        qApp, [&notifier, address] { notifier.Show(sysint::BrowserFailedText(address), {}, MsgIcon::Warning); },
        Qt::QueuedConnection);
  });
  shell::ShellServices services(notifier, registry, desktop, browser, runner, shell::DefaultResolver());
  services.program_file_name = sysint::ProgramFileName();
  sysint::RegistryContentTypes content_types(registry);

  sysint::SingleInstance instance;
  bool first = shell::PassSingleInstanceGate(instance, notifier, [] {
    // On the instance channel's thread: the window comes forward on the UI thread.
    QMetaObject::invokeMethod(
        qApp,
        [] {
          if (!g_window) return;
          g_window->showNormal();
          g_window->raise();
          g_window->activateWindow();
        },
        Qt::QueuedConnection);
  });
  if (!first) return 0;

  shell::AppState state;
  state.network.proxy_port = options.proxy_port;
  state.network.preview_port = options.preview_port;
  // One archive for captures and crawls; it outlives the proxy and the window that
  // record into it.
  shell::SettingsArchive archive("capture and crawl");
  shell::CaptureControl proxy(state, &notifier, &content_types);
  proxy.recorder = &archive;
  const std::string ports = services.settings.TunnelPorts();
  if (!ports.empty() && !shell::ParsePortList(ports, proxy.tunnel_ports)) {
    std::fprintf(stderr, "sitegrab: the setting tunnel_ports (%s) is not a list of ports; only 443 is tunnelled\n",
                 ports.c_str());
  }
  shell::PreviewControl preview(state, &content_types, &notifier);

  MainWindowParts parts{state, services, proxy, preview};
  parts.capture_options.sitepreview_program = shell::SitepreviewProgram();
  // "捕获HTTPS": the local authority in the settings folder, made at the first start that
  // asks for it; origins are checked against the system's trust store.
  parts.capture_options.prepare_https = [](std::string& error) { return shell::PrepareHttpsRecording({}, error); };
  parts.capture_options.follow_archive = [&archive, &services](std::string& error) {
    return archive.Follow(services.settings, error);
  };
  parts.archive = &archive;
  parts.preview_base = [&preview] { return preview.BaseAddress(); };
  // Asked on the capture start thread, right after the desktop proxy was set there.
  parts.capture_options.desktop_proxy_problem = [&desktop] {
    return shell::DesktopProxyProblem(shell::ProcessEnv(), desktop.Available());
  };
  parts.donation_page = Link("donate");
  parts.community = CommunityParts{services.settings.Community(), {}};
  parts.can_place_window = !QGuiApplication::platformName().startsWith("wayland");
  sysint::SystemPowerControl power(runner);
  parts.power_off = &power;
  auto window = std::make_unique<MainWindow>(parts);
  g_window = window.get();
  proxy.on_request = window->CounterHook();
  window->Shell().Enter();
  window->Start();
  window->show();
  int status = app.exec();

  // Threads that still wait for a box get their answer; then the window and its
  // controllers go (their threads are joined), then the servers.
  notifier.Shutdown();
  window.reset();
  proxy.Close();
  preview.Close();
  return status;
}

}  // namespace sg::ui
