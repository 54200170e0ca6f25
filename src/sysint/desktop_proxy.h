// The desktop's own proxy setting, told when the system proxy changes. It stands where
// the two Internet-option calls stand on the original platform: one hands over the
// proxy record, the other announces that the settings changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sysint/process.h"
#include "sysint/registry.h"

namespace sg::sysint {

inline constexpr std::uint32_t kAccessDirect = 1;  // direct connection
inline constexpr std::uint32_t kAccessProxy = 3;   // named proxy

struct ProxyRecord {
  std::uint32_t access_type = kAccessDirect;
  std::string proxy;   // "host:port" or empty
  std::string bypass;  // always empty here
};

class DesktopProxyHook {
 public:
  virtual ~DesktopProxyHook() = default;
  virtual bool SetProxyOption(const ProxyRecord& record) = 0;
  virtual bool SettingsChanged() = 0;
};

// For desktops without a proxy setting we know of: succeeds doing nothing.
class NullDesktopHook : public DesktopProxyHook {
 public:
  bool SetProxyOption(const ProxyRecord&) override { return true; }
  bool SettingsChanged() override { return true; }
};

// GNOME's proxy settings through `gsettings` (schema org.gnome.system.proxy). Setting
// saves what the user had (mode, HTTP host and port) in the registry before the first
// change, so that clearing puts the user's own setting back even after a run that
// ended without clearing; clearing does nothing when the program never set it.
// Without gsettings or the schema, both calls succeed doing nothing.
class GnomeProxyHook : public DesktopProxyHook {
 public:
  GnomeProxyHook(CommandRunner& runner, Registry& registry) : runner_(runner), registry_(registry) {}
  bool SetProxyOption(const ProxyRecord& record) override;
  bool SettingsChanged() override { return true; }  // gsettings applies at once

  bool Available();

  // Where the user's own setting waits while ours is in place.
  static constexpr const char* kSavedKey = "Software\\sitegrab\\DesktopProxy";

 private:
  std::optional<std::string> Get(const char* schema, const char* key);
  bool Set(const char* schema, const char* key, const std::string& value);

  CommandRunner& runner_;
  Registry& registry_;
  std::optional<bool> available_;
};

}  // namespace sg::sysint
