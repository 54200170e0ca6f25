/*
 * Reads and writes the settings kept between runs one key at a time through the private profile
 * functions, each accessor naming a fixed key in the "config" or "community" section of the file
 * held in file_. Nothing is cached: every getter reads the file again, so a write is seen by the
 * next read. Getters that parse a value fall back to a default when the key is missing or its text
 * is malformed.
 */
#include "shell/settings.h"

#include <cstdlib>

#include "base/options.h"
#include "base/text.h"
#include "net/http_fetcher.h"
#include "shell/private_profile.h"

namespace sg::shell {

std::string DefaultSaveFolder(sysint::CommandRunner& runner) {
  std::string folder;
  // Only the first output line is kept, and only when it is an absolute path; an empty or relative
  // answer falls through to $HOME/Desktop.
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
  // The folder is returned in GBK, the text form the settings file uses, with one trailing slash.
  return Utf8ToGbk(folder);
}

std::string Settings::SavedSaveFolder() const {
  return GetPrivateProfileString(file_, kSettingsSection, "save", "");
}

std::string Settings::SaveFolder(sysint::CommandRunner& runner) const {
  std::string folder = SavedSaveFolder();
  // An empty "save" value, whether the key is missing or written empty, makes the default folder
  // be computed again on each call.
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

// Only the exact text 1 turns recording on; 0, a missing key or any other text reads as off.
bool Settings::RecordHttps() const { return GetPrivateProfileString(file_, kSettingsSection, "https", "") == "1"; }

bool Settings::WriteRecordHttps(bool on) const {
  return WritePrivateProfileString(file_, kSettingsSection, "https", on ? "1" : "0");
}

std::string Settings::Language() const { return GetPrivateProfileString(file_, kSettingsSection, "language", ""); }

bool Settings::WriteLanguage(const std::string& language) const {
  return WritePrivateProfileString(file_, kSettingsSection, "language", language);
}

std::string Settings::TunnelPorts() const {
  return GetPrivateProfileString(file_, kSettingsSection, "tunnel_ports", "");
}

std::string Settings::WarcFile() const { return Trim(GetPrivateProfileString(file_, kSettingsSection, "warc", "")); }

bool Settings::WriteWarcFile(const std::string& path) const {
  return WritePrivateProfileString(file_, kSettingsSection, "warc", path);
}

std::uint64_t Settings::WarcMaxSize() const {
  unsigned long long size = 0;
  const std::string text = Trim(GetPrivateProfileString(file_, kSettingsSection, "warc_max_size", ""));
  // The size falls back to 1 GiB (1 << 30 bytes) when the value is empty, cannot be parsed within
  // the limit of 1 << 50, or is zero.
  if (text.empty() || !OptionParser::ParseSize(text, 1ULL << 50, size) || size == 0) return std::uint64_t{1} << 30;
  return size;
}

CrawlSettings Settings::Crawl() const {
  CrawlSettings c;
  // Only the exact text 0 turns robots off; the default "1" keeps a missing key honouring
  // robots.txt.
  c.robots = Trim(GetPrivateProfileString(file_, kSettingsSection, "robots", "1")) != "0";
  c.user_agent = Trim(GetPrivateProfileString(file_, kSettingsSection, "user_agent", ""));
  // The literal msie is replaced by the fetcher's kFetchUserAgent string.
  if (c.user_agent == "msie") c.user_agent = kFetchUserAgent;
  // A value is one header line's worth: a break in it would end the header early.
  if (c.user_agent.find_first_of("\r\n") != std::string::npos) c.user_agent.clear();
  return c;
}

CommunitySettings Settings::Community() const {
  CommunitySettings c;
  // The fallback applies only when the key is missing; a key present but empty reads as empty,
  // which switches that feature off.
  auto text = [this](const char* key, const std::string& fallback) {
    return Trim(GetPrivateProfileString(file_, kCommunitySection, key, fallback));
  };
  auto port = [&](const char* key, int fallback) {
    std::string v = text(key, "");
    // One to five digits only, so stoi can neither throw nor overflow; "8080" gives 8080, while
    // "0", "70000", "-1" or "80a" keep the fallback.
    if (v.empty() || v.size() > 5 || v.find_first_not_of("0123456789") != std::string::npos) return fallback;
    int p = std::stoi(v);
    return p >= 1 && p <= 65535 ? p : fallback;
  };
  // Each field's initial value serves as its own fallback, so a missing key keeps the struct
  // default.
  c.chat_server = text("chat_server", c.chat_server);
  c.chat_port = port("chat_port", c.chat_port);
  c.chat_local_port = port("chat_local_port", c.chat_local_port);
  c.stats_server = text("stats_server", c.stats_server);
  c.contact = text("contact", c.contact);
  return c;
}

}  // namespace sg::shell
