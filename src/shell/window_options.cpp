#include "shell/window_options.h"

namespace sg::shell {

OptionParser WindowOptionParser(WindowOptions& o) {
  OptionParser p("sitegrab gui", "", "open the main window (also what sitegrab does without a command)");
  // The two ports, for a run beside another copy's servers (and for tests).
  p.Number("--proxy-port", "P", &o.proxy_port, 0, 65535, "the capture proxy's port (default 8888; 0: a free port)",
           "a port number")
      .Number("--preview-port", "P", &o.preview_port, 0, 65535,
              "the preview server's port (default 4416; 0: a free port)", "a port number");
  return p;
}

}  // namespace sg::shell
