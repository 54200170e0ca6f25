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

// The reading side of the two literals. Each returns the position just past the closing
// quote, or npos when the literal does not close.
std::size_t ReadPhpLiteral(std::string_view text, std::size_t from, std::string& out) {
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'' ) return i + 1;
    if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '\'')) {
      out += text[++i];
      continue;
    }
    out += c;
  }
  return std::string_view::npos;
}

std::size_t ReadAspLiteral(std::string_view text, std::size_t from, std::string& out) {
  constexpr std::string_view kChr = "\" & Chr(";
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] != '"') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '"') {
      out += '"';
      ++i;
      continue;
    }
    if (text.substr(i, kChr.size()) == kChr) {
      std::size_t digits = i + kChr.size();
      unsigned value = 0;
      std::size_t end = digits;
      while (end < text.size() && end - digits < 3 && text[end] >= '0' && text[end] <= '9')
        value = value * 10 + static_cast<unsigned>(text[end++] - '0');
      if (end > digits && value < 256 && text.substr(end, 5) == ") & \"") {
        out += static_cast<char>(value);
        i = end + 4;
        continue;
      }
    }
    return i + 1;
  }
  return std::string_view::npos;
}

// Reads the fixed text at pos; false when it is not there.
bool Expect(std::string_view text, std::size_t& pos, std::string_view fixed) {
  if (pos == std::string_view::npos || text.substr(pos, fixed.size()) != fixed) return false;
  pos += fixed.size();
  return true;
}

std::size_t ReadPhpLine(std::string_view text, std::size_t pos, DispatchEntry& entry) {
  constexpr std::string_view kQuery = "$_SERVER['QUERY_STRING'] == '";
  std::size_t at = pos;
  if (Expect(text, at, "<?php if (") && Expect(text, at, kQuery)) {
    at = ReadPhpLiteral(text, at, entry.query);
    if (!Expect(text, at, ") { header('Content-Type: ")) return std::string_view::npos;
    at = ReadPhpLiteral(text, at, entry.content_type);
    if (!Expect(text, at, "); exit(include('")) return std::string_view::npos;
    at = ReadPhpLiteral(text, at, entry.variant);
    return Expect(text, at, ")); } ?>") ? at : std::string_view::npos;
  }
  // The plain line; copies of earlier versions may carry the short opening tag.
  at = pos;
  if (!(Expect(text, at, "<?php ") || Expect(text, at, "<? ")) || !Expect(text, at, kQuery))
    return std::string_view::npos;
  at = ReadPhpLiteral(text, at, entry.query);
  if (!Expect(text, at, " && exit(include('")) return std::string_view::npos;
  at = ReadPhpLiteral(text, at, entry.variant);
  return Expect(text, at, "));?>") ? at : std::string_view::npos;
}

std::size_t ReadAspLine(std::string_view text, std::size_t pos, DispatchEntry& entry) {
  std::size_t at = pos;
  if (!Expect(text, at, "<%if request.querystring=\"")) return std::string_view::npos;
  at = ReadAspLiteral(text, at, entry.query);
  if (!Expect(text, at, " then    ")) return std::string_view::npos;
  if (Expect(text, at, "Response.ContentType = \"")) {
    at = ReadAspLiteral(text, at, entry.content_type);
    if (!Expect(text, at, " : ")) return std::string_view::npos;
  }
  if (!Expect(text, at, "server.transfer(\"")) return std::string_view::npos;
  at = ReadAspLiteral(text, at, entry.variant);
  return Expect(text, at, ") %>") ? at : std::string_view::npos;
}

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!' || c == '#' ||
         c == '$' || c == '&' || c == '+' || c == '-' || c == '.' || c == '^' || c == '_';
}

bool IsToken(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text)
    if (!IsTokenChar(c)) return false;
  return true;
}

}  // namespace

std::string AspDispatchLine(std::string_view query, std::string_view variant, std::string_view content_type) {
  std::string line = "<%if request.querystring=\"" + AspLiteral(query) + "\" then    ";
  if (!content_type.empty()) line += "Response.ContentType = \"" + AspLiteral(content_type) + "\" : ";
  return line + "server.transfer(\"" + AspLiteral(variant) + "\") %>";
}

// "<?php" rather than the short "<?": short tags are off in stock PHP set-ups, where the
// line would be printed as text instead of run.
std::string PhpDispatchLine(std::string_view query, std::string_view variant, std::string_view content_type) {
  if (content_type.empty())
    return "<?php $_SERVER['QUERY_STRING'] == '" + PhpLiteral(query) + "' && exit(include('" + PhpLiteral(variant) +
           "'));?>";
  return "<?php if ($_SERVER['QUERY_STRING'] == '" + PhpLiteral(query) + "') { header('Content-Type: " +
         PhpLiteral(content_type) + "'); exit(include('" + PhpLiteral(variant) + "')); } ?>";
}

namespace {

// Reads the lines at the head of base_content; the bytes they take.
std::size_t ReadLines(std::string_view base_content, std::vector<DispatchEntry>* lines) {
  std::size_t pos = 0;
  while (pos < base_content.size()) {
    DispatchEntry entry;
    std::size_t next = ReadPhpLine(base_content, pos, entry);
    if (next == std::string_view::npos) {
      entry = DispatchEntry();
      next = ReadAspLine(base_content, pos, entry);
    }
    if (next == std::string_view::npos) break;
    if (lines) {
      entry.content_type = SafeContentType(entry.content_type);
      lines->push_back(std::move(entry));
    }
    pos = next;
  }
  return pos;
}

}  // namespace

std::vector<DispatchEntry> ReadDispatchLines(std::string_view base_content) {
  std::vector<DispatchEntry> lines;
  ReadLines(base_content, &lines);
  return lines;
}

std::size_t DispatchLinesLength(std::string_view base_content) { return ReadLines(base_content, nullptr); }

std::string SafeContentType(std::string_view header_value) {
  if (header_value.size() > 256) return {};
  std::string_view rest = header_value;
  auto trim = [](std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return t;
  };
  const std::size_t semicolon = rest.find(';');
  const std::string_view type = trim(rest.substr(0, semicolon));
  const std::size_t slash = type.find('/');
  if (slash == std::string_view::npos || !IsToken(type.substr(0, slash)) || !IsToken(type.substr(slash + 1))) return {};
  std::string out = ToLowerAscii(type);
  while (semicolon != std::string_view::npos && rest.find(';') != std::string_view::npos) {
    rest.remove_prefix(rest.find(';') + 1);
    const std::string_view parameter = trim(rest.substr(0, rest.find(';')));
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = parameter.substr(0, equals);
    std::string_view value = parameter.substr(equals + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // Kept short enough to be read back whole.
    if (IsToken(name) && IsToken(value) && out.size() + name.size() + value.size() + 3 <= 256)
      out += "; " + ToLowerAscii(name) + "=" + std::string(value);
  }
  return out;
}

namespace {

std::string PercentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 && HexDigitValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

bool SameQuery(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (Find(a, "%") == npos && Find(b, "%") == npos) return false;
  return PercentDecoded(a) == PercentDecoded(b);
}

bool IsPlainPageType(std::string_view content_type) {
  return content_type.empty() || content_type == "text/html" || StartsWith(content_type, "text/html;");
}

std::string ReceivedQueryOf(std::string_view request_path) {
  const std::size_t question = Find(request_path, "?");
  return question == npos ? std::string() : std::string(request_path.substr(question + 1));
}

}  // namespace sg
