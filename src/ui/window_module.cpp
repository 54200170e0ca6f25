// The window as a module that `sitegrab` loads only when the window is asked for, so
// that the command-line work (crawl, serve, capture) starts without the window
// libraries: they take longer to load than a small crawl takes to run.
#include <cstdio>

#include "ui/app.h"

extern "C" __attribute__((visibility("default"))) int sitegrab_window_main(int argc, char** argv,
                                                                          void (*print_usage)(std::FILE*)) {
  return sg::ui::RunGui(argc, argv, print_usage);
}
