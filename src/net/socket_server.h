// The program's one wrapper around an IPv4 socket. Every wait is a poll() on the single
// socket with a time-out in whole seconds, so no caller blocks forever.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/sys_error.h"

namespace sg {

class SocketServer {
 public:
  SocketServer() = default;
  ~SocketServer();  // Destroy: closes the handle only when this object created it
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  SocketServer Clone() const;  // same handle and created flag; the socket is not duplicated
  bool Create(bool datagram = false);
  // address empty or address_given false: all local addresses. A text that is not a
  // dotted IPv4 address fails with LastError() == 10022 (EINVAL).
  bool Bind(int port, std::string_view address = {}, bool address_given = false);
  // A name that does not resolve fails with LastError() == 10022 (EINVAL). A connection
  // attempt that is neither accepted nor refused gives up after timeout_seconds.
  [[nodiscard]] bool Connect(std::string_view host, int port, int timeout_seconds = kConnectTimeout);
  // Also wakes a thread that is blocked in Accept or Receive on this socket.
  int Close();
  // Hands the socket over: returns its handle, which this object no longer closes.
  int Release();
  // Ends both directions without releasing the handle: a thread blocked in Accept,
  // Receive or Send on this socket returns at once. The owner still calls Close.
  void Shutdown();
  // Total bytes sent, 0 when a send failed, -1 when the socket did not become writable.
  [[nodiscard]] int Send(std::string_view bytes, int timeout_seconds = 15);
  // Sends count bytes of an open file from offset straight from the page cache
  // (sendfile), waiting up to timeout_seconds each time the socket's buffer is full.
  // False when not all went out (time-out, a closed peer, a file that got shorter).
  [[nodiscard]] bool SendFile(int file, std::uint64_t offset, std::uint64_t count, int timeout_seconds = 15);
  // false on time-out; true otherwise, with an empty out array when the peer closed.
  // At most 8191 bytes a call.
  bool Receive(std::string& out, int timeout_seconds = 15);
  // The same with a larger limit, for relaying large bodies with fewer calls.
  bool ReceiveUpTo(std::string& out, std::size_t max_bytes, int timeout_seconds = 15);
  [[nodiscard]] bool Listen(int backlog = 5);
  int Attach(int handle, bool set);
  [[nodiscard]] bool Accept(SocketServer& target);
  bool WaitReadable(int timeout_seconds = 1);
  int SendTo(std::string_view bytes, std::string_view host, int port);
  std::string ReceiveFrom(std::string& address, int& port, int timeout_seconds = 15);
  bool LocalAddress(std::string& address, int& port) const;
  bool PeerAddress(std::string& address, int& port) const;
  bool EnableBroadcast();
  // The last failure as the stock socket library numbers it (10061 for a refused
  // connection, 10048 for a port in use; see WsaErrorFromErrno): the numbers that
  // messages and callers compare. LastErrno and LastSysError give the system's own
  // errno and its text.
  int LastError() const;
  int LastErrno() const;
  SysError LastSysError() const;
  bool PollReadable() const;
  bool PollWritable() const;

  int Handle() const { return handle_; }
  bool Created() const { return created_; }

  static constexpr int kMaxReceive = 8191;
  // About as long as a stock system tries an address that never answers.
  static constexpr int kConnectTimeout = 21;

 private:
  SocketServer(int handle, bool created) : handle_(handle), created_(created) {}
  void SetError(int errno_value) const { last_errno_ = errno_value; }
  void SetErrorFromErrno() const;
  // The address getsockname or getpeername gives for the socket.
  bool NamedAddress(int (*name_of)(int, sockaddr*, socklen_t*), std::string& address, int& port) const;

  // Atomic because Close (or Shutdown) may come from another thread while one waits in Accept.
  std::atomic<int> handle_{0};
  bool created_ = false;
  // errno of the last failure. Several acceptor threads may fail on one listening object at once.
  mutable std::atomic<int> last_errno_{0};
};

// The error code a stock socket library gives for an errno value (ECONNREFUSED -> 10061,
// EINVAL -> 10022, ...); errno values without a counterpart come back as 10000 + errno.
int WsaErrorFromErrno(int err);

// Starts and ends the socket library for the process; nothing to do on POSIX beyond
// ignoring SIGPIPE for the process.
class WinsockScope {
 public:
  int Start();
  void End();

 private:
  int result_ = 0;
};

}  // namespace sg
