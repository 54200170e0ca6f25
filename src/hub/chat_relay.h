// The community server's chat: who takes part, and which datagrams each received
// datagram makes it send. No sockets here; the relay loop feeds it and sends what it
// returns, so the rules can be tested byte for byte.
//
// A join (0x01) must first prove that its source address is real, as a datagram's
// source can be forged: a join without a valid token is answered with one 0x04 token
// datagram (17 bytes: no more than our clients' padded join, and at most 64 bytes for
// a bare 1-byte join), and nothing else is kept or sent. The token is a keyed hash of
// the source address and port and a time slot, with a key made at random per process,
// so the relay keeps no state for unproven sources. A join carrying a valid token adds
// the sender, answers it with 0xFF and the others' "address:port" lines, and tells
// every other participant 0x01 and the newcomer's "address:port".
// Keep-alives (0x03) and messages refresh a participant; a leave (0x02), or silence for
// longer than the expiry (three missed keep-alives), removes it and tells the others
// 0x02 "address:port". A message (0xFE, exactly one "|") from a participant goes to
// every participant, the sender included: its own line comes back to it that way.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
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
  double token_slot_seconds = 30;  // a token is good in its slot and the next one
};

class ChatRelay {
 public:
  // key: the token key; empty makes a random one.
  explicit ChatRelay(RelayLimits limits = {}, std::string key = {});

  // now: seconds on a steady clock.
  std::vector<Outgoing> OnDatagram(const community::Endpoint& from, const std::string& bytes, double now);
  // Participants silent for longer than the expiry leave.
  std::vector<Outgoing> Expire(double now);

  std::size_t Participants() const { return participants_.size(); }
  bool Has(const community::Endpoint& e) const { return participants_.count(Key(e)) != 0; }

  static std::string Key(const community::Endpoint& e) { return e.address + ":" + std::to_string(e.port); }
  // The token a join from `from` must carry at time `now`.
  std::string Token(const community::Endpoint& from, double now) const;

 private:
  std::vector<Outgoing> Join(const community::Endpoint& from, double now);
  std::vector<Outgoing> Leave(const std::string& key);
  std::string TokenForSlot(const community::Endpoint& from, long long slot) const;
  bool TokenValid(const community::Endpoint& from, std::string_view token, double now) const;

  struct Participant {
    community::Endpoint endpoint;
    double last_seen = 0;
    unsigned long long joined = 0;  // join order, newest highest
  };
  RelayLimits limits_;
  std::string key_;
  RateLimiter limiter_;
  std::map<std::string, Participant> participants_;
  std::map<unsigned long long, std::string> by_join_;  // join order -> key
  unsigned long long joins_ = 0;
};

}  // namespace sg::hub
