/*
 * Builds and reads the chat's datagrams without a socket. SplitGbk cuts a body at a separator;
 * ParseEndpoint uses it to check one "address:port" text; ParseDatagram chooses a kind by the
 * first byte and fills the matching fields of ReceivedDatagram. MessageDatagram and NameLine build
 * an outgoing message and a chat-log line.
 */
#include "community/chat_wire.h"

#include <arpa/inet.h>

#include "base/text.h"

namespace sg::community {

std::vector<std::string> SplitGbk(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    // Every separator yields a part, empty ones included: "a||b" with "|" gives "a", "", "b"; an
    // empty text gives one empty part.
    std::size_t at = Find(text, separator, from);
    if (at == npos) break;
    parts.emplace_back(text.substr(from, at - from));
    from = at + separator.size();
  }
  parts.emplace_back(text.substr(from));
  return parts;
}

std::string MessageDatagram(std::string_view own_name, std::string_view text) {
  std::string d(1, kMessage);
  d.append(own_name);
  d += '|';
  d.append(text);
  return d;
}

bool ParseEndpoint(std::string_view text, Endpoint& out) {
  std::vector<std::string> parts = SplitGbk(text, ":");
  // At most five digits keeps the accumulated port within int; "65536" passes this check and is
  // rejected by the range test below.
  if (parts.size() != 2 || parts[1].empty() || parts[1].size() > 5) return false;
  int port = 0;
  for (char c : parts[1]) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return false;
  in_addr addr{};
  // With AF_INET, inet_pton accepts only a dotted-decimal address, so a host name fails here.
  if (parts[0].empty() || ::inet_pton(AF_INET, parts[0].c_str(), &addr) != 1) return false;
  out.address = parts[0];
  out.port = port;
  return true;
}

ReceivedDatagram ParseDatagram(std::string_view bytes) {
  ReceivedDatagram r;
  // An empty or oversized datagram keeps the default Ignored kind.
  if (bytes.empty() || bytes.size() > kDatagramBuffer) return r;
  std::string_view body = bytes.substr(1);
  switch (bytes[0]) {
    case kParticipants:
      for (const std::string& line : SplitGbk(body, "\r\n")) {
        Endpoint e;
        // A malformed line is skipped without discarding the other endpoints; the datagram counts
        // as Greet only if one survives.
        if (!line.empty() && ParseEndpoint(line, e)) r.greet.push_back(std::move(e));
      }
      if (!r.greet.empty()) r.kind = ReceivedDatagram::Kind::Greet;
      break;
    case kJoin: {
      Endpoint e;
      if (ParseEndpoint(body, e)) {
        r.greet.push_back(std::move(e));
        r.kind = ReceivedDatagram::Kind::Greet;
      }
      break;
    }
    case kJoinToken:
      if (body.size() == kJoinTokenSize) {
        r.kind = ReceivedDatagram::Kind::JoinToken;
        r.token = std::string(body);
      }
      break;
    case kMessage: {
      std::vector<std::string> parts = SplitGbk(body, "|");
      // Two parts means exactly one "|": "a|b|c" splits into three and is ignored.
      if (parts.size() == 2) {
        r.kind = ReceivedDatagram::Kind::Message;
        r.name = std::move(parts[0]);
        r.text = std::move(parts[1]);
      }
      break;
    }
    default:
      break;
  }
  return r;
}

std::string NameLine(std::string_view name, int hour, int minute, int second) {
  return std::string(name) + "      (" + std::to_string(hour) + ":" + std::to_string(minute) + ":" +
         std::to_string(second) + ")\r\n";
}

}  // namespace sg::community
