/*
 * Reads an HTTP message head once into its start line and its field lines, keeping a shared copy
 * of the bytes so that every view it hands out stays valid. The constructor walks the CR LF lines,
 * checks each with CheckLine, and stores every line with its offset, good or not, keeping only the
 * first problem. Find, All and HasToken scan the stored lines in order and match names with
 * SameName.
 */
#include "net/http_head.h"

#include "base/text.h"

namespace sg {
namespace {

// RFC 9110 5.6.2: tchar.
bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // Bytes outside ASCII letters, digits and these symbols, including every byte of 0x80 and above,
  // are not token bytes.
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// What is wrong with one line (without its CR LF); None for a good field line, whose
// colon is then at colon.
HttpHead::Problem CheckLine(std::string_view line, std::size_t max_line, std::size_t& colon) {
  if (line.size() > max_line) return HttpHead::Problem::TooLong;
  if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return HttpHead::Problem::BareCrLf;
  // line is never empty here, because the constructor stops at an empty line before calling, so
  // front() always has a byte.
  if (line.front() == ' ' || line.front() == '\t') return HttpHead::Problem::Folded;
  colon = line.find(':');
  // A colon at 0 is an empty name, as in ": x".
  if (colon == std::string_view::npos || colon == 0) return HttpHead::Problem::NoColon;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!IsTokenChar(line[i])) return HttpHead::Problem::BadName;
  }
  return HttpHead::Problem::None;
}

}  // namespace

HttpHead::HttpHead() : HttpHead(std::string_view()) {}

HttpHead::HttpHead(std::string_view bytes) : HttpHead(bytes, Limits()) {}

HttpHead::HttpHead(std::string_view bytes, Limits limits)
    : bytes_(std::make_shared<const std::string>(bytes)), end_(npos) {
  const std::string_view all = *bytes_;
  std::size_t eol = all.find("\r\n");
  start_line_ = all.substr(0, eol);
  // With no CR LF at all, the whole input is the start line, there are no field lines, and End
  // stays npos.
  if (eol == std::string_view::npos) return;
  std::size_t at = eol + 2;
  for (;;) {
    eol = all.find("\r\n", at);
    if (eol == std::string_view::npos) return;  // a line still on its way is not read
    if (eol == at) {
      end_ = at + 2;
      return;
    }
    // The line after max_lines is not read, and End stays npos.
    if (lines_.size() == limits.max_lines) {
      if (problem_ == Problem::None) problem_ = Problem::TooMany;
      return;
    }
    Line line;
    line.offset = at;
    // text keeps its CR LF, so offset plus text.size() is the next line's offset.
    line.text = all.substr(at, eol + 2 - at);
    const std::string_view content = all.substr(at, eol - at);
    std::size_t colon = 0;
    const Problem p = CheckLine(content, limits.max_line, colon);
    if (p == Problem::None) {
      line.field = true;
      line.name = content.substr(0, colon);
      line.value = TrimBlanks(content.substr(colon + 1));
    } else if (problem_ == Problem::None) {
      problem_ = p;
    }
    lines_.push_back(line);
    at = eol + 2;
  }
}

// Names are tokens, so folding byte by byte never splits a double-byte character; a
// value compared this way (a token of HasToken) only ever equals an ASCII one.
bool HttpHead::SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Adding 32 maps 'A'..'Z' onto 'a'..'z'; every other byte is compared as it is.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::optional<std::string_view> HttpHead::Find(std::string_view name) const {
  for (const Line& line : lines_) {
    if (line.field && SameName(line.name, name)) return line.value;
  }
  return std::nullopt;
}

std::vector<std::string_view> HttpHead::All(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const Line& line : lines_) {
    if (line.field && SameName(line.name, name)) values.push_back(line.value);
  }
  return values;
}

bool HttpHead::HasToken(std::string_view name, std::string_view token) const {
  for (const Line& line : lines_) {
    if (!line.field || !SameName(line.name, name)) continue;
    std::string_view values = line.value;
    for (;;) {
      const std::size_t comma = values.find(',');
      // For "TE, close" and "close", the first piece "TE" fails, then " close" matches once
      // trimmed. With no comma left, substr takes the rest.
      if (SameName(TrimBlanks(values.substr(0, comma)), token)) return true;
      if (comma == std::string_view::npos) break;
      values.remove_prefix(comma + 1);
    }
  }
  return false;
}

}  // namespace sg
