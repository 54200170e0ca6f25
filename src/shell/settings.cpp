#include "shell/settings.h"

#include <cstdlib>

#include "base/text.h"
#include "shell/private_profile.h"

namespace sg::shell {

std::string DefaultSaveFolder(sysint::CommandRunner& runner) {
  std::string folder;
  sysint::CommandResult r = runner.Run({"xdg-user-dir", "DESKTOP"});
  if (r.exit_code == 0) {
    folder = r.output.substr(0, r.output.find('\n'));
    if (folder.empty() || folder[0] != '/') folder.clear();
  }
  if (folder.empty()) {
    const char* home = std::getenv("HOME");
    if (home && *home == '/') folder = std::string(home) + "/Desktop";
  }
  if (folder.empty()) return {};
  if (folder.back() != '/') folder += '/';
  return Utf8ToGbk(folder);
}

std::string Settings::SavedSaveFolder() const {
  return GetPrivateProfileString(file_, kSettingsSection, "save", "");
}

std::string Settings::SaveFolder(sysint::CommandRunner& runner) const {
  std::string folder = SavedSaveFolder();
  return folder.empty() ? DefaultSaveFolder(runner) : folder;
}

bool Settings::WriteSaveFolder(const std::string& folder) const {
  return WritePrivateProfileString(file_, kSettingsSection, "save", folder);
}

std::string Settings::LastAddress(const std::string& template_text) const {
  return GetPrivateProfileString(file_, kSettingsSection, "path", template_text);
}

bool Settings::WriteLastAddress(const std::string& address) const {
  return WritePrivateProfileString(file_, kSettingsSection, "path", address);
}

bool Settings::RecordHttps() const { return GetPrivateProfileString(file_, kSettingsSection, "https", "") == "1"; }

bool Settings::WriteRecordHttps(bool on) const {
  return WritePrivateProfileString(file_, kSettingsSection, "https", on ? "1" : "0");
}

std::string Settings::TunnelPorts() const {
  return GetPrivateProfileString(file_, kSettingsSection, "tunnel_ports", "");
}

}  // namespace sg::shell
