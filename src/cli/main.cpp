// The command-line front end of sitegrab.
#include <cstdio>
#include <string>
#include <vector>

#include "base/fd_limit.h"
#include "base/options.h"
#include "base/report.h"
#include "cli/command.h"

namespace sg::cli {

std::map<std::string, CommandInfo>& Commands() {
  static std::map<std::string, CommandInfo> commands;
  return commands;
}

namespace {

// The program's own options; the commands follow in the help text.
OptionParser ProgramParser(std::vector<std::string>& rest) {
  std::string commands = "commands:\n";
  for (const auto& [name, info] : Commands()) commands += info.listing();
  commands += "  help [COMMAND]\n      show this text, or the command's help\n";
  commands += "\nEvery command takes -h, --help for its own help.\n";
  OptionParser p("sitegrab", "[COMMAND [options]]",
                 "copy web sites into a local folder and serve the copy; without a command\n"
                 "the window opens (when this build carries it)");
  p.Version("sitegrab").StopAtFirstArgument().Arguments(&rest).Epilog(commands);
  return p;
}

}  // namespace

void PrintUsage(std::FILE* out) {
  std::vector<std::string> rest;
  std::fputs(ProgramParser(rest).Help().c_str(), out);
}

}  // namespace sg::cli

int main(int argc, char** argv) {
  sg::StderrReportSink sink("sitegrab");
  sg::ScopedReportSink reports(&sink);
  // The proxy and the servers hold a descriptor per connection (commands with --verbose
  // say the figure).
  sg::RaiseDescriptorLimit();
  auto& commands = sg::cli::Commands();
  std::vector<std::string> rest;
  sg::OptionParser parser = sg::cli::ProgramParser(rest);
  if (auto status = parser.ParseAndAnswer(argc, argv)) return *status;
  // The command and its arguments are the last ones of argv, as they were given.
  const int at = argc - static_cast<int>(rest.size());
  if (rest.empty()) {
    // Without a command the desktop program opens its window (when it carries one).
    if (commands.count("gui")) return commands["gui"].run(argc, argv);
    sg::cli::PrintUsage(stdout);
    return 0;
  }
  const std::string& name = rest.front();
  if (name == "help") {
    if (rest.size() == 1) {
      sg::cli::PrintUsage(stdout);
      return 0;
    }
    if (rest.size() > 2) return parser.Fail("help takes one command name");
    auto it = commands.find(rest[1]);
    if (it == commands.end()) return parser.Fail("unknown command '" + rest[1] + "'");
    std::string help = "--help";
    char* args[] = {argv[at + 1], help.data(), nullptr};
    return it->second.run(2, args);
  }
  auto it = commands.find(name);
  if (it == commands.end()) return parser.Fail("unknown command '" + name + "'");
  return it->second.run(argc - at, argv + at);
}
