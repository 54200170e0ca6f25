// An HTTP/1.x message as an archive holds it: the head, and a body that may still carry
// its transfer coding (chunked) and content coding (gzip, deflate).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sg::archive {

struct HttpMessage {
  std::string head;  // start line and header lines, up to and with the blank line
  std::string body;  // the bytes after the head, as held
  int status = 0;    // of a response; 0 for a request or a bad status line

  // The value of the last header of this name (any case), trimmed; empty when none.
  std::string Header(std::string_view name) const;
};

// Splits a message at its blank line; nullopt when there is none.
std::optional<HttpMessage> SplitMessage(std::string_view bytes);

// RFC 9112 7.1: the chunked transfer coding taken off. nullopt when the chunks are
// malformed; a stream that ends before its last chunk gives what came.
std::optional<std::string> Dechunk(std::string_view bytes);

// The gzip or deflate (zlib-wrapped, or raw as some servers send it) coding taken off.
// nullopt when the bytes do not decode or unpack to more than limit.
std::optional<std::string> Inflate(std::string_view bytes, std::size_t limit);

// The head names the chunked transfer coding (RFC 9112 6.1).
bool IsChunked(const HttpMessage& message);

// The body with the transfer coding removed (as far as the head names chunked), and
// the content coding too when decode_content is set: what a client hands its user.
// nullopt when a coding the head names does not decode.
std::optional<std::string> PayloadOf(const HttpMessage& message, bool decode_content, std::size_t limit);

}  // namespace sg::archive
