#include "hub/chat_relay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sg::hub {
namespace {

using community::Endpoint;
using Out = std::vector<Outgoing>;

const Endpoint A{"192.0.2.1", 4162}, B{"198.51.100.2", 6000}, C{"203.0.113.3", 4162};

// A join that carries the token the relay gave that address.
Out ProvenJoin(ChatRelay& relay, const Endpoint& from, double now) {
  return relay.OnDatagram(from, "\x01" + relay.Token(from, now), now);
}

TEST(ChatRelay, JoinAnnouncesBothWaysAndMessagesReachEveryoneIncludingTheSender) {
  ChatRelay relay;
  EXPECT_EQ(ProvenJoin(relay, A, 0), (Out{{A, "\xFF"}}));
  EXPECT_EQ(ProvenJoin(relay, B, 1), (Out{{B, "\xFF" "192.0.2.1:4162"}, {A, "\x01" "198.51.100.2:6000"}}));
  // The newest come first in a newcomer's list.
  Out c_join = ProvenJoin(relay, C, 2);
  ASSERT_EQ(c_join.size(), 3u);
  EXPECT_EQ(c_join[0], (Outgoing{C, "\xFF" "198.51.100.2:6000\r\n192.0.2.1:4162"}));
  // A join again: its list again, nobody told twice.
  EXPECT_EQ(ProvenJoin(relay, A, 3).size(), 1u);

  Out message = relay.OnDatagram(B, "\xFE" "bob|hi", 4);
  ASSERT_EQ(message.size(), 3u);
  for (const Outgoing& o : message) EXPECT_EQ(o.bytes, "\xFE" "bob|hi");
  EXPECT_EQ(relay.OnDatagram(B, "\xFE" "bob|a|b", 5), Out{});  // three parts
  EXPECT_EQ(relay.OnDatagram(B, "\xFE" "bob", 5), Out{});
  EXPECT_EQ(relay.OnDatagram({"192.0.2.99", 1}, "\xFE" "x|y", 5), Out{});  // not a participant

  Out leave = relay.OnDatagram(B, "\x02", 6);
  EXPECT_EQ(leave.size(), 2u);
  for (const Outgoing& o : leave) EXPECT_EQ(o.bytes, "\x02" "198.51.100.2:6000");
  EXPECT_FALSE(relay.Has(B));
  EXPECT_EQ(relay.Participants(), 2u);
}

TEST(ChatRelay, AJoinWithoutAValidTokenGetsOneShortTokenAndIsNotCounted) {
  RelayLimits limits;
  limits.max_participants = 2;
  limits.token_slot_seconds = 30;
  ChatRelay relay(limits, "fixed key");
  // Everyone already there, so that a counted join would be announced to them.
  ProvenJoin(relay, A, 0);
  const std::string token = relay.Token(C, 10);
  struct Case {
    const char* what;
    Endpoint from;
    std::string join;
    double now;
  } cases[] = {
      {"bare join of an older client", C, "\x01", 10},
      {"our padded join", C, community::PaddedJoin(), 10},
      {"a long join", C, "\x01" + std::string(1000, 'x'), 10},
      {"a wrong token", C, "\x01" + std::string(16, 'x'), 10},
      {"another address's token", B, "\x01" + token, 10},
      {"another port's token", {C.address, C.port + 1}, "\x01" + token, 10},
      {"a token two slots old", C, "\x01" + token, 70},
      {"the token cut short", C, "\x01" + token.substr(0, 15), 10},
  };
  for (const Case& c : cases) {
    Out answer = relay.OnDatagram(c.from, c.join, c.now);
    ASSERT_EQ(answer.size(), 1u) << c.what;
    EXPECT_EQ(answer[0].to, c.from) << c.what;
    EXPECT_EQ(answer[0].bytes, "\x04" + relay.Token(c.from, c.now)) << c.what;
    EXPECT_LE(answer[0].bytes.size(), std::max<std::size_t>(c.join.size(), 64)) << c.what;
    EXPECT_EQ(relay.Participants(), 1u) << c.what;
  }
  // Forged joins from many addresses take no place: two real users still get in.
  for (int i = 0; i < 1000; ++i) relay.OnDatagram({"10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250), 4162}, "\x01", 11);
  EXPECT_EQ(relay.Participants(), 1u);
  // The token is good in its slot and the next; the client reads it from the answer.
  community::ReceivedDatagram parsed = community::ParseDatagram(relay.OnDatagram(C, community::PaddedJoin(), 20)[0].bytes);
  ASSERT_EQ(parsed.kind, community::ReceivedDatagram::Kind::JoinToken);
  EXPECT_EQ(relay.OnDatagram(C, "\x01" + parsed.token, 45).size(), 2u);  // its list, and A told
  EXPECT_TRUE(relay.Has(C));
  // Another relay (another process) has another key: its tokens are worthless here.
  EXPECT_NE(ChatRelay(limits).Token(B, 10), relay.Token(B, 10));
}

TEST(ChatRelay, SilentParticipantsExpireAndKeepAlivesKeepThem) {
  RelayLimits limits;
  limits.expiry_seconds = 100;
  ChatRelay relay(limits);
  ProvenJoin(relay, A, 0);
  ProvenJoin(relay, B, 0);
  relay.OnDatagram(A, "\x03", 90);
  EXPECT_EQ(relay.Expire(150), (Out{{A, "\x02" "198.51.100.2:6000"}}));
  EXPECT_TRUE(relay.Has(A));
  EXPECT_EQ(relay.Expire(191), Out{});
  EXPECT_EQ(relay.Participants(), 0u);
  // A keep-alive from someone who never joined adds nobody.
  relay.OnDatagram(C, "\x03", 200);
  EXPECT_EQ(relay.Participants(), 0u);
}

TEST(ChatRelay, LimitsBoundParticipantsMessagesAndSenders) {
  RelayLimits limits;
  limits.max_participants = 2;
  limits.max_message = 16;
  limits.datagram_burst = 5;
  limits.datagrams_per_second = 1;
  ChatRelay relay(limits);
  ProvenJoin(relay, A, 0);
  ProvenJoin(relay, B, 0);
  EXPECT_EQ(ProvenJoin(relay, C, 0), Out{});  // full
  EXPECT_FALSE(relay.Has(C));
  EXPECT_EQ(relay.OnDatagram(A, "\xFE" "a|0123456789abcdef", 0), Out{});  // over the message cap
  EXPECT_EQ(relay.OnDatagram(A, "\x01" "junk", 0).size(), 1u);            // a token, nothing more
  // A's burst is spent (three datagrams so far); two more pass, then it must wait.
  EXPECT_EQ(relay.OnDatagram(A, "\xFE" "a|1", 0).size(), 2u);
  EXPECT_EQ(relay.OnDatagram(A, "\xFE" "a|2", 0).size(), 2u);
  EXPECT_EQ(relay.OnDatagram(A, "\xFE" "a|3", 0), Out{});
  EXPECT_EQ(relay.OnDatagram(A, "\xFE" "a|4", 1.5).size(), 2u);
}

TEST(ChatRelay, ParticipantListFitsOneDatagram) {
  ChatRelay relay;
  // 1000 lines of 21 bytes and their separators are more than one datagram holds.
  for (int i = 0; i < 1000; ++i)
    ProvenJoin(relay, {"100.100.1" + std::to_string(10 + i / 100) + ".1" + std::to_string(10 + i % 90), 40000 + i}, i);
  ASSERT_EQ(relay.Participants(), 1000u);
  Out join = ProvenJoin(relay, A, 5000);
  ASSERT_FALSE(join.empty());
  EXPECT_LE(join[0].bytes.size(), community::kDatagramBuffer);
  EXPECT_EQ(join.size(), 1001u);  // every other participant hears of the newcomer
  community::ReceivedDatagram parsed = community::ParseDatagram(join[0].bytes);
  EXPECT_GT(parsed.greet.size(), 800u);
  EXPECT_LT(parsed.greet.size(), 1000u);
  EXPECT_EQ(parsed.greet.front().port, 40000 + 999);  // newest first
}

}  // namespace
}  // namespace sg::hub

namespace sg::hub {
namespace {

TEST(RateLimiter, EachAddressSpendsItsBurstThenEarnsTokensBack) {
  RateLimiter limiter(2, 3, 2);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.Allow("a", 0)) << i;
  EXPECT_FALSE(limiter.Allow("a", 0));
  EXPECT_TRUE(limiter.Allow("b", 0));       // another address has its own bucket
  EXPECT_FALSE(limiter.Allow("c", 0));      // the table is full of busy addresses
  EXPECT_TRUE(limiter.Allow("a", 0.5));     // one token earned
  EXPECT_FALSE(limiter.Allow("a", 0.5));
  EXPECT_TRUE(limiter.Allow("c", 100));     // idle buckets are forgotten for newcomers
  EXPECT_LE(limiter.Tracked(), 2u);
}

}  // namespace
}  // namespace sg::hub
