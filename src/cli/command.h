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

struct RegisterCommand {
  RegisterCommand(const char* name, CommandFn run, const char* usage) { Commands()[name] = {run, usage}; }
};

}  // namespace sg::cli
