// Sub-commands of the sitegrab command line register themselves here, one file each.
#pragma once

#include <cstdio>
#include <map>
#include <string>

namespace sg::cli {

// argv[0] is the sub-command's name; returns the process exit status.
using CommandFn = int (*)(int argc, char** argv);

struct CommandInfo {
  CommandFn run;
  std::string usage;  // one or more lines for the usage text
};

std::map<std::string, CommandInfo>& Commands();

// The program's usage text: every command's lines.
void PrintUsage(std::FILE* out);

// Servers listen on loopback unless told otherwise. Any other address is said out loud
// on stderr: whoever reaches it can use the proxy and read the copy.
inline void WarnWhenReachable(const std::string& address) {
  if (address.rfind("127.", 0) == 0) return;
  std::fprintf(stderr,
               "sitegrab: warning: listening on %s: anyone who can reach this address can use the proxy "
               "and read the copy\n",
               address.empty() ? "0.0.0.0" : address.c_str());
}

// The address a browser on this machine uses for a server bound to address.
inline std::string ShownAddress(const std::string& address) {
  return address.empty() || address == "0.0.0.0" ? "0.0.0.0 (every address of this machine)" : address;
}

struct RegisterCommand {
  RegisterCommand(const char* name, CommandFn run, const char* usage) { Commands()[name] = {run, usage}; }
};

}  // namespace sg::cli
