/*
 * Builds the real shell surroundings for the headless commands and parses a port typed on the
 * command line.
 */
#include "shell/headless.h"

#include <cstdlib>

#include "sysint/browser.h"
#include "sysint/config_paths.h"
#include "sysint/registry_content_types.h"

namespace sg::shell {

HeadlessEnvironment::HeadlessEnvironment(AddressResolver resolve) : registry(sysint::FileRegistry::DefaultFile()) {
  // The hook, the launcher and the content types all read the registry member, and services
  // borrows *desktop and *browser, so these are made in this order.
  desktop = std::make_unique<sysint::GnomeProxyHook>(runner, registry);
  browser = std::make_unique<sysint::BrowserLauncher>(registry);
  services = std::make_unique<ShellServices>(notifier, registry, *desktop, *browser, runner, std::move(resolve));
  services->program_file_name = sysint::ProgramFileName();
  content_types = std::make_unique<sysint::RegistryContentTypes>(registry);
}

HeadlessEnvironment::~HeadlessEnvironment() = default;

bool ParsePort(const std::string& text, int& port) {
  // At most five digits keeps stoi from overflowing; "99999" passes here and is refused below,
  // while "00080" gives 80.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  int value = std::stoi(text);
  if (value > 65535) return false;
  port = value;
  return true;
}

}  // namespace sg::shell
