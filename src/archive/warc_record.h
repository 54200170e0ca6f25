// One WARC 1.1 record: its named fields and its content block, and the pieces every
// record carries (an urn:uuid identifier, a UTC date, SHA-1 digests in base 32).
#pragma once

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

// The record as it goes into a file: "WARC/1.1", the fields, Content-Length, a blank
// line, the block, and the two line ends that close a record.
std::string RecordBytes(const WarcRecord& record);

}  // namespace sg::archive
