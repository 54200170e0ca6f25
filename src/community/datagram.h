// One datagram read from a socket object's handle with the chat's 20480-byte buffer.
// The socket object's own ReceiveFrom reads at most 8191 bytes and cuts longer
// datagrams silently; here a datagram longer than the buffer is reported and dropped.
#pragma once

#include <string>

#include "net/socket_server.h"

namespace sg::community {

enum class ReceiveResult { Ok, Timeout, TooLong, Error };

// Waits at most timeout_ms for one datagram. Ok fills bytes (possibly empty) and the
// sender's dotted address and port.
ReceiveResult ReceiveDatagram(const SocketServer& socket, std::string& bytes, std::string& address, int& port,
                              int timeout_ms);

// A dotted IPv4 text for a host (a dotted text itself, or the first IPv4 address of a
// name); empty when there is none.
std::string ResolveToDotted(const std::string& host);

// Milliseconds since the system started.
unsigned long long MillisecondsSinceBoot();

}  // namespace sg::community
