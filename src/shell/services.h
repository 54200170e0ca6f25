// The surroundings every shell controller calls out to: messages, the registry, the
// desktop proxy, the browser, other programs, the address resolver and the settings.
// The program builds the real ones; tests hand in fakes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/notifier.h"
#include "shell/settings.h"
#include "shell/site_address.h"
#include "sysint/browser.h"
#include "sysint/desktop_proxy.h"
#include "sysint/process.h"
#include "sysint/registry.h"

namespace sg::shell {

struct ShellServices {
  ShellServices(Notifier& n, sysint::Registry& reg, sysint::DesktopProxyHook& hook, sysint::BrowserLauncher& launcher,
                sysint::CommandRunner& command_runner, AddressResolver resolver = {})
      : notifier(n), registry(reg), desktop(hook), browser(launcher), runner(command_runner),
        resolve(std::move(resolver)) {}

  Notifier& notifier;
  sysint::Registry& registry;
  sysint::DesktopProxyHook& desktop;
  sysint::BrowserLauncher& browser;
  sysint::CommandRunner& runner;
  AddressResolver resolve;
  Settings settings;
  std::string program_file_name = "sitegrab";  // names the browser-emulation value
  std::function<std::vector<std::string>()> dial_ups;  // none on Linux

  bool SetSystemProxy(const std::string& address);
  void OpenInBrowser(const std::string& address);
};

}  // namespace sg::shell
