// Any bytes through the header-block parser, with small limits so that the caps are
// reached: every line lies inside the bytes, in order, and a field's name and value
// lie inside its line and hold no line break.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/http_head.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  sg::HttpHead::Limits limits;
  limits.max_line = size > 0 ? 1 + data[0] % 64 : 1;
  limits.max_lines = size > 1 ? data[1] % 16 : 0;
  sg::HttpHead head(in, limits);
  const std::string_view bytes = head.Bytes();
  if (bytes != in || head.StartLine().size() > bytes.size()) __builtin_trap();
  if (head.End() != std::string_view::npos && head.End() > bytes.size()) __builtin_trap();
  if (head.Lines().size() > limits.max_lines) __builtin_trap();
  std::size_t after = head.StartLine().size();
  for (const sg::HttpHead::Line& line : head.Lines()) {
    if (line.offset < after || line.offset + line.text.size() > bytes.size()) __builtin_trap();
    if (line.text.data() != bytes.data() + line.offset) __builtin_trap();
    after = line.offset + line.text.size();
    if (!line.field) continue;
    if (line.name.empty() || line.text.size() > limits.max_line + 2) __builtin_trap();
    for (std::string_view part : {line.name, line.value}) {
      if (part.data() < line.text.data() || part.data() + part.size() > line.text.data() + line.text.size())
        __builtin_trap();
      if (part.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) __builtin_trap();
    }
    if (!head.Find(line.name)) __builtin_trap();
  }
  (void)head.HasToken("Connection", "close");
  (void)head.All("Content-Length");
  return 0;
}
