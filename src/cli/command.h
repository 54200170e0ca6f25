// Sub-commands of the sitegrab command line register themselves here, one file each.
#pragma once

#include <cstdio>
#include <map>
#include <string>

#include "base/options.h"

namespace sg::cli {

// argv[0] is the sub-command's name; returns the process exit status.
using CommandFn = int (*)(int argc, char** argv);

// The command's block in the program's help: its parser's Listing().
using ListingFn = std::string (*)();

struct CommandInfo {
  CommandFn run;
  ListingFn listing;
};

std::map<std::string, CommandInfo>& Commands();

// The program's help text: its own options, then every command with its options.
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
  RegisterCommand(const char* name, CommandFn run, ListingFn listing) { Commands()[name] = {run, listing}; }
};

}  // namespace sg::cli
