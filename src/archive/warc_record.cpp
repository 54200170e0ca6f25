/*
 * Builds WARC records and the pieces they carry: case-insensitive field lookup, random version-4
 * record IDs, UTC dates, and base-32 SHA-1 digests taken either of one buffer or piece by piece
 * through an OpenSSL digest context. RecordBytes is RecordHead followed by the block and
 * kRecordEnd, and RecordHead alone serves callers that write the block from elsewhere, so the two
 * must keep the same layout. Sha1Stream keeps its context in State, which frees it on destruction.
 */
#include "archive/warc_record.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>

#include "base/text.h"

namespace sg::archive {

std::string WarcRecord::Field(std::string_view name) const {
  // Both names are lowercased before comparing, so "warc-date" finds "WARC-Date". The first match
  // in field order wins, and a missing field gives the same empty string as an empty value.
  for (const auto& [n, v] : fields)
    if (ToLowerAscii(n) == ToLowerAscii(name)) return v;
  return {};
}

std::string NewRecordId() {
  unsigned char b[16];
  // std::random_device is used only when OpenSSL reports that it could not supply random bytes.
  if (RAND_bytes(b, sizeof b) != 1) {
    std::random_device rd;
    for (unsigned char& c : b) c = static_cast<unsigned char>(rd());
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4: random
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  // The finished text is 47 characters ("<urn:uuid:", 36 for the UUID, ">"), so 64 leaves room for
  // the terminator.
  char text[64];
  std::snprintf(text, sizeof text,
                "<urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x>", b[0], b[1], b[2],
                b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

std::string WarcDateNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  // gmtime_r fills the caller's tm and shares no static one, so writer threads may call this at
  // the same time.
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

namespace {

std::string Base32Sha1(const unsigned char* digest) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out = "sha1:";
  // Each step adds 8 bits to buffer and takes 5 at a time from the top of what is pending. Byte 1
  // gives one character and leaves 3 bits. Byte 2 brings that to 11 bits, gives two characters and
  // leaves 1. Twenty bytes are 160 bits, which is exactly 32 characters. buffer keeps shifting
  // left, but only its low bits are ever read: at most 12 bits are pending and each character is
  // masked to 5.
  unsigned buffer = 0;
  int bits = 0;
  for (int i = 0; i < SHA_DIGEST_LENGTH; ++i) {
    buffer = (buffer << 8) | digest[i];
    bits += 8;
    while (bits >= 5) {
      out += kAlphabet[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 31];  // 160 bits: never, kept for clarity
  return out;
}

}  // namespace

std::string Sha1Digest(std::string_view bytes) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return Base32Sha1(digest);
}

struct Sha1Stream::State {
  // EVP_MD_CTX_new may return null. Every member checks ctx first, so a failed allocation ends in
  // an empty Digest.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha1Stream::Sha1Stream() : state_(std::make_unique<State>()) {
  if (state_->ctx) EVP_DigestInit_ex(state_->ctx, EVP_sha1(), nullptr);
}

Sha1Stream::~Sha1Stream() = default;

void Sha1Stream::Add(std::string_view bytes) {
  if (state_->ctx && !bytes.empty()) EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size());
}

std::string Sha1Stream::Digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // An empty result covers every failure: no context, finalization refused, or a digest size other
  // than 20 bytes.
  if (!state_->ctx || EVP_DigestFinal_ex(state_->ctx, digest, &size) != 1 || size != SHA_DIGEST_LENGTH) return {};
  return Base32Sha1(digest);
}

std::string RecordHead(const WarcRecord& record, std::uint64_t block_size) {
  std::string out = "WARC/1.1\r\nWARC-Type: " + record.type + "\r\n";
  for (const auto& [name, value] : record.fields) out += name + ": " + value + "\r\n";
  // Content-Length always comes last, after the caller's fields, and its value comes from
  // block_size.
  out += "Content-Length: " + std::to_string(block_size) + "\r\n\r\n";
  return out;
}

std::string RecordBytes(const WarcRecord& record) {
  std::string out = RecordHead(record, record.block.size());
  // The reserve makes room for the block and the closing line ends, so the two appends that follow
  // do not reallocate.
  out.reserve(out.size() + record.block.size() + kRecordEnd.size());
  out += record.block;
  out += kRecordEnd;
  return out;
}

}  // namespace sg::archive
