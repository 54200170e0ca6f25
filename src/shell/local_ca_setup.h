// The local certificate authority as the user handles it: where it lives (a folder of the
// settings), and adding its certificate to the browsers' certificate database or taking
// it out again. Nothing is ever added without the user asking for it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sysint/process.h"

namespace sg {
struct HttpsRecording;
}

namespace sg::shell {

inline constexpr const char* kCaNickname = "sitegrab local CA";

// The settings folder's "ca" folder (native path).
std::string LocalCaFolder();
// The shared NSS database of the user ($HOME/.pki/nssdb), which Chromium reads on Linux.
std::string UserNssDatabase();

struct CaOutcome {
  // What happened, for a window that words it in its own language.
  enum class What { Installed, Removed, WasNotThere, ToolMissing, ToolFailed, FolderFailed };
  bool ok = false;
  std::string message;  // what happened, one line, in English (the command line's)
  What what = What::ToolFailed;
  std::string tool_output;  // certutil's first line of output when it failed, as it wrote it
};

// Adds the certificate at cert_path to the NSS database in nssdb_folder (made when it is
// missing) as a trusted authority for web servers, under kCaNickname. Uses certutil.
CaOutcome InstallLocalCa(sysint::CommandRunner& runner, const std::string& cert_path, const std::string& nssdb_folder);
// Takes the certificate named kCaNickname out of that database again.
CaOutcome RemoveLocalCa(sysint::CommandRunner& runner, const std::string& nssdb_folder);

// The authority (made on first use) and the origins' trust for recording HTTPS:
// upstream_ca_file, when not empty, is trusted beside the system's store. Null with a
// reason in error.
std::shared_ptr<HttpsRecording> PrepareHttpsRecording(const std::string& upstream_ca_file, std::string& error);

// "8443,9443" -> {8443, 9443}; false for anything that is not a list of ports 1-65535.
bool ParsePortList(const std::string& text, std::vector<int>& ports);

}  // namespace sg::shell
