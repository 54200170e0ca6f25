// The capture proxy's side towards origins: which origin a request goes to, and the
// connection it goes over, kept from an earlier request or new.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "capture/capture_proxy.h"
#include "capture/proxy_request.h"
#include "capture/proxy_worker.h"
#include "capture/tls_bridge.h"

namespace sg {

OriginKey CaptureProxy::OriginKeyOf(const Worker* self, const ProxyRequest& request) const {
  OriginKey key;
  key.host = request.host;
  key.port = request.port;
  if (self->tunnel) {
    key.https = true;
    key.trust = self->tunnel_https->to_origins;
  }
  return key;
}

std::unique_ptr<OriginConnection> CaptureProxy::OriginFor(Worker* self, UpstreamScope& scope, const OriginKey& key,
                                                          const ProxyRequest& request, bool fresh, bool& timed_out) {
  timed_out = false;
  if (!fresh) {
    if (auto kept = origins_.Take(key)) {
      if (!scope.Use(kept->socket)) return nullptr;
      return kept;
    }
  }
  auto c = std::make_unique<OriginConnection>();
  c->trust = key.trust;
  if (!scope.Use(c->socket)) return nullptr;
  if (!ConnectUpstream(self, c->socket, request, c->tls, timed_out)) {
    scope.Release();
    return nullptr;
  }
  // Segments are relayed as they come; none should wait for the previous one's ACK.
  int one = 1;
  ::setsockopt(c->socket.Handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return c;
}

}  // namespace sg
