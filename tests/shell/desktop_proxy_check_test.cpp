/*
 * A table of environment and schema cases checks when the desktop proxy setting can take effect.
 * It needs a session bus address, a GNOME-based desktop name that matches whole and not by prefix,
 * and the schema; otherwise the result names the missing part. ProxyByHandNote is empty exactly
 * when the problem text is empty, and it wraps a problem into the request to set the proxy by
 * hand.
 */
#include "shell/desktop_proxy_check.h"

#include <gtest/gtest.h>

#include <map>

#include "base/text.h"

namespace sg::shell {
namespace {

TEST(DesktopProxyProblem, OnlyASessionBusAndADesktopThatReadsTheSettingLetItTake) {
  struct Case {
    const char* bus;
    const char* desktop;
    bool schema;
    const char* problem;  // UTF-8; empty: the setting takes
  };
  const Case cases[] = {
      {"unix:path=/run/user/1000/bus", "GNOME", true, ""},
      {"unix:path=/run/user/1000/bus", "ubuntu:GNOME", true, ""},
      {"unix:path=/run/user/1000/bus", "X-Cinnamon", true, ""},
      {"", "GNOME", true, "没有桌面会话总线"},
      {"unix:path=/run/user/1000/bus", "GNOME", false, "这个桌面没有可以设置的代理"},
      {"unix:path=/run/user/1000/bus", "KDE", true, "这个桌面没有可以设置的代理"},
      {"unix:path=/run/user/1000/bus", "", true, "这个桌面没有可以设置的代理"},
      {"unix:path=/run/user/1000/bus", "GNOMEISH", true, "这个桌面没有可以设置的代理"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bus) + " / " + c.desktop);
    // operator[] yields "" for any variable not in the map, which stands for an unset variable.
    std::map<std::string, std::string> env{{"DBUS_SESSION_BUS_ADDRESS", c.bus}, {"XDG_CURRENT_DESKTOP", c.desktop}};
    const std::string problem =
        DesktopProxyProblem([&](const char* name) { return env[name]; }, c.schema);
    EXPECT_EQ(problem, G(c.problem));
    EXPECT_EQ(ProxyByHandNote(problem).empty(), problem.empty());
  }
  EXPECT_EQ(ProxyByHandNote(G("没有桌面会话总线")),
            G("没有自动设置浏览器代理（没有桌面会话总线），请在浏览器里手动设置："));
}

}  // namespace
}  // namespace sg::shell
