// A shell with every outside part replaced: config and runtime folders in a sandbox,
// an in-memory registry, a recording desktop hook, browser and notifier, and servers
// that only pretend to listen.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sandbox.h"
#include "shell/app_shell.h"
#include "shell/app_state.h"
#include "shell/server_control.h"
#include "shell/services.h"

namespace sg::shell::test {

// Stands in for a listening server. Open counts every call in opens; once open it reports
// Listening without looking at next, otherwise it returns next and becomes open only when next is
// Listening, so a test can script a failed start followed by a good one.
class FakeServer : public ServerControl {
 public:
  explicit FakeServer(int port) : port_(port) {}
  ListenStatus Open() override {
    ++opens;
    if (open_) return ListenStatus::Listening;
    if (next == ListenStatus::Listening) open_ = true;
    return next;
  }
  // Closing makes the next Open consult next again.
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  int Port() const override { return port_; }
  ListenStatus next = ListenStatus::Listening;
  int opens = 0;

 private:
  bool open_ = false;
  int port_;
};

class RecordingHook : public sysint::DesktopProxyHook {
 public:
  bool SetProxyOption(const sysint::ProxyRecord& r) override {
    calls.push_back(std::to_string(r.access_type) + ":" + r.proxy);
    return true;
  }
  bool SettingsChanged() override { return true; }
  std::vector<std::string> calls;
};

class RecordingLauncher : public sysint::BrowserLauncher {
 public:
  using BrowserLauncher::BrowserLauncher;
  void ShellOpen(const std::string& file, const std::string& parameters) override {
    opened.push_back(file + "|" + parameters);
  }
  std::vector<std::string> opened;
};

// xdg-user-dir answers with a scripted folder; everything else fails.
class FakeRunner : public sysint::CommandRunner {
 public:
  // Records every argv. Only xdg-user-dir gets an answer, and only while desktop is non-empty; the
  // answer ends in a newline, as a command's output would. Everything else gets a default
  // CommandResult.
  sysint::CommandResult Run(const std::vector<std::string>& argv) override {
    calls.push_back(argv);
    if (!argv.empty() && argv[0] == "xdg-user-dir" && !desktop.empty()) return {0, desktop + "\n"};
    return {};
  }
  std::string desktop;
  std::vector<std::vector<std::string>> calls;
};

class ShellFixture : public ::testing::Test {
 protected:
  // Each variable is remembered before setenv overwrites it, so the destructor can put the
  // originals back. The runtime folder is made owner-only, and the desktop answer points into the
  // sandbox.
  ShellFixture() {
    Remember("XDG_CONFIG_HOME");
    Remember("XDG_RUNTIME_DIR");
    Remember("HOME");
    setenv("XDG_CONFIG_HOME", (box / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (box / "run").c_str(), 1);
    setenv("HOME", (box / "home").c_str(), 1);
    mkdir((box / "run").c_str(), 0700);
    runner.desktop = box / "desk";
  }
  ~ShellFixture() override {
    // A variable that was unset before the test is unset again rather than set to an empty string.
    for (const auto& [name, value] : saved_env_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  void Remember(const char* name) {
    const char* v = std::getenv(name);
    // A null pointer marks a variable that was unset, as distinct from one set to an empty string.
    saved_env_[name] = v ? std::make_unique<std::string>(v) : nullptr;
  }

  sg::test::Sandbox box;
  std::map<std::string, std::unique_ptr<std::string>> saved_env_;
  // Members are built in declaration order, and services, launcher and shell take earlier members
  // by reference, so each of these must stay below the members it is given.
  AppState state;
  RecordingNotifier notifier;
  sysint::FileRegistry registry{""};
  RecordingHook hook;
  RecordingLauncher launcher{registry};
  FakeRunner runner;
  std::vector<std::string> resolved;  // addresses handed to the resolver
  // The resolver records each address it is handed and returns it unchanged, so a prepared address
  // stays as typed.
  ShellServices services{notifier, registry, hook, launcher, runner, [this](std::string_view a) {
                           resolved.emplace_back(a);
                           return std::string(a);
                         }};
  FakeServer proxy{8888};
  FakeServer preview{4416};
  AppShell shell{state, services, proxy, preview};
};

}  // namespace sg::shell::test
