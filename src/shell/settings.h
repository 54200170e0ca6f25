// The settings kept between runs, section "config" of "Chenglan.ini": "save" (the save
// folder), "path" (the last address), "https" and "tunnel_ports"; and the default save
// folder.
#pragma once

#include <cstdint>
#include <string>

#include "sysint/process.h"

namespace sg::shell {

inline constexpr const char* kSettingsFile = "Chenglan.ini";
inline constexpr const char* kSettingsSection = "config";

// The user's desktop folder with a trailing separator, as a core path text:
// `xdg-user-dir DESKTOP` when it names a folder path, else $HOME/Desktop; empty when
// neither can be named.
std::string DefaultSaveFolder(sysint::CommandRunner& runner);

// Section "community": where the chat and the statistics calls go. A missing key takes
// its default (a community server on this machine); a key present but empty switches its
// feature off quietly.
inline constexpr const char* kCommunitySection = "community";

struct CommunitySettings {
  std::string chat_server = "127.0.0.1";     // "chat_server"
  int chat_port = 4161;                      // "chat_port"
  int chat_local_port = 4162;                // "chat_local_port"
  std::string stats_server = "127.0.0.1:8089";  // "stats_server": host[:port] or a whole address
  std::string contact = "sitegrab@localhost";   // "contact": named in the feedback failure message
};

// What the window's crawls take from section "config": "robots" ("0" ignores robots.txt;
// anything else, or no key, honours it) and "user_agent" (empty or missing: the honest
// "sitegrab/VERSION"; "msie": the old browser string; any other text is sent as it is).
struct CrawlSettings {
  bool robots = true;
  std::string user_agent;  // empty: the crawl's default
};

class Settings {
 public:
  // file: the settings file name (a bare name lives in the config folder).
  Settings() : file_(kSettingsFile) {}
  explicit Settings(std::string file) : file_(std::move(file)) {}

  // "save", or the default save folder when that is empty.
  std::string SaveFolder(sysint::CommandRunner& runner) const;
  std::string SavedSaveFolder() const;  // the raw "save" value
  bool WriteSaveFolder(const std::string& folder) const;
  // "path", with the address box's template text as the default.
  std::string LastAddress(const std::string& template_text) const;
  bool WriteLastAddress(const std::string& address) const;
  // "https": "1" records HTTPS sites during a capture (the local authority answers the
  // browser); anything else tunnels HTTPS untouched.
  bool RecordHttps() const;
  bool WriteRecordHttps(bool on) const;
  // "language": "zh" or "en" sets the windows' language; empty follows the locale.
  std::string Language() const;
  bool WriteLanguage(const std::string& language) const;
  // "tunnel_ports": ports besides 443 that a browser's CONNECT may reach ("8443,9443").
  std::string TunnelPorts() const;
  // "warc": the web archive file crawls and captures write their exchanges into, when
  // no other is named (empty: none); "warc_max_size" ("500M", "1G"; default 1G): the
  // size past which the next numbered file starts.
  std::string WarcFile() const;
  bool WriteWarcFile(const std::string& path) const;
  std::uint64_t WarcMaxSize() const;
  // A port value that is not a number from 1 to 65535 keeps its default.
  CommunitySettings Community() const;
  CrawlSettings Crawl() const;

 private:
  std::string file_;
};

}  // namespace sg::shell
