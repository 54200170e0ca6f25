// The statistics server's HTTP side: the HTTP library with a bounded reader in front.
//
// The library's build on this system caps each header line (8 KiB) but not their
// number: a request with millions of short header lines is kept whole in memory. Here
// every connection is read by our own loop: the request head (request line and header
// lines up to the empty line) is read into a buffer of at most `max_head_bytes` and
// `max_header_lines` lines before the library parses it; a longer head is answered with
// 431 and the connection closed. Bodies stay capped by the library's payload limit, and
// an address may hold at most `max_connections_per_address` connections at once.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace sg::hub {

struct HttpLimits {
  std::size_t max_header_lines = 100;  // request line not counted
  std::size_t max_head_bytes = 16 * 1024;
  std::size_t max_connections_per_address = 16;
};

class BoundedHttpServer : public httplib::Server {
 public:
  explicit BoundedHttpServer(HttpLimits limits = {}) : limits_(limits) {}

  // Connections refused for the per-address cap and heads refused for their size.
  std::size_t RefusedConnections() const;
  std::size_t RefusedHeads() const;

 private:
  // Runs on one of the library's worker threads, once per accepted connection.
  bool process_and_close_socket(socket_t sock) override;
  bool ServeConnection(socket_t sock);

  HttpLimits limits_;
  mutable std::mutex mutex_;
  std::map<std::string, std::size_t> open_;  // connections per address
  std::size_t refused_connections_ = 0, refused_heads_ = 0;
};

}  // namespace sg::hub
