#include "preview/preview_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "preview/connection_chain.h"

namespace sg::preview {

namespace {
// From this body size on, head and body are sent from their own buffers.
constexpr std::size_t kSeparateBodyFrom = 32 * 1024;
}  // namespace

PreviewServer::PreviewServer(PreviewServerConfig config)
    : config_(std::move(config)), handler_(config_.profile, config_.site, config_.fetch) {}

PreviewServer::~PreviewServer() { Stop(); }

StartResult PreviewServer::Start() {
  std::lock_guard lock(mutex_);
  if (chain_) return StartResult::AlreadyRunning;
  auto listener = std::make_unique<SocketServer>();
  if (!listener->Create()) return StartResult::SocketFailed;
  const int port = config_.port < 0 ? config_.profile.default_port : config_.port;
  const bool any = config_.bind_address.empty() || config_.bind_address == "0.0.0.0";
  if (!listener->Bind(port, any ? std::string_view() : std::string_view(config_.bind_address), !any))
    return StartResult::BindFailed;
  if (!listener->Listen(128)) return StartResult::ListenFailed;

  std::string address;
  int bound = 0;
  listener->LocalAddress(address, bound);
  bound_port_ = bound;
  listening_on_ = address + ":" + std::to_string(bound);
  base_ = "http://" + (any ? std::string("127.0.0.1") : config_.bind_address) + ":" + std::to_string(bound) + "/";
  handler_.SetRedirectBase(base_);
  listener_ = std::move(listener);
  chain_ = std::make_unique<ConnectionChain>(*listener_, [this](SocketServer& c) { Serve(c); });
  chain_->Start();
  return StartResult::Started;
}

void PreviewServer::Stop() {
  std::unique_ptr<ConnectionChain> chain;
  std::unique_ptr<SocketServer> listener;
  {
    std::lock_guard lock(mutex_);
    chain = std::move(chain_);
    listener = std::move(listener_);
    bound_port_ = 0;
    listening_on_.clear();
  }
  if (chain) chain->Stop();
  if (listener) listener->Close();
}

bool PreviewServer::Running() const {
  std::lock_guard lock(mutex_);
  return chain_ && chain_->Accepting();
}

int PreviewServer::BoundPort() const {
  std::lock_guard lock(mutex_);
  return bound_port_;
}

std::string PreviewServer::ListeningOn() const {
  std::lock_guard lock(mutex_);
  return listening_on_;
}

std::string PreviewServer::BaseAddress() const {
  std::lock_guard lock(mutex_);
  return base_;
}

void PreviewServer::Serve(SocketServer& connection) const {
  const int wait = config_.profile.wait_seconds;
  std::string request;
  // One receive is the whole request; nothing, or a peer that closed, gets no reply.
  if (!connection.Receive(request, wait) || request.empty()) return;
  auto reply = handler_.Handle(request);
  if (!reply) return;
  if (reply->body.size() < kSeparateBodyFrom) {
    // One buffer, one send: for a small body the copy costs less than the extra calls.
    reply->head += reply->body;
    // The connection closes after its one reply: a client that left needs nothing more.
    static_cast<void>(connection.Send(reply->head, reply->wait_seconds));
    return;
  }
  // Corked, head and body leave in full segments, the head sharing the first one; the
  // last partial segment goes out when the cork is taken off, without waiting for the
  // peer's acknowledgement of the ones before it.
  const int on = 1, off = 0;
  ::setsockopt(connection.Handle(), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
  if (connection.Send(reply->head, reply->wait_seconds) > 0) {
    static_cast<void>(connection.Send(reply->body, reply->wait_seconds));
  }
  ::setsockopt(connection.Handle(), IPPROTO_TCP, TCP_CORK, &off, sizeof off);
}

}  // namespace sg::preview
