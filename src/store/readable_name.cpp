/*
 * Turns a request path into the readable name the store files it under. ReadableRequestPath splits
 * the path at the first '?' and then at each '/', and hands each segment, then the query, to
 * ReadablePiece. ReadablePiece decodes one piece on its own and falls back to the bytes as sent
 * when that piece does not decode cleanly, so one odd segment leaves its neighbours readable.
 */
#include "store/readable_name.h"

#include "base/page_encoding.h"
#include "base/text.h"

namespace sg {
namespace {

enum class Piece { Segment, Query };

// Bytes whose escape stays in place, because decoding them would move a segment boundary or change
// how the query splits: "%2F" stays "%2F" in a segment, and "%26" stays "%26" in a query.
bool KeptEscaped(unsigned char c, Piece piece) {
  if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '%' || c == '?' || c == '#') return true;
  return piece == Piece::Query && (c == '&' || c == '=' || c == '+' || c == ';');
}

// One segment, or the query, in its readable form, or as sent.
std::string ReadablePiece(std::string_view piece, Piece kind) {
  if (piece.find('%') == std::string_view::npos) return std::string(piece);
  std::string decoded;
  decoded.reserve(piece.size());
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const auto c = static_cast<unsigned char>(piece[i]);
    if (c >= 0x80) return std::string(piece);  // raw bytes beside escapes: an older client's form
    // An escape needs two hex digits after the '%'. "%41" gives hi 4 and lo 1, so the byte is 65;
    // a trailing "a%4" or "%zz" is copied byte for byte.
    const int hi = c == '%' && i + 2 < piece.size() ? HexDigitValue(piece[i + 1]) : -1;
    const int lo = hi >= 0 ? HexDigitValue(piece[i + 2]) : -1;
    if (lo < 0) {
      decoded += static_cast<char>(c);
      continue;
    }
    const auto byte = static_cast<unsigned char>(hi * 16 + lo);
    if (KeptEscaped(byte, kind)) decoded.append(piece.substr(i, 3));
    else decoded += static_cast<char>(byte);
    i += 2;
  }
  // A segment that decodes to "." or ".." would name its own folder or the parent, so it keeps its
  // escapes.
  if (kind == Piece::Segment && (decoded == "." || decoded == "..")) return std::string(piece);
  if (IsValidUtf8(decoded)) {
    std::string gbk = Utf8ToGbk(decoded);
    // Only text GBK writes whole: a name that would not come back is kept as sent.
    if (GbkToUtf8(gbk) == decoded) return gbk;
    return std::string(piece);
  }
  if (kind == Piece::Query && IsValidGbk(decoded)) return decoded;
  return std::string(piece);
}

}  // namespace

std::string ReadableRequestPath(std::string_view request_path) {
  if (request_path.find('%') == std::string_view::npos) return std::string(request_path);
  const std::size_t question = request_path.find('?');
  const std::string_view path = request_path.substr(0, question);
  std::string out;
  out.reserve(request_path.size());
  for (std::size_t at = 0;;) {
    const std::size_t slash = path.find('/', at);
    out += ReadablePiece(path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at),
                         Piece::Segment);
    if (slash == std::string_view::npos) break;
    out += '/';
    at = slash + 1;
  }
  if (question != std::string_view::npos) {
    out += '?';
    out += ReadablePiece(request_path.substr(question + 1), Piece::Query);
  }
  return out;
}

}  // namespace sg
