// Stand-ins for the desktop and the outside programs, so the tests never touch either.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "sysint/desktop_proxy.h"
#include "sysint/process.h"

namespace sg::sysint::test {

// Records each call as text: "38:" followed by access type, proxy and bypass, or "39" for a
// settings change; results come from the scripted queues.
class RecordingHook : public DesktopProxyHook {
 public:
  bool SetProxyOption(const ProxyRecord& record) override {
    calls.push_back("38:" + std::to_string(record.access_type) + ":" + record.proxy + ":" + record.bypass);
    return Next(option_results);
  }
  bool SettingsChanged() override {
    calls.push_back("39");
    return Next(changed_results);
  }
  std::vector<std::string> calls;
  std::deque<bool> option_results;   // answers in turn; true once used up
  std::deque<bool> changed_results;

 private:
  // Pops the next scripted answer, answering true once the queue is empty.
  static bool Next(std::deque<bool>& q) {
    if (q.empty()) return true;
    bool r = q.front();
    q.pop_front();
    return r;
  }
};

// A gsettings that keeps its values in a map and records every call.
class FakeGsettings : public CommandRunner {
 public:
  // The call line is recorded before any check, so refused and malformed calls appear in calls
  // too.
  CommandResult Run(const std::vector<std::string>& argv) override {
    std::string line;
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
    calls.push_back(line);
    // Not installed, empty or not gsettings: a default CommandResult.
    if (!installed || argv.empty() || argv[0] != "gsettings") return {};
    // org.gnome.system.proxy is listed only when with_schema is set.
    if (argv.size() == 2 && argv[1] == "list-schemas")
      return {0, with_schema ? "org.gnome.desktop.interface\norg.gnome.system.proxy\n" : "org.gnome.other\n"};
    // Answers with a trailing newline; an unknown key adds an empty entry through operator[] and
    // answers "\n".
    if (argv.size() == 4 && argv[1] == "get") return {0, values[argv[2] + " " + argv[3]] + "\n"};
    // The value is stored exactly as passed, quotes included.
    if (argv.size() == 5 && argv[1] == "set") {
      values[argv[2] + " " + argv[3]] = argv[4];
      return {0, ""};
    }
    // Any other command form exits with status 1.
    return {1, ""};
  }
  bool installed = true;
  bool with_schema = true;
  // Starts in auto mode with a proxy host and port already set.
  std::map<std::string, std::string> values = {{"org.gnome.system.proxy mode", "'auto'"},
                                               {"org.gnome.system.proxy.http host", "'corp.proxy'"},
                                               {"org.gnome.system.proxy.http port", "3128"}};
  std::vector<std::string> calls;
};

}  // namespace sg::sysint::test
