/*
 * Takes apart an HTTP/1.x message held as bytes. SplitMessage cuts the head from the body at the
 * first blank line and reads the status code, and Header looks fields up in that head. PayloadOf
 * takes off the chunked transfer coding with Dechunk and then, when asked, a gzip or deflate
 * content coding with Inflate. Inflate tries a gzip-or-zlib stream before a raw deflate one, each
 * through one zlib loop bounded by a size limit.
 */
#include "archive/http_message.h"

#include <zlib.h>

#include <cstdlib>

#include "base/text.h"

namespace sg::archive {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The list is lowercased before it is split at commas, so token must be given in lower case:
// "gzip, Chunked" matches "chunked".
bool HasToken(std::string_view list, std::string_view token) {
  const std::string lower = ToLowerAscii(list);
  std::string_view rest = lower;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    if (Trim(rest.substr(0, comma)) == token) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

// Output passes through a 64 KiB buffer, and the attempt gives nullopt once the total passes
// limit, so at most limit plus one buffer is ever held.
std::optional<std::string> InflateWith(std::string_view bytes, int window_bits, std::size_t limit) {
  z_stream z{};
  if (inflateInit2(&z, window_bits) != Z_OK) return std::nullopt;
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  char buffer[64 * 1024];
  int rc = Z_OK;
  while (true) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
    if (out.size() > limit || (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END)) {
      inflateEnd(&z);
      return std::nullopt;
    }
    if (rc == Z_STREAM_END) {
      // Another gzip member may follow (a concatenated file).
      if (z.avail_in == 0 || window_bits < 0) break;
      // Only a wrapped stream with input left is reset, and the next member is decoded into the
      // same output; a raw stream has no members to go on to.
      inflateReset(&z);
      continue;
    }
    if (z.avail_in == 0 && z.avail_out != 0) break;  // a cut stream: what came
    if (rc == Z_BUF_ERROR && z.avail_out != 0) break;
  }
  inflateEnd(&z);
  return out;
}

}  // namespace

// The start line is skipped, and each later line is split at its first colon; every name match
// overwrites found, so the last one wins, and lines with no colon are passed over.
std::string HttpMessage::Header(std::string_view name) const {
  std::string found;
  std::string_view rest = head;
  const std::size_t first = rest.find('\n');
  if (first == std::string_view::npos) return {};
  rest.remove_prefix(first + 1);
  const std::string lower = ToLowerAscii(name);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && ToLowerAscii(Trim(line.substr(0, colon))) == lower)
      found = std::string(Trim(line.substr(colon + 1)));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return found;
}

std::optional<HttpMessage> SplitMessage(std::string_view bytes) {
  std::size_t end = bytes.find("\r\n\r\n");
  std::size_t skip = 4;
  const std::size_t bare = bytes.find("\n\n");
  if (bare != std::string_view::npos && (end == std::string_view::npos || bare < end)) {
    end = bare;
    skip = 2;
  }
  if (end == std::string_view::npos) return std::nullopt;
  HttpMessage m;
  m.head = std::string(bytes.substr(0, end + skip));
  m.body = std::string(bytes.substr(end + skip));
  if (StartsWith(m.head, "HTTP/")) {
    const std::size_t space = m.head.find(' ');
    // The three characters after the first space count only if all are digits: "HTTP/1.1 200 OK"
    // gives 200, while "HTTP/1.1 2x0" leaves 0.
    if (space != std::string::npos && space + 4 <= m.head.size()) {
      const std::string code = m.head.substr(space + 1, 3);
      if (code.find_first_not_of("0123456789") == std::string::npos) m.status = std::atoi(code.c_str());
    }
  }
  return m;
}

// Each size line, trimmed and cut at ';', must be 1 to 15 hex digits, so it fits in 60 bits;
// "5\r\nhello\r\n0\r\n\r\n" gives "hello".
std::optional<std::string> Dechunk(std::string_view bytes) {
  std::string out;
  while (!bytes.empty()) {
    const std::size_t line_end = bytes.find('\n');
    if (line_end == std::string_view::npos) return out;  // cut in a size line
    std::string_view size_text = Trim(bytes.substr(0, line_end));
    size_text = size_text.substr(0, size_text.find(';'));  // chunk extensions
    if (size_text.empty() || size_text.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos ||
        size_text.size() > 15)
      return std::nullopt;
    const std::size_t size = std::strtoull(std::string(size_text).c_str(), nullptr, 16);
    bytes.remove_prefix(line_end + 1);
    if (size == 0) return out;  // the trailer section is not part of the payload
    if (bytes.size() < size) {
      out.append(bytes);
      return out;
    }
    out.append(bytes.substr(0, size));
    bytes.remove_prefix(size);
    // After a chunk's data, only CRLF, a bare LF or the end of the input may come.
    if (StartsWith(bytes, "\r\n")) bytes.remove_prefix(2);
    else if (StartsWith(bytes, "\n")) bytes.remove_prefix(1);
    else if (!bytes.empty()) return std::nullopt;
  }
  return out;
}

std::optional<std::string> Inflate(std::string_view bytes, std::size_t limit) {
  if (auto out = InflateWith(bytes, 15 + 32, limit)) return out;  // gzip or zlib, by its header
  return InflateWith(bytes, -15, limit);                           // a raw deflate stream
}

bool IsChunked(const HttpMessage& message) { return HasToken(message.Header("Transfer-Encoding"), "chunked"); }

// Chunked is taken off first because it wraps the content coding. The whole lowercased
// Content-Encoding must then equal one of the three names, so any other value, a list of codings
// included, leaves the body as it is.
std::optional<std::string> PayloadOf(const HttpMessage& message, bool decode_content, std::size_t limit) {
  std::string body = message.body;
  if (IsChunked(message)) {
    auto plain = Dechunk(body);
    if (!plain) return std::nullopt;
    body = std::move(*plain);
  }
  if (!decode_content || body.empty()) return body;
  const std::string coding = ToLowerAscii(message.Header("Content-Encoding"));
  if (coding == "gzip" || coding == "x-gzip" || coding == "deflate") return Inflate(body, limit);
  return body;
}

}  // namespace sg::archive
