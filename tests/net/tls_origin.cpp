/*
 * Implements the HTTPS test origin. The constructor loads or creates a local authority in the
 * given folder. Start opens a loopback listener on a free port and runs an accept thread, and each
 * accepted socket is served on its own thread: a TLS handshake, then each request head is answered
 * in turn with the reply routed to its path or a 404. Stop sets stop_, joins the acceptor and then
 * the connection threads, and only after that closes the listener.
 */
#include "tls_origin.h"

#include <sys/socket.h>
#include <unistd.h>

#include "net/tls_stream.h"

namespace sg::test {

TlsOrigin::TlsOrigin(const std::string& ca_folder) {
  std::string error;
  // On failure ca_ stays empty and the error text is dropped, so Start returns false.
  ca_ = LocalCa::LoadOrCreate(ca_folder, error);
}

TlsOrigin::~TlsOrigin() { Stop(); }

bool TlsOrigin::Start() {
  if (!ca_ || !listener_.Create() || !listener_.Bind(0, "127.0.0.1", true) || !listener_.Listen(64)) return false;
  std::string address;
  listener_.LocalAddress(address, port_);
  acceptor_ = std::thread([this] {
    while (!stop_.load()) {
      // WaitReadable with a short timeout lets the loop check stop_ again between waits.
      if (!listener_.WaitReadable(1) || !listener_.PollReadable()) continue;
      SocketServer c;
      if (!listener_.Accept(c)) break;
      // c goes out of scope here, but as an accepted object it leaves the descriptor open. Serve
      // takes it over and closes it.
      int fd = c.Handle();
      std::lock_guard<std::mutex> lock(mutex_);
      threads_.emplace_back([this, fd] { Serve(fd); });
    }
  });
  return true;
}

void TlsOrigin::Stop() {
  stop_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  listener_.Close();
}

std::vector<std::string> TlsOrigin::Heads() {
  std::lock_guard<std::mutex> lock(mutex_);
  return heads_;
}

void TlsOrigin::Serve(int fd) {
  // The context is built once, on first use, and shared by all connection threads.
  static const std::shared_ptr<TlsContext> kContext = TlsContext::ForBrowsers();
  // One leaf naming both the address and the name.
  auto leaf = ca_->LeafFor("127.0.0.1");
  TlsStream tls;
  std::string error;
  if (leaf && tls.Accept(*kContext, fd, *leaf, 10, error)) {
    ++connections_;
    if (tls.Resumed()) ++resumed_;
    std::string buffer, piece;
    while (!stop_.load()) {
      std::size_t end = buffer.find("\r\n\r\n");
      if (end == std::string::npos) {
        if (!tls.Read(piece, 1)) continue;  // nothing yet: look at stop_ again
        // An empty read means the client closed the connection.
        if (piece.empty()) break;
        buffer += piece;
        continue;
      }
      std::string head = buffer.substr(0, end + 4);
      buffer.erase(0, end + 4);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        heads_.push_back(head);
      }
      std::size_t sp = head.find(' ');
      // Example: "GET /a HTTP/1.1" gives sp = 3 and the path "/a". Any query stays in the path, so
      // a route must name it exactly.
      std::string path = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
      auto it = routes_.find(path);
      std::string reply = it != routes_.end() ? it->second
                                              : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      if (!tls.Write(reply, 30)) break;
    }
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace sg::test
