// `sitegrab ca path|install|remove`: the local certificate authority that answers the
// browser when HTTPS is recorded. It is made on first use in the settings folder; it is
// trusted by the browsers only after `install`, and `remove` takes that trust away again.
#include <cstdio>
#include <string>

#include "capture/tls_bridge.h"
#include "cli/command.h"
#include "net/local_ca.h"
#include "shell/local_ca_setup.h"
#include "sysint/process.h"

namespace {

using namespace sg::shell;

constexpr const char* kUsage =
    "  ca path|install|remove\n"
    "                       the local certificate authority used with capture --https: print its\n"
    "                       certificate's path, trust it in the browsers' certificate database\n"
    "                       ($HOME/.pki/nssdb, with certutil), or take it out again\n";

int Usage(const char* problem) {
  std::fprintf(stderr, "sitegrab ca: %s\nusage: sitegrab\n%s", problem, kUsage);
  return 2;
}

std::unique_ptr<sg::LocalCa> Load() {
  std::string error;
  auto ca = sg::LocalCa::LoadOrCreate(LocalCaFolder(), error);
  if (!ca) std::fprintf(stderr, "sitegrab ca: %s\n", error.c_str());
  return ca;
}

int Run(int argc, char** argv) {
  if (argc != 2) return Usage("one action is needed");
  std::string action = argv[1];
  if (action == "--help" || action == "-h") {
    std::printf("usage: sitegrab\n%s", kUsage);
    return 0;
  }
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
  return Usage(("unknown action " + action).c_str());
}

sg::cli::RegisterCommand reg("ca", Run, kUsage);

}  // namespace
