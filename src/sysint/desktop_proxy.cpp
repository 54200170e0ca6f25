/*
 * Points the GNOME desktop's HTTP proxy at a host and port through the gsettings command, and puts
 * the user's earlier setting back when asked to clear it. Available probes once for the proxy
 * schema and caches the answer, and Get and Set each run one gsettings command. Before the first
 * change, the old mode, host and port are copied into the registry under kSavedKey exactly as
 * gsettings printed them. Clearing writes those same texts back and then removes them.
 */
#include "sysint/desktop_proxy.h"

#include "base/text.h"

namespace sg::sysint {

namespace {

constexpr const char* kProxySchema = "org.gnome.system.proxy";
constexpr const char* kHttpSchema = "org.gnome.system.proxy.http";

// gsettings prints GVariant text ('manual', 8888); setting it back takes the same text.
std::string Chomp(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// Wraps text as a single-quoted GVariant string and escapes quotes and backslashes, so a'b becomes
// 'a\'b'.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

bool GnomeProxyHook::Available() {
  // The schema probe runs only on the first call; later calls reuse the cached answer, even a
  // negative one.
  if (!available_) {
    available_ = false;
    {
      CommandResult r = runner_.Run({"gsettings", "list-schemas"});
      if (r.exit_code == 0) {
        for (size_t start = 0; start < r.output.size();) {
          size_t end = r.output.find('\n', start);
          if (end == std::string::npos) end = r.output.size();
          // Only a whole line equal to the schema name counts, so a line holding
          // org.gnome.system.proxy.http does not match on its own.
          if (r.output.compare(start, end - start, kProxySchema) == 0) available_ = true;
          start = end + 1;
        }
      }
    }
  }
  return *available_;
}

std::optional<std::string> GnomeProxyHook::Get(const char* schema, const char* key) {
  CommandResult r = runner_.Run({"gsettings", "get", schema, key});
  if (r.exit_code != 0) return std::nullopt;
  return Chomp(r.output);
}

bool GnomeProxyHook::Set(const char* schema, const char* key, const std::string& value) {
  return runner_.Run({"gsettings", "set", schema, key, value}).exit_code == 0;
}

bool GnomeProxyHook::SetProxyOption(const ProxyRecord& record) {
  if (!Available()) return true;
  const bool saved = registry_.GetValue(RegRoot::CurrentUser, kSavedKey, "mode").has_value();
  if (record.access_type == kAccessProxy) {
    size_t colon = record.proxy.rfind(':');
    std::string host = colon == std::string::npos ? record.proxy : record.proxy.substr(0, colon);
    std::string port = colon == std::string::npos ? "80" : record.proxy.substr(colon + 1);
    if (host.empty() || port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return false;
    if (!saved) {
      auto mode = Get(kProxySchema, "mode");
      auto old_host = Get(kHttpSchema, "host");
      auto old_port = Get(kHttpSchema, "port");
      if (!mode || !old_host || !old_port) return false;
      registry_.SetValue(RegRoot::CurrentUser, kSavedKey, "host", RegSz(*old_host));
      registry_.SetValue(RegRoot::CurrentUser, kSavedKey, "port", RegSz(*old_port));
      // "mode" last: its presence says the saved setting is whole.
      if (!registry_.SetValue(RegRoot::CurrentUser, kSavedKey, "mode", RegSz(*mode))) return false;
    }
    // Every set is tried even when an earlier one fails; the result is true only when all three
    // succeeded.
    bool ok = Set(kHttpSchema, "host", Quoted(host));
    ok = Set(kHttpSchema, "port", port) && ok;
    ok = Set(kProxySchema, "mode", "'manual'") && ok;
    return ok;
  }
  // Clearing: put back what the user had, and only when we changed it.
  if (!saved) return true;
  std::string mode = RegReadText(registry_, RegRoot::CurrentUser, std::string(kSavedKey) + "\\mode");
  std::string host = RegReadText(registry_, RegRoot::CurrentUser, std::string(kSavedKey) + "\\host");
  std::string port = RegReadText(registry_, RegRoot::CurrentUser, std::string(kSavedKey) + "\\port");
  // The saved texts are already in gsettings form, so they go back unquoted. A missing text falls
  // back to an empty host, port 0 or mode 'none'.
  bool ok = Set(kHttpSchema, "host", host.empty() ? "''" : host);
  ok = Set(kHttpSchema, "port", port.empty() ? "0" : port) && ok;
  ok = Set(kProxySchema, "mode", mode.empty() ? "'none'" : mode) && ok;
  // When any restore fails, the saved copy is kept so that a later clear can try again.
  if (ok) {
    registry_.DeleteValue(RegRoot::CurrentUser, kSavedKey, "mode");
    registry_.DeleteValue(RegRoot::CurrentUser, kSavedKey, "host");
    registry_.DeleteValue(RegRoot::CurrentUser, kSavedKey, "port");
  }
  return ok;
}

}  // namespace sg::sysint
