/*
 * Bridges the shell's services to the system integration layer, bundling the registry, desktop
 * hook, notifier and dial-up lister for each proxy change.
 */
#include "shell/services.h"

#include "sysint/system_proxy.h"

namespace sg::shell {

bool ShellServices::SetSystemProxy(const std::string& address) {
  sysint::SystemProxyEnv env{registry, desktop, notifier, dial_ups};
  return sysint::SetSystemProxy(address, env);
}

void ShellServices::OpenInBrowser(const std::string& address) { sysint::OpenInInternetExplorer(address, browser); }

}  // namespace sg::shell
