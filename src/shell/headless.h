// What the headless commands (capture, serve) share: the real surroundings of the
// shell, built once, and the small helpers around them.
#pragma once

#include <memory>
#include <string>

#include "base/notifier.h"
#include "shell/app_state.h"
#include "shell/services.h"
#include "shell/site_serving.h"
#include "sysint/desktop_proxy.h"
#include "sysint/process.h"
#include "sysint/registry.h"
#include "store/store_context.h"

namespace sg::shell {

class HeadlessEnvironment {
 public:
  // resolve: the address resolver (empty: the address is taken as typed).
  explicit HeadlessEnvironment(AddressResolver resolve);
  ~HeadlessEnvironment();

  HeadlessNotifier notifier;
  sysint::FileRegistry registry;
  sysint::SpawnRunner runner;
  std::unique_ptr<sysint::DesktopProxyHook> desktop;
  std::unique_ptr<sysint::BrowserLauncher> browser;
  std::unique_ptr<ShellServices> services;
  std::unique_ptr<ContentTypeSource> content_types;  // the registry's, over the built-in table
};

// A port number (0-65535; 0 takes a free one) from the command line; false otherwise.
bool ParsePort(const std::string& text, int& port);

}  // namespace sg::shell
