// A large set of addresses kept small. An address is held as a 96-bit hash of its bytes
// (a 64-bit hash and 32 bits of an independent one), never as text, with a 32-bit word of flags that its
// users share out among themselves (the page queue's bit, the resource queue's, "its
// outcome is recorded", "its one fetch is done"...). Two different addresses that give
// the same 128 bits are taken for one; over a crawl of millions of addresses the chance
// of that is below 1 in 10^20.
//
// About 28 bytes an address: the hashes and words live in blocks that never move, and
// the lookup table holds 4-byte entry numbers, at most half full (it grows by half).
//
// Threads: every member takes the table's own lock; it calls nothing outside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string_view>
#include <vector>

namespace sg::crawler {

class AddressTable {
 public:
  struct Key {
    std::uint64_t a = 0;
    std::uint32_t b = 0;
    bool operator==(const Key& o) const { return a == o.a && b == o.b; }
  };
  static Key KeyOf(std::string_view text);

  AddressTable() = default;
  AddressTable(const AddressTable&) = delete;
  AddressTable& operator=(const AddressTable&) = delete;

  // The address's word (0 when it is not in the table).
  std::uint32_t Word(std::string_view text) const;
  // Sets bits in the address's word, adding the address when new; returns the word as
  // it was before (0 for a new address).
  std::uint32_t Or(std::string_view text, std::uint32_t bits);
  // Replaces the bits of mask with those of value, adding the address when new; returns
  // the word as it was before.
  std::uint32_t Set(std::string_view text, std::uint32_t mask, std::uint32_t value);
  // Clears bits in every word (addresses stay).
  void ClearBits(std::uint32_t bits);
  std::size_t Size() const;
  // Forgets every address and gives the memory back.
  void Clear();

 private:
  // The entry number of key, or -1; where: the table position it has or would get.
  std::int64_t Find(const Key& key, std::size_t& where) const;
  std::uint32_t& WordOf(const Key& key);  // adds the key when new
  void Grow();

  mutable std::mutex lock_;
  struct Entry {
    std::uint64_t a = 0;  // the key's two parts
    std::uint32_t b = 0;
    std::uint32_t word = 0;  // 16 bytes in all
    bool Is(const Key& k) const { return a == k.a && b == k.b; }
  };
  static_assert(sizeof(Entry) == 16);
  std::deque<Entry> entries_;  // by entry number; a deque grows without moving what it holds
  std::vector<std::uint32_t> table_;  // 0: empty; else entry number + 1
};

}  // namespace sg::crawler
