// sitegrab-hub: the community server that sitegrab's chat and statistics calls talk to.
//   sitegrab-hub [--bind ADDRESS] [--udp PORT] [--http PORT] [--db FILE]
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "hub/hub.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: sitegrab-hub [--bind ADDRESS] [--udp PORT] [--http PORT] [--db FILE]\n"
               "  --bind  address both ports listen on (default 127.0.0.1; 0.0.0.0 for all)\n"
               "  --udp   chat relay port (default 4161)\n"
               "  --http  statistics port (default 8089)\n"
               "  --db    SQLite file (default hub.sqlite)\n");
}

bool ParsePortArg(const char* text, int& port) {
  if (!*text || std::strlen(text) > 5) return false;
  int value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
  }
  if (value > 65535) return false;
  port = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  sg::hub::HubOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    }
    if (i + 1 >= argc) {
      Usage(stderr);
      return 2;
    }
    const char* value = argv[++i];
    bool ok = true;
    if (arg == "--bind") options.bind = value;
    else if (arg == "--udp") ok = ParsePortArg(value, options.udp_port);
    else if (arg == "--http") ok = ParsePortArg(value, options.http_port);
    else if (arg == "--db") options.db_path = value;
    else ok = false;
    if (!ok) {
      std::fprintf(stderr, "sitegrab-hub: bad option %s %s\n", arg.c_str(), value);
      Usage(stderr);
      return 2;
    }
  }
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
