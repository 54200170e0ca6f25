/*
 * Writes the per-user proxy into the registry: ProxyServer and ProxyOverride go under the current
 * user, and ProxyEnable goes there and under each of the three hardware-profile keys. Each dial-up
 * connection also gets a binary value. The desktop hook is then told of the change. A read-back of
 * ProxyServer shows whether the registry write took effect, and the last pair of desktop calls
 * decides the result.
 */
#include "sysint/system_proxy.h"

#include "base/text.h"

namespace sg::sysint {

const char* const kHardwareProfileKeys[3] = {
    "ControlSet001\\Hardware Profiles\\0001\\Software\\Microsoft\\windows\\CurrentVersion\\Internet Settings",
    "SYSTEM\\CurrentControlSet\\Hardware Profiles\\0001\\Software\\Microsoft\\windows\\CurrentVersion\\Internet "
    "Settings",
    "SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Microsoft\\windows\\CurrentVersion\\Internet "
    "Settings",
};

namespace {

// Appends v as four bytes, lowest first: 70 gives 70, 0, 0, 0, and 258 gives 2, 1, 0, 0.
void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Joins a key and a value name with one backslash, so (kInternetSettings, "ProxyEnable") names the
// ProxyEnable value of Internet Settings.
std::string Path(const char* key, std::string_view name) { return std::string(key) + "\\" + std::string(name); }

void WriteEnable(Registry& reg, std::uint32_t on) {
  RegWrite(reg, RegRoot::CurrentUser, Path(kInternetSettings, "ProxyEnable"), RegDword(on));
  for (const char* key : kHardwareProfileKeys) RegWrite(reg, RegRoot::LocalMachine, Path(key, "ProxyEnable"), RegDword(on));
}

}  // namespace

// Each text follows its own length, so the size is 12 + (4 + 14) + (4 + 45) + 4 + 32 = 115 bytes.
std::string DialUpProxySettings() {
  static constexpr std::string_view kProxy = "127.0.0.1:8888";
  static constexpr std::string_view kBypass = "http://127.0.0.1;127.0.0.1;local;http://local";
  std::string out;
  PutU32(out, 70);  // structure version
  PutU32(out, 5);   // change counter
  PutU32(out, 3);   // direct connection plus manual proxy
  PutU32(out, static_cast<std::uint32_t>(kProxy.size()));
  out += kProxy;
  PutU32(out, static_cast<std::uint32_t>(kBypass.size()));
  out += kBypass;
  PutU32(out, 0);  // no automatic-configuration address
  out.append(32, '\0');
  return out;
}

bool SetSystemProxy(std::string_view address, SystemProxyEnv& env) {
  Registry& reg = env.registry;
  // Written in both branches; an empty address stores empty text, which is what the read-back in
  // the clearing branch expects.
  RegWrite(reg, RegRoot::CurrentUser, Path(kInternetSettings, "ProxyServer"), RegSz(address));
  RegWrite(reg, RegRoot::CurrentUser, Path(kInternetSettings, "ProxyOverride"), RegSz(kProxyOverride));
  std::vector<std::string> dial_ups = env.dial_up_entries ? env.dial_up_entries() : std::vector<std::string>{};

  ProxyRecord record;
  if (!address.empty()) {
    record.access_type = kAccessProxy;
    record.proxy = std::string(address);
    WriteEnable(reg, 1);
    const std::string settings = DialUpProxySettings();
    for (const auto& name : dial_ups) RegWrite(reg, RegRoot::CurrentUser, Path(kConnections, name), RegBinary(settings));
    env.desktop.SetProxyOption(record);
    env.desktop.SettingsChanged();
    // The value is read back rather than trusting RegWrite; text that differs is reported as
    // blocked by antivirus software, and nothing further is done.
    if (RegReadText(reg, RegRoot::CurrentUser, Path(kInternetSettings, "ProxyServer")) != address) {
      env.notifier.Show(G("设置IE代理失败(被杀毒软件阻止)，您可以 [关闭杀毒软件重试] 或 [手动设置IE代理]。"), {},
                        MsgIcon::None);
      return false;
    }
  } else {
    record.access_type = kAccessDirect;
    WriteEnable(reg, 0);
    // Clearing deletes each connection's binary value rather than writing a direct-connection
    // setting.
    for (const auto& name : dial_ups) RegDelete(reg, RegRoot::CurrentUser, Path(kConnections, name));
    env.desktop.SetProxyOption(record);
    env.desktop.SettingsChanged();
    if (!RegReadText(reg, RegRoot::CurrentUser, Path(kInternetSettings, "ProxyServer")).empty()) {
      env.notifier.Show(G("设置IE代理失败(被杀毒软件阻止)，可能会导致您的浏览器不能连网,您可以手动修改浏览器代理设置。"),
                        {}, MsgIcon::None);
      return false;
    }
  }
  // The record is handed to the desktop again; only this call and the next one decide the return
  // value, since the first pair's results are not checked.
  if (!env.desktop.SetProxyOption(record)) {
    env.notifier.Show(G("设置IE代理：写IE信息失败，您可以手动修改。"), {}, MsgIcon::None);
    return false;
  }
  if (!env.desktop.SettingsChanged()) {
    env.notifier.Show(G("设置IE代理：改变IE信息失败,您可以手动修改。"), {}, MsgIcon::None);
    return false;
  }
  return true;
}

}  // namespace sg::sysint
