// The desktop program: the window's program entry.
#pragma once

#include <cstdio>

namespace sg::ui {

// True when a windowing system can be reached: $DISPLAY or $WAYLAND_DISPLAY is set, or
// a platform was asked for explicitly with $QT_QPA_PLATFORM.
bool DisplayAvailable();

// Runs the window until it is closed; the exit status. Without a display it says so
// in one line, calls print_usage and returns 2.
int RunGui(int argc, char** argv, void (*print_usage)(std::FILE*));

}  // namespace sg::ui
