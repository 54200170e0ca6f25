// Points the per-user system proxy at an address, or back to a direct connection.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/notifier.h"
#include "sysint/desktop_proxy.h"
#include "sysint/registry.h"

namespace sg::sysint {

inline constexpr const char* kInternetSettings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
inline constexpr const char* kConnections =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
inline constexpr const char* kProxyOverride = "http://127.0.0.1;http://localhost;<local>";
// The three hardware-profile keys under HKEY_LOCAL_MACHINE, in the order they are written.
extern const char* const kHardwareProfileKeys[3];

// The 115-byte per-connection setting written for every dial-up connection. Its proxy
// text is always "127.0.0.1:8888".
std::string DialUpProxySettings();

struct SystemProxyEnv {
  Registry& registry;
  DesktopProxyHook& desktop;
  Notifier& notifier;
  // Names of the dial-up connections; there are none on Linux.
  std::function<std::vector<std::string>()> dial_up_entries;
};

// A non-empty address sets the proxy, empty text clears it. True when the read-back of
// ProxyServer matched and both final desktop calls succeeded; otherwise false after
// one message through the notifier.
bool SetSystemProxy(std::string_view address, SystemProxyEnv& env);

}  // namespace sg::sysint
