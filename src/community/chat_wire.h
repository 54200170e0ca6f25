// The chat's datagrams: one type byte, then code page 936 text without a terminator.
// Building and reading them is kept apart from the socket so that every byte can be
// checked without a network.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sg::community {

inline constexpr char kJoin = '\x01';
inline constexpr char kLeave = '\x02';
inline constexpr char kKeepAlive = '\x03';
// The server's answer to a join that has not yet proved its source address: the type
// byte and a token. The join that carries the token back ("\x01" and the token) is
// the one that counts, so nothing but this one short datagram goes to an address that
// never asked. Clients that do not know the type ignore it.
inline constexpr char kJoinToken = '\x04';
inline constexpr std::size_t kJoinTokenSize = 16;
inline constexpr char kMessage = '\xFE';
inline constexpr char kParticipants = '\xFF';
inline constexpr std::string_view kGreeting = "hello";
// A received datagram is read into a buffer of this size; a longer one is dropped whole.
inline constexpr std::size_t kDatagramBuffer = 20480;
inline constexpr int kChatServerPort = 4161;
inline constexpr int kChatLocalPort = 4162;

struct Endpoint {
  std::string address;  // as the datagram gave it
  int port = 0;
  bool operator==(const Endpoint&) const = default;
};

// Splits at every separator; a separator never starts on the second byte of a
// double-byte character (so a name like "\x81|" holds no "|").
std::vector<std::string> SplitGbk(std::string_view text, std::string_view separator);

// "\xFE" name "|" text: sent as typed, even when the text holds "|" or is empty.
std::string MessageDatagram(std::string_view own_name, std::string_view text);
inline std::string ControlDatagram(char type) { return std::string(1, type); }
// The first join, padded with zero bytes to the size of a join that carries a token, so
// that the server's token answer is no larger than what it received.
inline std::string PaddedJoin() { return std::string(1, kJoin) + std::string(kJoinTokenSize, '\0'); }

// "address:port" with exactly one ":" and a decimal port 1..65535; the address must be
// a dotted IPv4 address (a name would make the receiver resolve whatever it is told).
bool ParseEndpoint(std::string_view text, Endpoint& out);

struct ReceivedDatagram {
  enum class Kind { Ignored, Greet, Message, JoinToken } kind = Kind::Ignored;
  std::vector<Endpoint> greet;  // Greet: whom to send "hello" to, in order
  std::string name;             // Message: sender name and text
  std::string text;
  std::string token;            // JoinToken: the bytes to send back after the join type
};

// 0xFF: one greeting per well-formed "address:port" line (lines split at CR LF, empty
// and malformed lines skipped); 0x01: one greeting; 0xFE: shown when its body holds
// exactly one "|"; 0x04 with a body of the token's size: a join token; anything else
// (0x02 included) is ignored.
ReceivedDatagram ParseDatagram(std::string_view bytes);

// The chat log's name line: name, six spaces, "(h:m:s)" without leading zeros, CR LF.
std::string NameLine(std::string_view name, int hour, int minute, int second);
inline std::string TextLine(std::string_view text) { return std::string(text) + "\r\n"; }

}  // namespace sg::community
