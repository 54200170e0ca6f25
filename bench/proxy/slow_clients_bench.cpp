// How long a browser's request through the capture proxy takes while 1,000 other
// connections each trickle part of a request line (or send nothing at all).
//
// usage: bench_slow_clients [slow_count] [rounds]
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_proxy.h"
#include "net/socket_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// An origin that answers every request with one small page and closes.
class Origin {
 public:
  // The listener binds port 0 on loopback so the system picks a free port, and LocalAddress reads
  // that port back into port_; if any setup step fails, the constructor returns early and port_
  // stays 0.
  Origin() {
    // A listener that could not be set up shows as every timed request failing.
    if (!listener_.Create() || !listener_.Bind(0, "127.0.0.1", true) || !listener_.Listen(128)) return;
    std::string address;
    listener_.LocalAddress(address, port_);
    thread_ = std::thread([this] {
      for (;;) {
        sg::SocketServer c;
        // Accept fails once the destructor has shut the listener down, and that ends the thread.
        if (!listener_.Accept(c)) return;
        std::string request, piece;
        while (request.find("\r\n\r\n") == std::string::npos && c.Receive(piece, 5) && !piece.empty()) request += piece;
        static_cast<void>(c.Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello", 5));
        c.Close();
      }
    });
  }
  // Shutdown comes before join so that the thread's pending Accept fails and the loop returns;
  // otherwise join could wait on it forever.
  ~Origin() {
    listener_.Shutdown();
    if (thread_.joinable()) thread_.join();
  }
  int Port() const { return port_; }

 private:
  sg::SocketServer listener_;
  int port_ = 0;
  std::thread thread_;
};

// Opens a plain blocking loopback connection and returns its descriptor, or -1 when connect fails.
int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One whole exchange through the proxy; seconds, or -1 when no answer came.
double TimedRequest(int proxy_port, int origin_port) {
  // The clock starts before the connection is made, so connection setup counts in the measured
  // time.
  auto start = Clock::now();
  sg::SocketServer c;
  if (!c.Create() || !c.Connect("127.0.0.1", proxy_port)) return -1;
  std::string host = "127.0.0.1:" + std::to_string(origin_port);
  // The absolute-form target is what a proxy needs to find the origin; "Connection: close" lets
  // the read loop below end when the answer is complete.
  const std::string request = "GET http://" + host + "/ HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  if (c.Send(request, 30) != static_cast<int>(request.size())) return -1;
  std::string all, piece;
  while (c.Receive(piece, 60) && !piece.empty()) all += piece;
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // A reply that lacks the origin's body counts as unanswered, however long it took.
  return all.find("hello") == std::string::npos ? -1 : seconds;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, so a bad argument means no slow connections or no
  // rounds.
  int slow_count = argc > 1 ? std::atoi(argv[1]) : 1000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  // Raises the soft descriptor limit to the hard one so that a thousand held connections plus the
  // proxy's own sockets fit; failures are ignored.
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  sg::WinsockScope sockets;
  sockets.Start();

  Origin origin;
  sg::CaptureProxyConfig config;
  // Port 0 lets the proxy take a free port, which Port() reports afterwards.
  config.port = 0;
  // The snapshot provider returns an empty snapshot and the saver discards everything, so only
  // forwarding is measured.
  sg::CaptureProxy proxy(config, [] { return sg::CaptureSnapshot{}; });
  proxy.SetSaver([](auto&&...) {});
  if (!proxy.Start()) {
    std::fprintf(stderr, "proxy did not start\n");
    return 1;
  }
  std::vector<int> slow;
  // Stops at the first failed connect; slow.size() then reports how many were really held.
  for (int i = 0; i < slow_count; ++i) {
    int fd = Connect(proxy.Port());
    if (fd < 0) break;
    // Even-numbered connections send 21 bytes of an unfinished request line and odd ones send
    // nothing; MSG_NOSIGNAL keeps a closed connection from raising SIGPIPE.
    if (i % 2 == 0) ::send(fd, "GET http://127.0.0.1:", 21, MSG_NOSIGNAL);
    slow.push_back(fd);
  }
  std::vector<double> times;
  int unanswered = 0;
  for (int r = 0; r < rounds; ++r) {
    double t = TimedRequest(proxy.Port(), origin.Port());
    if (t < 0) ++unanswered;
    else times.push_back(t);
  }
  std::sort(times.begin(), times.end());
  // Index is q times (count - 1), rounded down: with 20 times, q = 0.5 gives index 9 and q = 1.0
  // gives 19, the maximum; with no times it returns -1.
  auto at = [&](double q) { return times.empty() ? -1.0 : times[static_cast<std::size_t>(q * (times.size() - 1))]; };
  std::printf("slow connections held: %zu (half with part of a request line, half silent)\n", slow.size());
  std::printf("normal requests: %d, unanswered %d; time to answer: median %.1f ms, max %.1f ms\n", rounds, unanswered,
              at(0.5) * 1000, at(1.0) * 1000);
  for (int fd : slow) ::close(fd);
  proxy.Stop();
  // Success needs every request answered and the slowest under one second.
  return unanswered == 0 && at(1.0) < 1.0 ? 0 : 1;
}
