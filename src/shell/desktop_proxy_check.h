// Whether pointing the desktop's proxy setting at the capture proxy reaches the browser.
// The setting is written with gsettings; it "succeeds" without a session bus (the
// value goes nowhere), and desktops other than the GNOME family keep their own setting
// that browsers read instead. The capture panel then says so and shows the address to
// set by hand.
#pragma once

#include <functional>
#include <string>

namespace sg::shell {

// Reads an environment variable; empty when unset.
using EnvReader = std::function<std::string(const char* name)>;
EnvReader ProcessEnv();

// GBK: why the desktop's proxy setting does not take; empty when it does.
// settings_available: the desktop's proxy schema is there to be written.
std::string DesktopProxyProblem(const EnvReader& env, bool settings_available);

// GBK: the capture panel's note for a problem; empty for none.
std::string ProxyByHandNote(const std::string& problem);

}  // namespace sg::shell
