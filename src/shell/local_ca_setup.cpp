/*
 * Handles the local authority's certificate in the user's NSS database by running certutil through
 * a CommandRunner, and turns each run into a CaOutcome with an English line and a What code.
 * Install makes the database when its folder is missing, deletes any entry under kCaNickname, then
 * adds the certificate. Remove lists first, so that an absent entry counts as success. The file
 * also gives the CA folder, prepares HTTPS recording and parses port lists.
 */
#include "shell/local_ca_setup.h"

#include <sys/stat.h>

#include <cstdlib>

#include "capture/tls_bridge.h"
#include "sysint/config_paths.h"

namespace sg::shell {
namespace {

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

using What = CaOutcome::What;

CaOutcome Outcome(bool ok, std::string message, What what, std::string tool_output = {}) {
  return {ok, std::move(message), what, std::move(tool_output)};
}

CaOutcome Failed(const sysint::CommandResult& r, const std::string& what) {
  // Exit code -1 is taken as certutil not starting; for other codes only the first output line is
  // kept, e.g. exit 255 with output "x\ny" gives "... (certutil exit 255): x".
  if (r.exit_code == -1) return Outcome(false, "certutil cannot be run; it comes with the package libnss3-tools", What::ToolMissing);
  std::string detail = r.output.substr(0, r.output.find('\n'));
  return Outcome(false, what + " (certutil exit " + std::to_string(r.exit_code) + (detail.empty() ? ")" : "): " + detail),
          What::ToolFailed, detail);
}

}  // namespace

std::string LocalCaFolder() { return sysint::ConfigFolder() + "/ca"; }

std::string UserNssDatabase() {
  const char* home = std::getenv("HOME");
  // With HOME unset or empty, the path is "/.pki/nssdb".
  return std::string(home && *home ? home : "") + "/.pki/nssdb";
}

CaOutcome InstallLocalCa(sysint::CommandRunner& runner, const std::string& cert_path, const std::string& nssdb_folder) {
  // The "sql:" prefix makes certutil use the SQLite database format in that folder.
  const std::string db = "sql:" + nssdb_folder;
  if (!IsFolder(nssdb_folder)) {
    if (!sysint::EnsurePrivateFolder(nssdb_folder)) return Outcome(false, "cannot create " + nssdb_folder, What::FolderFailed);
    // The new database has no password, so the -D and -A runs below ask for none.
    sysint::CommandResult made = runner.Run({"certutil", "-N", "-d", db, "--empty-password"});
    if (made.exit_code != 0) return Failed(made, "cannot create the certificate database in " + nssdb_folder);
  }
  // An older copy under the same name would stay in the way of the new one.
  runner.Run({"certutil", "-D", "-d", db, "-n", kCaNickname});
  // Trust "C,," marks the certificate as an authority for server certificates only, with nothing
  // for mail or code signing.
  sysint::CommandResult r = runner.Run({"certutil", "-A", "-d", db, "-n", kCaNickname, "-t", "C,,", "-i", cert_path});
  if (r.exit_code != 0) return Failed(r, "cannot add " + cert_path + " to " + nssdb_folder);
  return Outcome(true, "\"" + std::string(kCaNickname) + "\" is trusted in " + nssdb_folder +
                    "; restart the browser so that it reads it again",
          What::Installed);
}

CaOutcome RemoveLocalCa(sysint::CommandRunner& runner, const std::string& nssdb_folder) {
  if (!IsFolder(nssdb_folder)) return Outcome(true, "no certificate database in " + nssdb_folder + ": nothing to remove", What::WasNotThere);
  const std::string db = "sql:" + nssdb_folder;
  sysint::CommandResult listed = runner.Run({"certutil", "-L", "-d", db, "-n", kCaNickname});
  // Exit -1 gives a ToolMissing outcome, whose message does not use the empty description.
  if (listed.exit_code == -1) return Failed(listed, "");
  // Any other nonzero exit from the listing is taken as the nickname being absent, which counts as
  // success.
  if (listed.exit_code != 0) return Outcome(true, "\"" + std::string(kCaNickname) + "\" is not in " + nssdb_folder, What::WasNotThere);
  sysint::CommandResult r = runner.Run({"certutil", "-D", "-d", db, "-n", kCaNickname});
  if (r.exit_code != 0) return Failed(r, "cannot remove \"" + std::string(kCaNickname) + "\" from " + nssdb_folder);
  return Outcome(true, "\"" + std::string(kCaNickname) + "\" removed from " + nssdb_folder, What::Removed);
}

std::shared_ptr<HttpsRecording> PrepareHttpsRecording(const std::string& upstream_ca_file, std::string& error) {
  return HttpsRecording::Make(LocalCaFolder(), upstream_ca_file, error);
}

// Each comma-separated item has its spaces trimmed and must be one to five digits in 1-65535:
// "443, 8443" gives {443, 8443}, while "", "443," and "0" fail. ports is replaced only when the
// whole list passes.
bool ParsePortList(const std::string& text, std::vector<int>& ports) {
  std::vector<int> out;
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t comma = text.find(',', from);
    std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    while (!item.empty() && item.front() == ' ') item.erase(0, 1);
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (item.empty() || item.size() > 5) return false;
    int port = 0;
    for (char c : item) {
      if (c < '0' || c > '9') return false;
      // Five digits at most keep this below 100000, so it cannot overflow.
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return false;
    out.push_back(port);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  ports = std::move(out);
  return true;
}

}  // namespace sg::shell
