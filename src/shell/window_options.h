// The window's options (`sitegrab gui`, and `sitegrab` without a command), declared once:
// the command line checks them before it loads the window, the window reads them.
#pragma once

#include "base/options.h"

namespace sg::shell {

struct WindowOptions {
  int proxy_port = 8888;
  int preview_port = 4416;
};

OptionParser WindowOptionParser(WindowOptions& o);

}  // namespace sg::shell
