// Opening an address in a browser, and the browser-emulation value of the program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sysint/registry.h"

namespace sg::sysint {

inline constexpr const char* kBrowserEmulationKey =
    "SOFTWARE\\Microsoft\\Internet Explorer\\MAIN\\FeatureControl\\FEATURE_BROWSER_EMULATION";
inline constexpr std::uint32_t kBrowserEmulationValue = 10001;

// Writes (REG_DWORD 10001) or deletes the value named after the program's file.
void SetBrowserEmulation(Registry& registry, const std::string& program_file_name);
void RemoveBrowserEmulation(Registry& registry, const std::string& program_file_name);

// The surroundings of a browser launch. Tests override the hooks and record the calls.
class BrowserLauncher {
 public:
  explicit BrowserLauncher(const Registry& registry) : registry_(registry) {}
  virtual ~BrowserLauncher() = default;

  const Registry& registry() const { return registry_; }

  // A file-existence test by name. Drive-letter paths name nothing on this system.
  virtual bool FileExists(const std::string& path) const;
  virtual std::string Env(const char* name) const;
  virtual bool Spawn(const std::vector<std::string>& argv);

  // Runs file with the parameters (" " + address). An empty file means no installed
  // browser was found: then $SITEGRAB_BROWSER (a command, the address as its last
  // argument), else $BROWSER, else xdg-open; a program that cannot be started passes
  // the turn to the next one.
  virtual void ShellOpen(const std::string& file, const std::string& parameters);

 private:
  const Registry& registry_;
};

// Puts "http://" in front unless the address begins with "http", finds the browser
// (two fixed locations, then two registry commands with "%1" removed) and starts it
// with one space and the address as parameters. Nothing is reported.
void OpenInInternetExplorer(std::string_view address, BrowserLauncher& launcher);

}  // namespace sg::sysint
