// The community server's chat: who takes part, and which datagrams each received
// datagram makes it send. No sockets here; the relay loop feeds it and sends what it
// returns, so the rules can be tested byte for byte.
//
// A join (0x01) adds the sender, answers it with 0xFF and the others' "address:port"
// lines, and tells every other participant 0x01 and the newcomer's "address:port".
// Keep-alives (0x03) and messages refresh a participant; a leave (0x02), or silence for
// longer than the expiry (three missed keep-alives), removes it and tells the others
// 0x02 "address:port". A message (0xFE, exactly one "|") from a participant goes to
// every participant, the sender included: its own line comes back to it that way.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "community/chat_wire.h"
#include "hub/rate_limiter.h"

namespace sg::hub {

struct Outgoing {
  community::Endpoint to;
  std::string bytes;
  bool operator==(const Outgoing&) const = default;
};

struct RelayLimits {
  std::size_t max_participants = 10000;
  std::size_t max_message = 4096;       // longest 0xFE datagram relayed
  double expiry_seconds = 3 * 60 + 20;  // three keep-alive periods and a margin
  double datagrams_per_second = 10;     // per sender address
  double datagram_burst = 20;
};

class ChatRelay {
 public:
  explicit ChatRelay(RelayLimits limits = {})
      : limits_(limits), limiter_(limits.datagrams_per_second, limits.datagram_burst) {}

  // now: seconds on a steady clock.
  std::vector<Outgoing> OnDatagram(const community::Endpoint& from, const std::string& bytes, double now);
  // Participants silent for longer than the expiry leave.
  std::vector<Outgoing> Expire(double now);

  std::size_t Participants() const { return participants_.size(); }
  bool Has(const community::Endpoint& e) const { return participants_.count(Key(e)) != 0; }

  static std::string Key(const community::Endpoint& e) { return e.address + ":" + std::to_string(e.port); }

 private:
  std::vector<Outgoing> Join(const community::Endpoint& from, double now);
  std::vector<Outgoing> Leave(const std::string& key);

  struct Participant {
    community::Endpoint endpoint;
    double last_seen = 0;
    unsigned long long joined = 0;  // join order, newest highest
  };
  RelayLimits limits_;
  RateLimiter limiter_;
  std::map<std::string, Participant> participants_;
  std::map<unsigned long long, std::string> by_join_;  // join order -> key
  unsigned long long joins_ = 0;
};

}  // namespace sg::hub
