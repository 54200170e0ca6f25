#include "net/socket_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>

namespace sg {
namespace {

bool IsSocket(int handle) { return handle != 0 && handle != -1; }

// One wait on one socket. Returns >0 when ready (errors and hang-ups count as ready, so
// the following call reports them), 0 on time-out, -1 when poll itself failed. poll()
// rather than select(): select cannot watch a descriptor at or above FD_SETSIZE.
int WaitFor(int handle, short events, int timeout_seconds) {
  if (timeout_seconds < 0) timeout_seconds = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    long long ms = left.count() < 0 ? 0 : left.count();
    if (ms > INT_MAX) ms = INT_MAX;
    pollfd p{handle, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(ms));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0 && std::chrono::steady_clock::now() < deadline) continue;  // capped wait ended early
    return r;
  }
}

// A dotted IPv4 address or a name resolved to its first IPv4 address.
bool ResolveIpv4(std::string_view host, in_addr& out) {
  std::string h(host);
  if (h.empty() || h.find('\0') != std::string::npos) return false;
  if (::inet_pton(AF_INET, h.c_str(), &out) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(h.c_str(), nullptr, &hints, &list) != 0 || !list) return false;
  out = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
  ::freeaddrinfo(list);
  return true;
}

sockaddr_in MakeAddress(in_addr addr, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr = addr;
  return sa;
}

bool AddressText(const sockaddr_in& sa, std::string& address, int& port) {
  char buf[INET_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET, &sa.sin_addr, buf, sizeof buf)) return false;
  address = buf;
  port = ntohs(sa.sin_port);
  return true;
}

}  // namespace

int WsaErrorFromErrno(int err) {
  switch (err) {
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: return 10024;
    case EAGAIN: return 10035;  // EWOULDBLOCK is the same value on Linux
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case EOPNOTSUPP: return 10045;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET: return 10054;
    case ENOBUFS: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case EPIPE: return 10058;  // the peer or we shut the connection down
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    default: return err == 0 ? 0 : 10000 + err;
  }
}

void SocketServer::SetErrorFromErrno() const { last_errno_ = errno; }

SocketServer::~SocketServer() {
  int h = handle_;
  if (created_ && IsSocket(h)) ::close(h);
}

SocketServer SocketServer::Clone() const { return SocketServer(handle_, created_); }

bool SocketServer::Create(bool datagram) {
  int h = ::socket(AF_INET, (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
  if (h < 0) SetErrorFromErrno();
  handle_ = h < 0 ? -1 : h;
  created_ = h >= 0;
  return created_;
}

bool SocketServer::Bind(int port, std::string_view address, bool address_given) {
  in_addr addr{};
  addr.s_addr = htonl(INADDR_ANY);
  if (address_given && !address.empty()) {
    std::string text(address);
    if (text.find('\0') != std::string::npos || ::inet_pton(AF_INET, text.c_str(), &addr) != 1) {
      SetError(EINVAL);
      return false;
    }
  }
  if (port < 0 || port > 65535) {
    SetError(EINVAL);
    return false;
  }
  int h = handle_;
  // A restarted listener may take its port again while old connections linger in TIME_WAIT;
  // on Linux this never lets two listeners share a port.
  int one = 1;
  ::setsockopt(h, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa = MakeAddress(addr, port);
  if (::bind(h, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    SetErrorFromErrno();
    return false;
  }
  return true;
}

bool SocketServer::Connect(std::string_view host, int port, int timeout_seconds) {
  in_addr addr{};
  if (!ResolveIpv4(host, addr) || port < 0 || port > 65535) {
    SetError(EINVAL);
    return false;
  }
  int h = handle_;
  if (!IsSocket(h)) {
    SetError(ENOTSOCK);
    return false;
  }
  sockaddr_in sa = MakeAddress(addr, port);
  // The attempt runs non-blocking so that an address that never answers costs at most
  // timeout_seconds; the socket is blocking again afterwards, as every other call expects.
  int flags = ::fcntl(h, F_GETFL);
  if (flags < 0 || ::fcntl(h, F_SETFL, flags | O_NONBLOCK) != 0) {
    SetErrorFromErrno();
    return false;
  }
  bool ok = false;
  int r = ::connect(h, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  if (r == 0) {
    ok = true;
  } else if (errno == EINPROGRESS || errno == EINTR) {
    int w = WaitFor(h, POLLOUT, timeout_seconds);
    if (w > 0) {
      int err = 0;
      socklen_t len = sizeof err;
      if (::getsockopt(h, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
        ok = true;
      } else {
        SetError(err);
      }
    } else if (w == 0) {
      SetError(ETIMEDOUT);
    } else {
      SetErrorFromErrno();
    }
  } else {
    SetErrorFromErrno();
  }
  ::fcntl(h, F_SETFL, flags);
  return ok;
}

int SocketServer::Close() {
  int h = handle_;
  if (!IsSocket(h)) return 0;
  // shutdown first: close() alone does not wake a thread blocked in accept() or recv().
  ::shutdown(h, SHUT_RDWR);
  handle_ = 0;
  int r = ::close(h);
  if (r != 0) SetErrorFromErrno();
  return r;
}

int SocketServer::Release() {
  int h = handle_;
  handle_ = 0;
  created_ = false;
  return h;
}

void SocketServer::Shutdown() {
  int h = handle_;
  if (IsSocket(h)) ::shutdown(h, SHUT_RDWR);
}

int SocketServer::Send(std::string_view bytes, int timeout_seconds) {
  int h = handle_;
  if (bytes.empty()) return 0;
  // Each send is non-blocking; only when the socket's buffer is full do we wait (with
  // the full time-out each time), so a peer that stops reading never blocks us for
  // longer than the time-out, whatever the size of the array. MSG_NOSIGNAL: a closed
  // peer gives EPIPE instead of ending the process.
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(h, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (WaitFor(h, POLLOUT, timeout_seconds) == 0) {
        SetError(ETIMEDOUT);
        return -1;
      }
      continue;
    }
    if (n < 0) SetErrorFromErrno();
    return 0;
  }
  return sent > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(sent);
}

bool SocketServer::SendFile(int file, std::uint64_t offset, std::uint64_t count, int timeout_seconds) {
  int h = handle_;
  // sendfile has no per-call "don't wait" flag, so the socket is non-blocking for the
  // duration, as in Connect; a full buffer waits in poll with the time-out.
  int flags = ::fcntl(h, F_GETFL);
  if (flags < 0 || ::fcntl(h, F_SETFL, flags | O_NONBLOCK) != 0) {
    SetErrorFromErrno();
    return false;
  }
  off_t at = static_cast<off_t>(offset);
  const off_t end = static_cast<off_t>(offset + count);
  bool ok = true;
  while (at < end) {
    const std::size_t piece = static_cast<std::size_t>(std::min<off_t>(end - at, off_t{1} << 30));
    ssize_t n = ::sendfile(h, file, &at, piece);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (WaitFor(h, POLLOUT, timeout_seconds) == 0) {
        SetError(ETIMEDOUT);
        ok = false;
        break;
      }
      continue;
    }
    if (n < 0) SetErrorFromErrno();
    else SetError(EIO);  // the file ended early
    ok = false;
    break;
  }
  ::fcntl(h, F_SETFL, flags);
  return ok;
}

bool SocketServer::Receive(std::string& out, int timeout_seconds) {
  return ReceiveUpTo(out, kMaxReceive, timeout_seconds);
}

bool SocketServer::ReceiveUpTo(std::string& out, std::size_t max_bytes, int timeout_seconds) {
  int h = handle_;
  if (max_bytes == 0) max_bytes = 1;
  out.resize(max_bytes);
  // Read first and wait only when nothing is there: the same outcome as waiting first,
  // with one system call less per piece of a busy connection.
  bool waited = false;
  for (;;) {
    ssize_t n = ::recv(h, out.data(), max_bytes, MSG_DONTWAIT);
    if (n > 0) {
      out.resize(static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (waited) {  // readable a moment ago, nothing now: treat like a time-out
        out.clear();
        SetError(EAGAIN);
        return false;
      }
      if (WaitFor(h, POLLIN, timeout_seconds) == 0) {
        out.clear();
        SetError(ETIMEDOUT);
        return false;
      }
      waited = true;
      continue;
    }
    if (n < 0) SetErrorFromErrno();
    out.clear();  // peer closed, or an error: true with an empty array
    return true;
  }
}

bool SocketServer::Listen(int backlog) {
  if (::listen(handle_, backlog) == -1) {
    SetErrorFromErrno();
    return false;
  }
  return true;
}

int SocketServer::Attach(int handle, bool set) {
  if (set) {
    if (created_) Close();
    handle_ = handle;
  }
  return handle_;
}

bool SocketServer::Accept(SocketServer& target) {
  int h = handle_;
  if (!IsSocket(h)) {
    SetError(ENOTSOCK);
    return false;
  }
  int c;
  do {
    c = ::accept4(h, nullptr, nullptr, SOCK_CLOEXEC);
  } while (c < 0 && (errno == EINTR || errno == ECONNABORTED));
  if (c < 0) {
    SetErrorFromErrno();
    return false;
  }
  target.Attach(c, true);
  return true;
}

bool SocketServer::WaitReadable(int timeout_seconds) {
  if (WaitFor(handle_, POLLIN, timeout_seconds) < 0) {
    SetErrorFromErrno();
    return false;
  }
  return true;
}

int SocketServer::SendTo(std::string_view bytes, std::string_view host, int port) {
  in_addr addr{};
  if (!ResolveIpv4(host, addr) || port < 0 || port > 65535) {
    SetError(EINVAL);
    return 0;
  }
  sockaddr_in sa = MakeAddress(addr, port);
  ssize_t n = ::sendto(handle_, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  if (n < 0) SetErrorFromErrno();
  return static_cast<int>(n);
}

std::string SocketServer::ReceiveFrom(std::string& address, int& port, int timeout_seconds) {
  address.clear();
  port = 0;
  int h = handle_;
  if (WaitFor(h, POLLIN, timeout_seconds) == 0) {
    SetError(ETIMEDOUT);
    return {};
  }
  char buf[kMaxReceive];
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ssize_t n;
  do {
    n = ::recvfrom(h, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), &len);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    SetErrorFromErrno();
    return {};
  }
  if (!AddressText(sa, address, port)) {
    address.clear();
    port = 0;
  }
  return std::string(buf, static_cast<std::size_t>(n));
}

bool SocketServer::NamedAddress(int (*name_of)(int, sockaddr*, socklen_t*), std::string& address, int& port) const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (name_of(handle_, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET ||
      !AddressText(sa, address, port)) {
    SetErrorFromErrno();
    address.clear();
    port = 0;
    return false;
  }
  return true;
}

bool SocketServer::LocalAddress(std::string& address, int& port) const {
  return NamedAddress(::getsockname, address, port);
}

bool SocketServer::PeerAddress(std::string& address, int& port) const {
  return NamedAddress(::getpeername, address, port);
}

bool SocketServer::EnableBroadcast() {
  int one = 1;
  if (::setsockopt(handle_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) {
    SetErrorFromErrno();
    return false;
  }
  return true;
}

int SocketServer::LastError() const { return WsaErrorFromErrno(last_errno_); }

int SocketServer::LastErrno() const { return last_errno_; }

SysError SocketServer::LastSysError() const { return SysErrorOf(last_errno_); }

bool SocketServer::PollReadable() const {
  int h = handle_;
  if (!IsSocket(h)) return false;
  pollfd p{h, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

bool SocketServer::PollWritable() const {
  int h = handle_;
  if (!IsSocket(h)) return false;
  pollfd p{h, POLLOUT, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLOUT | POLLERR));
}

int WinsockScope::Start() {
  // Writing to a connection the peer has closed must give an error, never end the process.
  std::signal(SIGPIPE, SIG_IGN);
  result_ = 0;
  return result_;
}

void WinsockScope::End() {}

}  // namespace sg
