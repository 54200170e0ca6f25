// sitegrab-hub: the community server that sitegrab's chat and statistics calls talk to.
// `sitegrab-hub --help` lists the options.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/options.h"
#include "base/report.h"
#include "hub/hub.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  sg::StderrReportSink sink("sitegrab-hub");
  sg::ScopedReportSink reports(&sink);
  sg::hub::HubOptions options;
  // Started by the service manager with a state directory (StateDirectory= in the unit),
  // the database lives there unless --db says otherwise.
  if (const char* state = std::getenv("STATE_DIRECTORY"); state && *state) {
    const std::string folders = state;  // several are separated by ':'; the first is ours
    options.db_path = folders.substr(0, folders.find(':')) + "/hub.sqlite";
  }
  sg::OptionParser parser("sitegrab-hub", "", "the community server: the chat relay and the statistics service");
  parser.Version("sitegrab-hub")
      .Text("--bind", "ADDRESS", &options.bind, "address both ports listen on (default 127.0.0.1; 0.0.0.0 for all)",
            "an address")
      .Number("--udp", "PORT", &options.udp_port, 0, 65535, "chat relay port (default 4161; 0: a free port)",
              "a port number")
      .Number("--http", "PORT", &options.http_port, 0, 65535, "statistics port (default 8089; 0: a free port)",
              "a port number")
      // An empty name is SQLite's private temporary database.
      .TextMayBeEmpty("--db", "FILE", &options.db_path,
                      "SQLite file (default hub.sqlite in $STATE_DIRECTORY when the service\n"
                      "manager sets it, else in the current folder)");
  if (auto status = parser.ParseAndAnswer(argc, argv)) return *status;
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  sg::hub::Hub hub(options);
  if (!hub.Start()) {
    std::fprintf(stderr, "sitegrab-hub: %s\n", hub.Error().c_str());
    return 1;
  }
  // The ports as bound, on one line, so that a caller that asked for port 0 finds them.
  std::printf("sitegrab-hub: chat udp %d, statistics http %d on %s\n", hub.UdpPort(), hub.HttpPort(),
              options.bind.c_str());
  std::fflush(stdout);
  while (!g_stop) {
    struct timespec ts{0, 100 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  hub.Stop();
  return 0;
}
