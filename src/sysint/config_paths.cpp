/*
 * Works out the per-user folders and the running program's own path, and creates a folder chain.
 * Settings go under $XDG_CONFIG_HOME or ~/.config, and runtime files under $XDG_RUNTIME_DIR when
 * that is usable, each with "/sitegrab" appended.
 */
#include "sysint/config_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/text.h"

namespace sg::sysint {

namespace {

std::string EnvOr(const char* name) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset.
  return v && *v ? std::string(v) : std::string();
}

std::string Home() {
  std::string home = EnvOr("HOME");
  return home.empty() ? std::string("/tmp") : home;
}

std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string ConfigFolder() {
  std::string base = EnvOr("XDG_CONFIG_HOME");
  // The XDG rules ignore a relative value.
  if (base.empty() || base[0] != '/') base = Home() + "/.config";
  return StripTrailingSlashes(base) + "/sitegrab";
}

std::string RuntimeFolder() {
  std::string base = EnvOr("XDG_RUNTIME_DIR");
  // Used only when absolute and an existing directory; otherwise runtime files share the config
  // folder.
  if (!base.empty() && base[0] == '/' && IsDir(base)) return StripTrailingSlashes(base) + "/sitegrab";
  return ConfigFolder();
}

std::string ProgramPath() {
  char buf[PATH_MAX + 1];
  // readlink adds no terminator, so n sets the length; a failure gives an empty path.
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string ProgramFolder() {
  std::string path = ProgramPath();
  size_t slash = path.rfind('/');
  // An empty path gives "."; "/prog" gives "/".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string ProgramFileName() {
  std::string path = ProgramPath();
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string CorePath(const std::string& native_path) { return Utf8ToGbk(native_path); }

bool EnsurePrivateFolder(const std::string& folder) {
  if (IsDir(folder)) return true;
  // Create each missing level; the last one with owner-only access.
  for (size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos != folder.size() && folder[pos] != '/') continue;
    std::string part = folder.substr(0, pos);
    if (IsDir(part)) continue;
    if (::mkdir(part.c_str(), pos == folder.size() ? 0700 : 0755) != 0 && errno != EEXIST) return false;
  }
  return IsDir(folder);
}

}  // namespace sg::sysint
