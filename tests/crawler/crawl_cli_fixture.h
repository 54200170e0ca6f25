// Runs the built `sitegrab crawl` as a user would, in a sandbox, for the command-line tests.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "crawl_test_util.h"
#include "sandbox.h"

extern char** environ;

namespace sg::crawler {

// The program of this build: named by SG_SITEGRAB, else found from the build folder
// (SG_BINARY_DIR, or the folder three levels above this test program).
inline std::string SitegrabPath() {
  if (const char* p = std::getenv("SG_SITEGRAB")) return p;
  if (std::getenv("SG_BINARY_DIR")) return test::BinaryDir() + "/src/cli/sitegrab";
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path().parent_path().parent_path() / "src/cli/sitegrab").string();
}

struct CliRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

class CrawlCli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(SitegrabPath())) GTEST_SKIP() << "no sitegrab program at " << SitegrabPath();
  }

  // env: "NAME=value" sets a variable of the program's environment, "NAME" takes it out.
  pid_t Start(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), {SitegrabPath(), "crawl"});
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) vars.emplace_back(*e);
    for (const std::string& change : env) {
      const std::string name = change.substr(0, change.find('='));
      std::erase_if(vars, [&](const std::string& v) { return v.rfind(name + "=", 0) == 0; });
      if (change.find('=') != std::string::npos) vars.push_back(change);
    }
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::string out = box_ / "stdout", err = box_ / "stderr";
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(rc, 0);
    return pid;
  }

  CliRun Wait(pid_t pid) {
    CliRun r;
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = test::ReadFile(box_ / "stdout");
    r.err = test::ReadFile(box_ / "stderr");
    return r;
  }

  test::Sandbox box_;
};

}  // namespace sg::crawler
