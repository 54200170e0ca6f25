// Browser bytes through the request checks, the CONNECT target and the rewriting for the origin.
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
    std::string up = sg::UpstreamHead(request.head, request.host);
    (void)sg::ForwardedPath(up);
  }
  // A CONNECT target that passes holds only host characters and a port in range.
  sg::ConnectTarget target;
  if (sg::ParseConnectTarget(in, target)) {
    if (target.port < 1 || target.port > 65535 || target.host.empty()) __builtin_trap();
    for (char c : target.host) {
      if (c == '/' || c == '@' || c == ' ' || c == '\r' || c == '\n' || c == '\0' || c == '%') __builtin_trap();
    }
  }
  (void)sg::RewriteRequestHeaders(sg::HttpHead(in));
  return 0;
}
