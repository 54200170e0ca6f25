// `sitegrab gui` (and `sitegrab` without a command): the main window, from the module
// that carries it. The module is looked for beside the program first (the build
// folder), then in the library folder of the installation the program lies in (a
// package installs it under another prefix than the build was configured with), then
// in the configured one.
#include "cli/command.h"

#ifdef SG_HAVE_GUI
#include "shell/window_options.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char* kModuleName = "sitegrab-window.so";
using WindowMain = int (*)(int, char**, void (*)(std::FILE*));

std::string ProgramFolder() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string p(path, static_cast<std::size_t>(n));
  std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

int RunGuiCommand(int argc, char** argv) {
  // The options are checked here, so that help and mistakes need neither the module nor
  // a display; the window reads them again with the same declarations.
  sg::shell::WindowOptions options;
  if (auto status = sg::shell::WindowOptionParser(options).ParseAndAnswer(argc, argv)) return *status;
  const std::string folder = ProgramFolder();
  std::vector<std::string> places = {folder + "/" + kModuleName,
                                     folder + "/../" + SG_WINDOW_MODULE_RELDIR + "/" + kModuleName,
                                     std::string(SG_WINDOW_MODULE_DIR) + "/" + kModuleName};
  void* module = nullptr;
  std::string errors;
  for (const std::string& place : places) {
    module = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module) break;
    const char* why = ::dlerror();
    errors += "\n  " + std::string(why ? why : place);
  }
  if (!module) {
    std::fprintf(stderr, "sitegrab: the window cannot be opened:%s\n", errors.c_str());
    return 2;
  }
  auto run = reinterpret_cast<WindowMain>(::dlsym(module, "sitegrab_window_main"));
  if (!run) {
    std::fprintf(stderr, "sitegrab: %s is not this program's window module\n", kModuleName);
    return 2;
  }
  // The window system knows the program by the first argument: "sitegrab", not "gui".
  std::vector<char*> args(argv, argv + argc);
  std::string name = "sitegrab";
  args[0] = name.data();
  args.push_back(nullptr);
  // The module stays loaded until the process ends: its threads and exit handlers use it.
  return run(argc, args.data(), sg::cli::PrintUsage);
}

sg::cli::RegisterCommand reg("gui", RunGuiCommand, [] {
  sg::shell::WindowOptions o;
  return sg::shell::WindowOptionParser(o).Listing();
});

}  // namespace
#endif
