// The chat client's reading of a received datagram: any bytes, no crash, and what it
// takes out must be consistent with the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "community/chat_wire.h"
#include "community/stats_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  sg::community::ReceivedDatagram d = sg::community::ParseDatagram(bytes);
  using Kind = sg::community::ReceivedDatagram::Kind;
  if (d.kind == Kind::Message && d.name.size() + d.text.size() + 2 != bytes.size()) std::abort();
  for (const sg::community::Endpoint& e : d.greet)
    if (e.port < 1 || e.port > 65535 || e.address.empty()) std::abort();
  if (d.kind != Kind::Greet && !d.greet.empty()) std::abort();
  // The list answer of the statistics server goes through the same splitting.
  for (const sg::community::ListRow& row : sg::community::ParseDownloadList(bytes))
    if (row.address.size() + row.count.size() + 1 > bytes.size()) std::abort();
  return 0;
}
