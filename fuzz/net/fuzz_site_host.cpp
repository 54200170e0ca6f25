// Any bytes as a typed site host: an accepted host gives a wire form of plain ASCII that
// is accepted again as itself, and a folder form that names one folder on disk (no
// separator or control byte once in UTF-8: a GBK trail byte may be 0x5C; no "." or "..").
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "net/site_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view typed(reinterpret_cast<const char*>(data), size);
  const auto forms = sg::SiteHostFormsOf(typed);
  if (!forms) return 0;
  if (forms->wire.empty() || forms->folder.empty()) __builtin_trap();
  for (unsigned char c : forms->wire)
    if (c <= 0x20 || c >= 0x7F || c == '/' || c == '\\') __builtin_trap();
  for (unsigned char c : sg::GbkToUtf8(forms->folder))
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') __builtin_trap();
  if (forms->folder == "." || forms->folder == "..") __builtin_trap();
  const auto again = sg::SiteHostFormsOf(forms->wire);
  if (!again || again->wire != forms->wire) __builtin_trap();
  return 0;
}
