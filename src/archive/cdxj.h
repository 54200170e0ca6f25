// The CDXJ index of a WARC file, kept beside it as "FILE.cdxj": one line per response
// or revisit record, "KEY TIMESTAMP {json}", sorted by byte value so that a replay tool
// finds an address by binary search. KEY is the address in SURT form (host labels
// reversed and comma-joined, "www.", the scheme's own port and a closing slash dropped,
// the query's arguments sorted), TIMESTAMP the record's WARC-Date as 14 digits, and the
// JSON names the address, type, status, payload digest, and where the record lies in its
// file (stored length, offset, file name).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/warc_record.h"

namespace sg::archive {

// "http://www.Example.com:80/a/B/?b=2&a=1#top" -> "com,example)/a/b?a=1&b=2";
// "http://127.0.0.1:8080/" -> "127.0.0.1:8080)/".
std::string SurtKey(std::string_view address);

// "2026-12-13T17:30:05Z" -> "20261213173005"; empty when the date is not of that form.
std::string CdxTimestamp(std::string_view warc_date);

// The index line of a record written at offset with length bytes (as stored: a gzip
// member's compressed size) into the file named filename; empty for a record that is
// neither a response nor a revisit.
std::string CdxjLine(const WarcRecord& record, std::uint64_t offset, std::uint64_t length, std::string_view filename);

// Writes the lines, sorted, into path (core path text). False (reported) when it cannot.
bool WriteCdxj(const std::string& path, std::vector<std::string> lines);

}  // namespace sg::archive
