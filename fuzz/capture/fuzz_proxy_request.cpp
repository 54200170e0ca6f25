// Browser bytes through the request checks and the rewriting for the origin.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "capture/proxy_headers.h"
#include "capture/proxy_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  sg::ProxyRequest request;
  if (sg::ParseProxyRequest(in, request) == sg::RequestCheck::Ok) {
    if (request.port < 1 || request.port > 65535) __builtin_trap();
    std::string up = sg::UpstreamHead(in, request.host);
    (void)sg::ForwardedPath(up);
  }
  (void)sg::GetHeaderValue(in, "Referer: ");
  (void)sg::RewriteRequestHeaders(in);
  return 0;
}
