// One WARC 1.1 record: its named fields and its content block, and the pieces every
// record carries (an urn:uuid identifier, a UTC date, SHA-1 digests in base 32).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sg::archive {

struct WarcRecord {
  std::string type;  // warcinfo, request, response, revisit, resource, ...
  // Fields after WARC-Type, in the order they are written. Content-Length is added
  // when the record is written and taken from the block.
  std::vector<std::pair<std::string, std::string>> fields;
  std::string block;

  // The value of the first field of this name (any case); empty when there is none.
  std::string Field(std::string_view name) const;
};

// "<urn:uuid:xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx>", random.
std::string NewRecordId();
// "2026-12-13T17:30:05Z" for the current time.
std::string WarcDateNow();
// "sha1:" and the base 32 (RFC 4648, upper case, no padding needed for 20 bytes) of the SHA-1 of bytes.
std::string Sha1Digest(std::string_view bytes);

// The same digest taken of bytes that come piece by piece.
class Sha1Stream {
 public:
  Sha1Stream();
  ~Sha1Stream();
  Sha1Stream(const Sha1Stream&) = delete;
  Sha1Stream& operator=(const Sha1Stream&) = delete;
  void Add(std::string_view bytes);
  // "sha1:..." of every byte added; no more bytes are taken after it.
  std::string Digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The record's head as it goes into a file, for a block of block_size bytes that
// follows it: "WARC/1.1", the fields, Content-Length and the blank line. The block and
// kRecordEnd complete the record.
std::string RecordHead(const WarcRecord& record, std::uint64_t block_size);
inline constexpr std::string_view kRecordEnd = "\r\n\r\n";

// The record as it goes into a file: "WARC/1.1", the fields, Content-Length, a blank
// line, the block, and the two line ends that close a record.
std::string RecordBytes(const WarcRecord& record);

}  // namespace sg::archive
