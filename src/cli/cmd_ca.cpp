// `sitegrab ca path|install|remove`: the local certificate authority that answers the
// browser when HTTPS is recorded. It is made on first use in the settings folder; it is
// trusted by the browsers only after `install`, and `remove` takes that trust away again.
#include <cstdio>
#include <string>
#include <vector>

#include "capture/tls_bridge.h"
#include "cli/command.h"
#include "net/local_ca.h"
#include "shell/local_ca_setup.h"
#include "sysint/process.h"

namespace {

using namespace sg::shell;

sg::OptionParser Parser(std::vector<std::string>& actions) {
  sg::OptionParser p("sitegrab ca", "path|install|remove",
                     "the local certificate authority used with capture --https: print its\n"
                     "certificate's path, trust it in the browsers' certificate database\n"
                     "($HOME/.pki/nssdb, with certutil), or take it out again");
  p.Arguments(&actions);
  return p;
}

std::unique_ptr<sg::LocalCa> Load() {
  std::string error;
  auto ca = sg::LocalCa::LoadOrCreate(LocalCaFolder(), error);
  if (!ca) std::fprintf(stderr, "sitegrab ca: %s\n", error.c_str());
  return ca;
}

int Run(int argc, char** argv) {
  std::vector<std::string> actions;
  sg::OptionParser parser = Parser(actions);
  if (auto status = parser.ParseAndAnswer(argc, argv)) return *status;
  if (actions.size() != 1) return parser.Fail("one action is needed");
  const std::string& action = actions.front();
  sg::sysint::SpawnRunner runner(60);
  if (action == "path") {
    auto ca = Load();
    if (!ca) return 1;
    std::printf("%s\n", ca->CertPath().c_str());
    return 0;
  }
  if (action == "install") {
    auto ca = Load();
    if (!ca) return 1;
    CaOutcome r = InstallLocalCa(runner, ca->CertPath(), UserNssDatabase());
    std::fprintf(r.ok ? stdout : stderr, "%s\n", r.message.c_str());
    return r.ok ? 0 : 1;
  }
  if (action == "remove") {
    CaOutcome r = RemoveLocalCa(runner, UserNssDatabase());
    std::fprintf(r.ok ? stdout : stderr, "%s\n", r.message.c_str());
    return r.ok ? 0 : 1;
  }
  return parser.Fail("unknown action " + action);
}

sg::cli::RegisterCommand reg("ca", Run, [] {
  std::vector<std::string> actions;
  return Parser(actions).Listing();
});

}  // namespace
