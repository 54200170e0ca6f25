/*
 * Decides, for each datagram the relay receives, which datagrams go out and to whom, keeping the
 * participants in two maps that must change together. participants_ is keyed by "address:port",
 * and by_join_ maps each participant's join number back to that key so lists can be built newest
 * first. OnDatagram drops empty, oversized and over-rate datagrams, then dispatches on the first
 * byte. Joins go through token checks into Join. Leave removes one participant and notifies the
 * rest, and Expire drives Leave for silent ones.
 */
#include "hub/chat_relay.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>
#include <cmath>

namespace sg::hub {

using community::Endpoint;
using community::ReceivedDatagram;

namespace {
constexpr std::size_t kMaxNoticedExpiries = 16;
constexpr std::size_t kKeySize = 32;

std::string RandomKey() {
  std::string key(kKeySize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1) {
    // No randomness: a key from the clock is still per process, if guessable.
    key = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return key;
}
}  // namespace

ChatRelay::ChatRelay(RelayLimits limits, std::string key)
    : limits_(limits),
      key_(key.empty() ? RandomKey() : std::move(key)),
      limiter_(limits.datagrams_per_second, limits.datagram_burst) {}

// The token is HMAC-SHA256 over "address:port/slot" with the process key, cut to its first
// kJoinTokenSize bytes.
std::string ChatRelay::TokenForSlot(const Endpoint& from, long long slot) const {
  const std::string input = Key(from) + "/" + std::to_string(slot);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()), reinterpret_cast<const unsigned char*>(input.data()),
       input.size(), digest, &length);
  return std::string(reinterpret_cast<const char*>(digest), community::kJoinTokenSize);
}

std::string ChatRelay::Token(const Endpoint& from, double now) const {
  // With token_slot_seconds 30 and now 95, the slot is floor(3.17) = 3.
  return TokenForSlot(from, static_cast<long long>(std::floor(now / limits_.token_slot_seconds)));
}

bool ChatRelay::TokenValid(const Endpoint& from, std::string_view token, double now) const {
  if (token.size() != community::kJoinTokenSize) return false;
  const auto slot = static_cast<long long>(std::floor(now / limits_.token_slot_seconds));
  // Accepting the previous slot too means a token issued at now 89 (slot 2) still passes at 95
  // (slot 3) but not at 120 (slot 4), so a token lives between 30 and 60 seconds.
  for (long long s : {slot, slot - 1}) {
    const std::string expected = TokenForSlot(from, s);
    // CRYPTO_memcmp takes the same time however many leading bytes match.
    if (CRYPTO_memcmp(expected.data(), token.data(), token.size()) == 0) return true;
  }
  return false;
}

std::vector<Outgoing> ChatRelay::OnDatagram(const Endpoint& from, const std::string& bytes, double now) {
  if (bytes.empty() || bytes.size() > community::kDatagramBuffer) return {};
  // The rate limit is keyed by address alone, so every port behind one address shares one budget.
  if (!limiter_.Allow(from.address, now)) return {};
  const std::string key = Key(from);
  auto it = participants_.find(key);
  switch (bytes[0]) {
    case community::kJoin:
      if (TokenValid(from, std::string_view(bytes).substr(1), now)) return Join(from, now);
      // Anything else (bare, padded, a stale or foreign token) gets a token and nothing more.
      return {{from, std::string(1, community::kJoinToken) + Token(from, now)}};
    case community::kKeepAlive:
      // Only an exact 1-byte keep-alive from a known participant counts; nothing is ever answered.
      if (it != participants_.end() && bytes.size() == 1) it->second.last_seen = now;
      return {};
    case community::kLeave:
      if (it == participants_.end() || bytes.size() != 1) return {};
      return Leave(key);
    case community::kMessage: {
      if (it == participants_.end() || bytes.size() > limits_.max_message) return {};
      if (community::ParseDatagram(bytes).kind != ReceivedDatagram::Kind::Message) return {};
      it->second.last_seen = now;
      std::vector<Outgoing> out;
      out.reserve(participants_.size());
      for (const auto& [k, p] : participants_) out.push_back({p.endpoint, bytes});
      return out;
    }
    default:
      return {};
  }
}

std::vector<Outgoing> ChatRelay::Join(const Endpoint& from, double now) {
  const std::string key = Key(from);
  auto it = participants_.find(key);
  bool is_new = it == participants_.end();
  if (is_new) {
    // At capacity a newcomer with a valid token gets no reply at all, while a known participant
    // rejoining still gets its list.
    if (participants_.size() >= limits_.max_participants) return {};
    // joins_ is incremented first, so join numbers start at 1 and only grow; a rejoin keeps its
    // first number.
    it = participants_.emplace(key, Participant{from, now, ++joins_}).first;
    by_join_.emplace(joins_, key);
  }
  it->second.last_seen = now;

  // The newcomer's list: the others, newest first, as many as one datagram holds.
  std::string list(1, community::kParticipants);
  for (auto j = by_join_.rbegin(); j != by_join_.rend(); ++j) {
    if (j->second == key) continue;
    std::size_t extra = j->second.size() + (list.size() > 1 ? 2 : 0);
    if (list.size() + extra > community::kDatagramBuffer) break;
    if (list.size() > 1) list += "\r\n";
    list += j->second;
  }
  std::vector<Outgoing> out{{from, list}};
  if (is_new) {
    std::string announce = std::string(1, community::kJoin) + key;
    out.reserve(participants_.size());
    for (const auto& [k, p] : participants_)
      if (k != key) out.push_back({p.endpoint, announce});
  }
  return out;
}

std::vector<Outgoing> ChatRelay::Leave(const std::string& key) {
  auto it = participants_.find(key);
  if (it == participants_.end()) return {};
  // by_join_ is erased through the participant's join number before the participant itself is
  // erased.
  by_join_.erase(it->second.joined);
  participants_.erase(it);
  std::string notice = std::string(1, community::kLeave) + key;
  std::vector<Outgoing> out;
  for (const auto& [k, p] : participants_) out.push_back({p.endpoint, notice});
  return out;
}

std::vector<Outgoing> ChatRelay::Expire(double now) {
  std::vector<std::string> gone;
  // Keys are collected first, because removing them inside this loop would invalidate it.
  for (const auto& [k, p] : participants_)
    if (now - p.last_seen > limits_.expiry_seconds) gone.push_back(k);
  std::vector<Outgoing> out;
  for (const std::string& k : gone) {
    // A mass expiry (the server's own network was away) drops the rest silently:
    // notices to everyone about everyone would grow with the square of the crowd.
    if (gone.size() > kMaxNoticedExpiries) {
      by_join_.erase(participants_[k].joined);
      participants_.erase(k);
      continue;
    }
    std::vector<Outgoing> notices = Leave(k);
    out.insert(out.end(), notices.begin(), notices.end());
  }
  return out;
}

}  // namespace sg::hub
