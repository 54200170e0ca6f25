#include "crawler/address_table.h"

#include <cstring>
#include <functional>

namespace sg::crawler {
namespace {

std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// A second 64-bit hash, independent of the library's: eight bytes at a time, each
// step fully mixed.
std::uint64_t SecondHash(std::string_view s) {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ s.size();
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t k;
    std::memcpy(&k, s.data() + i, 8);
    h = Mix(h ^ k) + 0x632be59bd9b4e019ULL;
  }
  std::uint64_t k = 0;
  std::memcpy(&k, s.data() + i, s.size() - i);
  return Mix(h ^ k ^ (static_cast<std::uint64_t>(s.size() - i) << 56));
}

}  // namespace

AddressTable::Key AddressTable::KeyOf(std::string_view text) {
  return Key{std::hash<std::string_view>{}(text), static_cast<std::uint32_t>(SecondHash(text) >> 32)};
}

namespace {

// The key's first position in a table of size positions (any size, not only powers of two).
std::size_t Home(std::uint64_t a, std::size_t size) {
  return static_cast<std::size_t>((static_cast<unsigned __int128>(a) * size) >> 64);
}

}  // namespace

std::int64_t AddressTable::Find(const Key& key, std::size_t& where) const {
  const std::size_t size = table_.size();
  std::size_t i = Home(key.a, size);
  while (table_[i] != 0) {
    if (entries_[table_[i] - 1].Is(key)) {
      where = i;
      return table_[i] - 1;
    }
    if (++i == size) i = 0;
  }
  where = i;
  return -1;
}

void AddressTable::Grow() {
  std::vector<std::uint32_t> old;
  old.swap(table_);
  // By half again rather than double: at a million addresses the table is about 10 MB
  // instead of 16, and the old and new tables together stay smaller while it grows.
  table_.assign(old.empty() ? 64 : old.size() + old.size() / 2, 0);
  const std::size_t size = table_.size();
  for (std::uint32_t n : old) {
    if (n == 0) continue;
    std::size_t i = Home(entries_[n - 1].a, size);
    while (table_[i] != 0)
      if (++i == size) i = 0;
    table_[i] = n;
  }
}

std::uint32_t& AddressTable::WordOf(const Key& key) {
  if ((entries_.size() + 1) * 2 > table_.size()) Grow();  // at most half full
  std::size_t where = 0;
  std::int64_t n = Find(key, where);
  if (n >= 0) return entries_[static_cast<std::size_t>(n)].word;
  entries_.push_back(Entry{key.a, key.b, 0});
  table_[where] = static_cast<std::uint32_t>(entries_.size());
  return entries_.back().word;
}

std::uint32_t AddressTable::Word(std::string_view text) const {
  const Key key = KeyOf(text);
  std::lock_guard<std::mutex> hold(lock_);
  if (table_.empty()) return 0;
  std::size_t where = 0;
  std::int64_t n = Find(key, where);
  return n < 0 ? 0 : entries_[static_cast<std::size_t>(n)].word;
}

std::uint32_t AddressTable::Or(std::string_view text, std::uint32_t bits) {
  return Set(text, bits, bits);
}

std::uint32_t AddressTable::Set(std::string_view text, std::uint32_t mask, std::uint32_t value) {
  const Key key = KeyOf(text);
  std::lock_guard<std::mutex> hold(lock_);
  std::uint32_t& word = WordOf(key);
  const std::uint32_t before = word;
  word = (word & ~mask) | (value & mask);
  return before;
}

void AddressTable::ClearBits(std::uint32_t bits) {
  std::lock_guard<std::mutex> hold(lock_);
  for (Entry& e : entries_) e.word &= ~bits;
}

std::size_t AddressTable::Size() const {
  std::lock_guard<std::mutex> hold(lock_);
  return entries_.size();
}

void AddressTable::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  std::deque<Entry>().swap(entries_);
  std::vector<std::uint32_t>().swap(table_);
}

}  // namespace sg::crawler
