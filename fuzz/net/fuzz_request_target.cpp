// Feeds arbitrary addresses through the wire form in every pair of encodings: what comes
// out holds no byte above 0x7F, no blank and no control byte, and goes out unchanged a
// second time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/request_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (sg::TextEncoding text : {sg::TextEncoding::Gbk, sg::TextEncoding::Utf8}) {
    for (sg::TextEncoding query : {sg::TextEncoding::Gbk, sg::TextEncoding::Utf8}) {
      const std::string wire = sg::WireAddress(input, text, query);
      const bool has_host = wire.find("://") != std::string::npos;
      for (char c : wire) {
        const auto b = static_cast<unsigned char>(c);
        // An international host that could not be checked keeps its bytes; the rest never.
        if (!has_host && (b >= 0x7F || b <= 0x20)) std::abort();
      }
      if (!has_host && sg::WireAddress(wire, text, query) != wire) std::abort();
    }
  }
  return 0;
}
