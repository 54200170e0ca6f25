// The command-line front end of sitegrab.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/command.h"

namespace sg::cli {

std::map<std::string, CommandInfo>& Commands() {
  static std::map<std::string, CommandInfo> commands;
  return commands;
}

void PrintUsage(std::FILE* out) {
  std::fputs("usage: sitegrab [<command> [options]]\n\ncommands:\n", out);
  for (const auto& [name, info] : Commands()) std::fputs(info.usage.c_str(), out);
  std::fputs("  help                 show this text\n", out);
}

}  // namespace sg::cli

using sg::cli::PrintUsage;

int main(int argc, char** argv) {
  auto& commands = sg::cli::Commands();
  // Without a command the desktop program opens its window (when it carries one).
  if (argc < 2 && commands.count("gui")) return commands["gui"].run(argc, argv);
  if (argc < 2 || std::strcmp(argv[1], "help") == 0 || std::strcmp(argv[1], "--help") == 0) {
    PrintUsage(stdout);
    return 0;
  }
  auto it = commands.find(argv[1]);
  if (it == commands.end()) {
    std::fprintf(stderr, "sitegrab: unknown command '%s'\n\n", argv[1]);
    PrintUsage(stderr);
    return 2;
  }
  return it->second.run(argc - 1, argv + 1);
}
