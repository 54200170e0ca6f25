// The head of an HTTP message, read once into its start line and fields (RFC 9112 2.1,
// 5). Callers ask for a field by name instead of scanning the bytes again, and a caller
// that rewrites headers byte for byte takes the lines with their offsets.
//
// What counts: the start line is everything before the first CR LF; each following line
// up to the first empty one is a field line "name: value". Lines end with CR LF only. A
// line that is not a plain field (no colon, blanks or other non-token bytes in the name, a
// folded continuation, a bare CR or LF, a NUL, or longer than the limit) is kept among the
// lines but is no field, and marks the head as malformed: a server refuses such a head, a
// client reading a response may still use the good fields. A last line without its CR LF
// is not read at all.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sg {

class HttpHead {
 public:
  struct Limits {
    std::size_t max_line = 64 * 1024;  // bytes of one line, without its CR LF
    std::size_t max_lines = 1000;      // lines after the start line; later ones are not read
  };

  enum class Problem {
    None,
    NoColon,     // a line without ':' or with an empty name
    BadName,     // blanks or other bytes that no field name holds before the colon
    Folded,      // a line that starts with a space or tab (obs-fold)
    BareCrLf,    // a CR or LF that is not part of a line's CR LF, or a NUL
    TooLong,     // a line over max_line
    TooMany,     // more than max_lines lines
  };

  struct Line {
    std::size_t offset = 0;  // of the line's first byte in Bytes()
    std::string_view text;   // the line with its CR LF
    bool field = false;      // a well-formed "name: value" line
    std::string_view name;   // as sent (empty unless field)
    std::string_view value;  // trimmed of spaces, tabs and full-width spaces
  };

  HttpHead();
  // Reads bytes (a copy is kept: the views handed out stay valid as long as this head,
  // or a copy of it, lives).
  explicit HttpHead(std::string_view bytes);
  HttpHead(std::string_view bytes, Limits limits);

  std::string_view Bytes() const { return *bytes_; }
  // The bytes before the first CR LF (all of them when there is none).
  std::string_view StartLine() const { return start_line_; }
  // The lines after the start line, in order, up to and without the empty line.
  const std::vector<Line>& Lines() const { return lines_; }
  // The length through the empty line that ends the head; npos when it was not seen.
  std::size_t End() const { return end_; }

  // The first malformed line's problem (None: every line is a field).
  Problem Malformed() const { return problem_; }

  // The value of the first field named name (any letter case); nullopt when none.
  std::optional<std::string_view> Find(std::string_view name) const;
  // The values of every field named name, in order.
  std::vector<std::string_view> All(std::string_view name) const;
  // True when a field named name lists token among its comma-separated values (any
  // letter case, blanks around each value ignored): "Connection: TE, close".
  bool HasToken(std::string_view name, std::string_view token) const;

  // True when two field names are the same: equal but for the letter case of ASCII
  // letters (RFC 9110 5.1).
  static bool SameName(std::string_view a, std::string_view b);

 private:
  std::shared_ptr<const std::string> bytes_;
  std::string_view start_line_;
  std::vector<Line> lines_;
  std::size_t end_;
  Problem problem_ = Problem::None;
};

}  // namespace sg
