/*
 * Builds CDXJ index lines for WARC records and writes them to one file in sorted order. For a
 * response or revisit record, CdxjLine joins a SURT-style key from SurtKey, a 14-digit timestamp
 * from CdxTimestamp, and a JSON object with address, type, status, digest, length, offset and file
 * name. Any other record, or one without a usable address or date, gives an empty string.
 * WriteCdxj sorts the lines it is given byte by byte and writes them all at once.
 */
#include "archive/cdxj.h"

#include <algorithm>

#include "archive/http_message.h"
#include "base/fs.h"
#include "base/report.h"
#include "base/text.h"

namespace sg::archive {
namespace {

// A JSON string: quotes, backslashes and control bytes escaped; other bytes as they are.
std::string Json(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Empty parts are kept: "a..b" gives "a", "", "b", and empty text gives one empty part.
std::vector<std::string> SplitOn(std::string_view text, char sep) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(sep, from);
    parts.emplace_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return parts;
    from = at + 1;
  }
}

}  // namespace

std::string SurtKey(std::string_view address) {
  std::string url = ToLowerAscii(address);
  if (const std::size_t hash = url.find('#'); hash != std::string::npos) url.erase(hash);
  std::string default_port;
  if (const std::size_t scheme = url.find("://"); scheme != std::string::npos) {
    default_port = url.compare(0, scheme, "https") == 0 ? "443" : url.compare(0, scheme, "http") == 0 ? "80" : "";
    url.erase(0, scheme + 3);
  }
  const std::size_t path_at = url.find_first_of("/?");
  std::string authority = url.substr(0, path_at);
  std::string rest = path_at == std::string::npos ? "/" : url.substr(path_at);
  // A query right after the host gets a "/", so the path part always starts with one.
  if (rest.front() == '?') rest.insert(0, "/");
  // Anything up to the last "@" is user information and is dropped.
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  std::string port;
  // A colon followed by "]" lies inside a bracketed address such as "[::1]", so it is not taken as
  // a port.
  if (const std::size_t colon = authority.rfind(':');
      colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    port = authority.substr(colon + 1);
    authority.erase(colon);
    // An empty port, as in "host:", is dropped just like the scheme's default.
    if (port == default_port || port.empty()) port.clear();
  }
  if (authority.rfind("www.", 0) == 0) authority.erase(0, 4);
  std::vector<std::string> labels = SplitOn(authority, '.');
  // A name is read from its top label down; an address of numbers stays as it is.
  const bool numeric = authority.find_first_not_of("0123456789.") == std::string::npos || authority.front() == '[';
  if (!numeric) std::reverse(labels.begin(), labels.end());
  std::string key;
  for (std::size_t i = 0; i < labels.size(); ++i) key += (i ? (numeric ? "." : ",") : "") + labels[i];
  if (!port.empty()) key += ":" + port;
  key += ")";
  // A folder is its name: "/docs/" and "/docs" are one key (the root stays "/").
  if (const std::size_t end = rest.find('?'); (end == std::string::npos ? rest.size() : end) > 1) {
    const std::size_t last = (end == std::string::npos ? rest.size() : end) - 1;
    if (rest[last] == '/') rest.erase(last, 1);
  }
  // The query's arguments in byte order, so that their order on the page does not matter.
  if (const std::size_t q = rest.find('?'); q != std::string::npos) {
    std::vector<std::string> args = SplitOn(std::string_view(rest).substr(q + 1), '&');
    // Byte order, so "b=2&a=1" and "a=1&b=2" give one key.
    std::sort(args.begin(), args.end());
    rest.erase(q + 1);
    for (std::size_t i = 0; i < args.size(); ++i) rest += (i ? "&" : "") + args[i];
  }
  return key + rest;
}

// Takes the 14 digits of "YYYY-MM-DDTHH:MM:SS" as YYYYMMDDhhmmss; a wrong separator or a non-digit
// gives an empty string, and nothing after the 19th character is checked.
std::string CdxTimestamp(std::string_view date) {
  // YYYY-MM-DDTHH:MM:SS, then "Z" or a fraction of a second.
  if (date.size() < 19 || date[4] != '-' || date[7] != '-' || date[10] != 'T' || date[13] != ':' || date[16] != ':')
    return {};
  std::string out;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
    if (date[i] < '0' || date[i] > '9') return {};
    out += date[i];
  }
  return out;
}

std::string CdxjLine(const WarcRecord& record, std::uint64_t offset, std::uint64_t length, std::string_view filename) {
  if (record.type != "response" && record.type != "revisit") return {};
  const std::string url = record.Field("WARC-Target-URI");
  const std::string timestamp = CdxTimestamp(record.Field("WARC-Date"));
  if (url.empty() || timestamp.empty()) return {};
  // This type stays for revisit records, and for any record whose block does not split into an
  // HTTP message.
  std::string mime = "warc/revisit";
  int status = 0;
  if (auto message = SplitMessage(record.block)) {
    status = message->status;
    if (record.type == "response") {
      mime = message->Header("Content-Type");
      // Parameters after ";" are dropped, so "text/html; charset=gbk" becomes "text/html"; a
      // missing type becomes "unk".
      mime = Trim(mime.substr(0, mime.find(';')));
      if (mime.empty()) mime = "unk";
    }
  }
  std::string json = "{\"url\": " + Json(url) + ", \"mime\": " + Json(ToLowerAscii(mime));
  // Status 0 means that no message was parsed, and the field is left out.
  if (status > 0) json += ", \"status\": \"" + std::to_string(status) + "\"";
  if (const std::string digest = record.Field("WARC-Payload-Digest"); !digest.empty())
    json += ", \"digest\": " + Json(digest);
  json += ", \"length\": \"" + std::to_string(length) + "\", \"offset\": \"" + std::to_string(offset) +
          "\", \"filename\": " + Json(filename) + "}";
  // Key, timestamp and JSON are separated by spaces, so sorting whole lines orders them by key,
  // then by the fixed-width timestamp.
  return SurtKey(url) + " " + timestamp + " " + json;
}

bool WriteCdxj(const std::string& path, std::vector<std::string> lines) {
  // The lines are taken by value, so sorting leaves the caller's vector unchanged.
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  // On failure the error is reported with the shown path and the system's error text, and false is
  // returned.
  if (fs::WriteWhole(path, text)) return true;
  ReportError("cannot write the archive's index " + fs::ShownPath(path) + ": " + fs::ErrorText(fs::LastError()));
  return false;
}

}  // namespace sg::archive
