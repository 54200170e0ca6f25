// Query variants: each query's response in a file of its own beside the base file,
// and a dispatch line at the head of the base file so that a copy placed on an ASP or
// PHP server answers every query with the content it had.
#include "store/query_variant.h"

#include "base/text.h"

namespace sg {
namespace {

// Escaped for a single-quoted PHP literal. Byte by byte on purpose: PHP reads its
// source as bytes, so a backslash that trails a double-byte character would otherwise
// escape the closing quote. Every '\\' doubled keeps the literal closed either way.
std::string PhpLiteral(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out;
}

// Escaped for a double-quoted VBScript literal inside <% %>: '"' doubled; line ends,
// NUL and the '>' of "%>" (which would close the script block whatever the quoting)
// are spliced in with Chr().
std::string AspLiteral(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool closes_block = c == '>' && i > 0 && text[i - 1] == '%';
    if (c == '"') {
      out += "\"\"";
    } else if (c == '\r' || c == '\n' || c == '\0' || closes_block) {
      out += "\" & Chr(" + std::to_string(static_cast<unsigned char>(c)) + ") & \"";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string AspDispatchLine(std::string_view query, std::string_view variant) {
  return "<%if request.querystring=\"" + AspLiteral(query) + "\" then    server.transfer(\"" + AspLiteral(variant) +
         "\") %>";
}

// "<?php" rather than the short "<?": short tags are off in stock PHP set-ups, where the
// line would be printed as text instead of run.
std::string PhpDispatchLine(std::string_view query, std::string_view variant) {
  return "<?php $_SERVER['QUERY_STRING'] == '" + PhpLiteral(query) + "' && exit(include('" + PhpLiteral(variant) +
         "'));?>";
}

std::string ReceivedQueryOf(std::string_view request_path) {
  const std::size_t question = Find(request_path, "?");
  return question == npos ? std::string() : std::string(request_path.substr(question + 1));
}

}  // namespace sg
