/*
 * Decides from the environment whether pointing the GNOME desktop proxy setting at the capture
 * proxy can reach the browser, and words the note shown when it cannot. DesktopProxyProblem checks
 * the session bus first, then the settings schema and the desktop list; ProxyByHandNote turns its
 * result into the panel text.
 */
#include "shell/desktop_proxy_check.h"

#include <cstdlib>

#include "base/text.h"

namespace sg::shell {

namespace {

// The desktops whose browsers take their proxy from the GNOME settings.
constexpr const char* kGnomeFamily[] = {"GNOME", "Unity", "Cinnamon", "Budgie", "Pantheon"};

// Each colon-separated piece is compared without regard to ASCII case, also in its "x-" form:
// "ubuntu:GNOME" fails on "ubuntu" and matches on "gnome". The loop runs while start <= size so
// that the last piece is read; start = size + 1 ends it.
bool InGnomeFamily(const std::string& desktops) {
  // XDG_CURRENT_DESKTOP is a colon-separated list ("ubuntu:GNOME").
  std::size_t start = 0;
  while (start <= desktops.size()) {
    std::size_t end = desktops.find(':', start);
    if (end == std::string::npos) end = desktops.size();
    const std::string name = ToLowerAscii(desktops.substr(start, end - start));
    for (const char* known : kGnomeFamily) {
      const std::string k = ToLowerAscii(known);
      if (name == k || name == "x-" + k) return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

EnvReader ProcessEnv() {
  return [](const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
  };
}

std::string DesktopProxyProblem(const EnvReader& env, bool settings_available) {
  // A missing bus is reported before anything else, since the setting then goes nowhere whatever
  // the desktop is.
  if (env("DBUS_SESSION_BUS_ADDRESS").empty()) return G("没有桌面会话总线");
  if (!settings_available || !InGnomeFamily(env("XDG_CURRENT_DESKTOP"))) return G("这个桌面没有可以设置的代理");
  return {};
}

std::string ProxyByHandNote(const std::string& problem) {
  if (problem.empty()) return {};
  return G("没有自动设置浏览器代理（") + problem + G("），请在浏览器里手动设置：");
}

}  // namespace sg::shell
