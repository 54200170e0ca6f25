// Query variants: each query's response in a file of its own beside the base file,
// and a dispatch line at the head of the base file so that a copy placed on an ASP or
// PHP server answers every query with the content it had.
#include "store/query_variant.h"

#include <cstdio>

#include "base/fs.h"
#include "base/text.h"
#include "store/content.h"
#include "store/path_map.h"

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

void LogSkipped(std::string_view path, const char* why) {
  std::string line = "sitegrab: query variant not stored (" + std::string(why) + "): " + GbkToUtf8(path) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string ParentOf(std::string_view path) {
  std::size_t slash = RFind(path, "\\");
  return slash == npos ? std::string() : std::string(path.substr(0, slash + 1));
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

void WriteQueryVariant(const StoreContext& ctx, std::string_view directory, std::string_view base_name,
                       std::string& request_path, std::string_view body, std::optional<std::string> variant_path,
                       std::optional<std::string> received_query) {
  if (!ctx.process_page_parameters || !Contains(request_path, "?")) return;
  // The line compares what the hosting server will hold as the query string; the
  // variant's file name takes the sanitised form, which is what the preview looks up.
  const std::string compared = received_query ? std::move(*received_query) : ReceivedQueryOf(request_path);
  std::string query = EffectiveQuery(request_path);
  SanitiseQuery(query);
  std::string variant = std::string(base_name) + "_" + query;
  if (IsMediaName(base_name)) return;
  const bool php = Contains(request_path, ".php");

  std::string variant_file;
  if (variant_path) {
    variant_file = *variant_path;
    variant = *variant_path;
  } else {
    variant_file = std::string(directory) + "/" + variant;
    NormalisePath(variant_file);
    // The preview server looks a long variant up under the shortened name; store it
    // there, and let the dispatch line name that file.
    if (variant_file.size() > ctx.limits.limit) {
      variant_file = ShortenLongPath(ctx, variant_file);
      variant = variant_file;
    }
  }
  std::string base_file = std::string(directory) + "/" + std::string(base_name);
  auto base = ConfinedStorePath(ctx, base_file);
  auto target = ConfinedStorePath(ctx, variant_file);
  if (!base || !target) return;

  std::string content;
  if (fs::Exists(*base)) {
    auto current = fs::ReadWhole(*base);
    if (!current) {
      // Rewriting a base file that cannot be read would lose its content.
      LogSkipped(*base, "base file unreadable");
      return;
    }
    content = (php ? PhpDispatchLine(compared, variant) : AspDispatchLine(compared, variant)) + *current;
  }
  std::string base_directory = std::string(directory) + "/";
  NormalisePath(base_directory);
  if (auto confined = ConfinedStorePath(ctx, base_directory)) MakeDirectories(*confined);
  fs::WriteWhole(*base, content);

  MakeDirectories(ParentOf(*target));
  fs::WriteWhole(*target, body);
}

}  // namespace sg
