// `sitegrab gui` (and `sitegrab` without a command): the main window.
#include "cli/command.h"

#ifdef SG_HAVE_GUI
#include <string>
#include <vector>

#include "ui/app.h"

namespace {

int RunGuiCommand(int argc, char** argv) {
  // The window system knows the program by the first argument: "sitegrab", not "gui".
  std::vector<char*> args(argv, argv + argc);
  std::string name = "sitegrab";
  args[0] = name.data();
  args.push_back(nullptr);
  return sg::ui::RunGui(argc, args.data(), sg::cli::PrintUsage);
}

sg::cli::RegisterCommand reg("gui", RunGuiCommand,
                             "  gui [--proxy-port P] [--preview-port P]\n"
                             "                       open the main window (also what sitegrab does without a command)\n");

}  // namespace
#endif
