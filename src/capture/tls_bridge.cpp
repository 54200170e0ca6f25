#include "capture/tls_bridge.h"

#include <sys/socket.h>
#include <unistd.h>

#include <system_error>

namespace sg {

std::shared_ptr<HttpsRecording> HttpsRecording::Make(const std::string& ca_folder, const std::string& extra_ca_file,
                                                     std::string& error) {
  auto out = std::make_shared<HttpsRecording>();
  out->ca = LocalCa::LoadOrCreate(ca_folder, error);
  if (!out->ca) return nullptr;
  out->to_origins = TlsContext::ForOrigins(extra_ca_file, error);
  if (!out->to_origins) return nullptr;
  out->to_browsers = TlsContext::ForBrowsers();
  if (!out->to_browsers) {
    error = "cannot set up TLS: " + TlsErrorText();
    return nullptr;
  }
  return out;
}

TlsBridge::~TlsBridge() {
  plain_.Close();
  // The relay sees the pair's end at once and ends once the rest has gone out over TLS
  // (or the TLS peer has taken nothing for a while).
  if (pump_.joinable()) pump_.join();
  if (mine_ >= 0) ::close(mine_);
}

bool TlsBridge::Start(std::unique_ptr<TlsStream> tls) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
  mine_ = sv[0];
  plain_.Attach(sv[1], true);
  tls_ = std::move(tls);
  try {
    pump_ = std::thread([this] {
      tls_->Relay(mine_, stop_);
      // Whatever way the relay ended, the plain end sees its peer gone.
      ::shutdown(mine_, SHUT_RDWR);
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace sg
