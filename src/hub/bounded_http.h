// The statistics server's HTTP side: the HTTP library with a bounded reader in front.
//
// The library's build on this system caps each header line (8 KiB) but not their
// number: a request with millions of short header lines is kept whole in memory. Here
// every connection is read by our own loop: the request head (request line and header
// lines up to the empty line) is read into a buffer of at most `max_head_bytes` and
// `max_header_lines` lines before the library parses it; a longer head is answered with
// 431 and the connection closed. Bodies stay capped by the library's payload limit, and
// an address may hold at most `max_connections_per_address` connections at once.
//
// The library hands each accepted connection to its task queue, which would hold any
// number of them until a worker is free. Ours counts the connections in flight (waiting
// for a worker or being served) and refuses one beyond `max_connections_in_flight` at
// once, on the accepting thread: it is answered 503 and closed, holding no worker and
// no place in the queue.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace sg::hub {

struct HttpLimits {
  std::size_t max_header_lines = 100;  // request line not counted
  std::size_t max_head_bytes = 16 * 1024;
  std::size_t max_connections_per_address = 16;
  // Each open connection holds a worker until its read time-out; more than the library's
  // default, so that a few slow clients do not stall everyone.
  std::size_t workers = 32;
  std::size_t max_connections_in_flight = 256;
};

class BoundedHttpServer : public httplib::Server {
 public:
  explicit BoundedHttpServer(HttpLimits limits = {});

  // Connections refused for the per-address cap and heads refused for their size.
  std::size_t RefusedConnections() const;
  std::size_t RefusedHeads() const;
  // Connections refused at accept time because too many were in flight.
  std::size_t RefusedInFlight() const { return refused_in_flight_.load(); }

 private:
  class BoundedTaskQueue;

  // Runs on one of the library's worker threads, once per accepted connection.
  bool process_and_close_socket(socket_t sock) override;
  bool ServeConnection(socket_t sock);

  HttpLimits limits_;
  mutable std::mutex mutex_;
  std::map<std::string, std::size_t> open_;  // connections per address
  std::size_t refused_connections_ = 0, refused_heads_ = 0;
  std::atomic<std::size_t> refused_in_flight_{0};
};

}  // namespace sg::hub
