// Switching the machine off at the end of a crawl, when the user asked for it.
#pragma once

#include "sysint/process.h"

namespace sg::sysint {

class PowerControl {
 public:
  virtual ~PowerControl() = default;
  // True when the request was accepted.
  virtual bool PowerOff() = 0;
};

// Asks systemd (`systemctl poweroff`); the desktop's policy decides whether it may.
class SystemPowerControl : public PowerControl {
 public:
  explicit SystemPowerControl(CommandRunner& runner) : runner_(runner) {}
  bool PowerOff() override { return runner_.Run({"systemctl", "poweroff"}).exit_code == 0; }

 private:
  CommandRunner& runner_;
};

}  // namespace sg::sysint
