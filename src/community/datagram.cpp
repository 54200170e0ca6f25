/*
 * Reads one IPv4 datagram after waiting for it with poll, turns a host name or dotted text into
 * dotted IPv4 text, and reads a millisecond clock counted from boot. ReceiveDatagram polls first
 * and then reads without blocking, so only timeout_ms bounds its wait.
 */
#include "community/datagram.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>

#include "community/chat_wire.h"

namespace sg::community {

ReceiveResult ReceiveDatagram(const SocketServer& socket, std::string& bytes, std::string& address, int& port,
                              int timeout_ms) {
  // The outputs are cleared first, so every result but Ok leaves them empty with the port at 0.
  bytes.clear();
  address.clear();
  port = 0;
  pollfd p{socket.Handle(), POLLIN, 0};
  int ready;
  do {
    // A signal that interrupts the wait restarts it with the whole timeout again.
    ready = ::poll(&p, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return ReceiveResult::Timeout;
  if (ready < 0 || (p.revents & (POLLERR | POLLNVAL))) return ReceiveResult::Error;
  char buf[kDatagramBuffer];
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // MSG_TRUNC makes the call give the datagram's whole length, so a longer one is seen.
  ssize_t n;
  do {
    n = ::recvfrom(socket.Handle(), buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&sa),
                   &len);
  } while (n < 0 && errno == EINTR);
  // If nothing is left to read although poll reported data, the call reports a timeout rather than
  // an error.
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? ReceiveResult::Timeout : ReceiveResult::Error;
  // The datagram is already off the socket here, so a longer one is lost: one of kDatagramBuffer +
  // 1 bytes returns TooLong and fills nothing.
  if (static_cast<std::size_t>(n) > sizeof buf) return ReceiveResult::TooLong;
  if (sa.sin_family != AF_INET) return ReceiveResult::Error;
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
  address = text;
  port = ntohs(sa.sin_port);
  bytes.assign(buf, static_cast<std::size_t>(n));
  return ReceiveResult::Ok;
}

std::string ResolveToDotted(const std::string& host) {
  if (host.empty()) return {};
  in_addr addr{};
  // Text that already parses as dotted IPv4 is returned as it is, without a lookup.
  if (::inet_pton(AF_INET, host.c_str(), &addr) == 1) return host;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return {};
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr, text, sizeof text);
  ::freeaddrinfo(list);
  return text;
}

unsigned long long MillisecondsSinceBoot() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  // CLOCK_BOOTTIME keeps counting during suspend; 5 s and 250000000 ns give 5250.
  return static_cast<unsigned long long>(ts.tv_sec) * 1000ULL + static_cast<unsigned long long>(ts.tv_nsec) / 1000000ULL;
}

}  // namespace sg::community
