#include "net/tls_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <csignal>
#include <cerrno>
#include <chrono>

namespace sg {
namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned char kAlpnHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
constexpr std::size_t kChunk = 16 * 1024;
// The most bytes either direction of a relay holds before it stops reading that side.
constexpr std::size_t kRelayBuffer = 256 * 1024;

void NonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Waits until fd is ready for what the last TLS call wanted; false on time-out or error.
bool WaitFor(int fd, int ssl_error, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return false;
  pollfd p{fd, static_cast<short>(ssl_error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
  int r;
  do {
    r = ::poll(&p, 1, static_cast<int>(left));
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

// ALPN on the browser leg: HTTP/1.1 when the browser offers it; otherwise no protocol is
// agreed, and both sides fall back to HTTP/1.1 all the same.
int SelectHttp11(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
                 void*) {
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, outlen, kAlpnHttp11, sizeof kAlpnHttp11, in, inlen) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

SSL_CTX* NewContext(const SSL_METHOD* method) {
  // OpenSSL writes to its socket with plain send(): a peer that has gone would raise
  // SIGPIPE and end the process. The program ignores it from the start; a process that
  // did not (a test, a library user) gets the same here.
  struct sigaction old {};
  if (::sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) std::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(method);
  if (!ctx) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return ctx;
}

}  // namespace

std::string TlsErrorText() {
  std::string text;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text;
}

std::string CertificateSubject(X509* cert) {
  std::string text;
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return text;
  if (X509_NAME_print_ex(bio, X509_get_subject_name(cert), 0, XN_FLAG_RFC2253) >= 0) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    if (n > 0) text.assign(data, static_cast<std::size_t>(n));
  }
  BIO_free(bio);
  return text.empty() ? "(no subject)" : text;
}

std::string UntrustedCertificateText(const std::string& subject, long verify_error) {
  return "certificate \"" + (subject.empty() ? std::string("?") : subject) +
         "\" not trusted: " + X509_verify_cert_error_string(verify_error);
}

// OpenSSL hands every new client session here (at the end of a TLS 1.2 handshake, or with
// each ticket a TLS 1.3 server sends after it). Returning 1 keeps the reference.
int KeepClientSession(SSL* ssl, SSL_SESSION* session) {
  auto* stream = static_cast<TlsStream*>(SSL_get_app_data(ssl));
  if (!stream || !stream->resume_ctx_ || stream->resume_key_.empty()) return 0;
  stream->resume_ctx_->KeepSession(stream->resume_key_, session);
  return 1;
}

void TlsContext::KeepSession(const std::string& key, SSL_SESSION* session) const {
  // Enough origins for any capture; past that the cache starts over rather than grow.
  constexpr std::size_t kMaxSessions = 1024;
  SSL_SESSION* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(sessions_mutex_);
    if (sessions_.size() >= kMaxSessions && !sessions_.count(key)) {
      for (auto& kept : sessions_) SSL_SESSION_free(kept.second);
      sessions_.clear();
    }
    SSL_SESSION*& slot = sessions_[key];
    old = slot;
    slot = session;
  }
  if (old) SSL_SESSION_free(old);
}

SSL_SESSION* TlsContext::SessionFor(const std::string& key) const {
  std::lock_guard<std::mutex> lock(sessions_mutex_);
  auto it = sessions_.find(key);
  if (it == sessions_.end() || SSL_SESSION_up_ref(it->second) != 1) return nullptr;
  return it->second;
}

std::shared_ptr<TlsContext> TlsContext::ForOrigins(const std::string& extra_ca_file, std::string& error) {
  SSL_CTX* ctx = NewContext(TLS_client_method());
  if (!ctx) {
    error = "cannot set up TLS: " + TlsErrorText();
    return nullptr;
  }
  std::shared_ptr<TlsContext> out(new TlsContext(ctx));
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_default_verify_paths(ctx);
  if (!extra_ca_file.empty() && SSL_CTX_load_verify_locations(ctx, extra_ca_file.c_str(), nullptr) != 1) {
    error = "cannot read the certificates in " + extra_ca_file + ": " + TlsErrorText();
    return nullptr;
  }
  SSL_CTX_set_alpn_protos(ctx, kAlpnHttp11, sizeof kAlpnHttp11);
  // The sessions are kept by TlsContext per origin, not in OpenSSL's own cache.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, KeepClientSession);
  return out;
}

std::shared_ptr<TlsContext> TlsContext::ForBrowsers() {
  SSL_CTX* ctx = NewContext(TLS_server_method());
  if (!ctx) return nullptr;
  SSL_CTX_set_alpn_select_cb(ctx, SelectHttp11, nullptr);
  return std::shared_ptr<TlsContext>(new TlsContext(ctx));
}

TlsContext::~TlsContext() {
  for (auto& kept : sessions_) SSL_SESSION_free(kept.second);
  SSL_CTX_free(ctx_);
}

TlsStream::~TlsStream() { SSL_free(ssl_); }

bool TlsStream::Resumed() const { return ssl_ && SSL_session_reused(ssl_) == 1; }

bool TlsStream::Handshake(int timeout_seconds, std::string& error) {
  auto deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
  for (;;) {
    int r = SSL_do_handshake(ssl_);
    if (r == 1) return true;
    int e = SSL_get_error(ssl_, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      if (WaitFor(fd_, e, deadline)) continue;
      error = "TLS handshake timed out";
      timed_out_ = true;
      return false;
    }
    long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK) {
      error = UntrustedCertificateText(refused_subject_, verify);
    } else {
      std::string why = TlsErrorText();
      error = "TLS handshake failed" + (why.empty() ? std::string(" (connection closed)") : ": " + why);
    }
    ERR_clear_error();
    return false;
  }
}

// The chain is checked during the handshake; the first certificate refused is kept so
// that the failure can name it (the peer's certificate is gone once the handshake failed).
int NoteRefusedCertificate(int ok, X509_STORE_CTX* store) {
  SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* stream = ssl ? static_cast<TlsStream*>(SSL_get_app_data(ssl)) : nullptr;
  X509* cert = X509_STORE_CTX_get_current_cert(store);
  if (!ok && stream && cert && stream->refused_subject_.empty()) stream->refused_subject_ = CertificateSubject(cert);
  return ok;
}

bool TlsStream::Connect(const TlsContext& ctx, int fd, const std::string& host, int timeout_seconds,
                        std::string& error, int port) {
  ssl_ = SSL_new(ctx.Get());
  if (!ssl_ || SSL_set_fd(ssl_, fd) != 1) {
    error = "cannot set up TLS: " + TlsErrorText();
    return false;
  }
  SSL_set_app_data(ssl_, this);
  if (port > 0) {
    resume_ctx_ = &ctx;
    resume_key_ = host + ":" + std::to_string(port);
    if (SSL_SESSION* session = ctx.SessionFor(resume_key_)) {
      // A session the origin no longer knows costs nothing: the handshake is a full one.
      SSL_set_session(ssl_, session);
      SSL_SESSION_free(session);
    }
  }
  SSL_set_verify(ssl_, SSL_VERIFY_PEER, NoteRefusedCertificate);
  fd_ = fd;
  NonBlocking(fd);
  // An address literal is checked against the certificate's IP entries and sends no SNI;
  // a name is checked against its DNS entries and goes out as SNI.
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  ASN1_OCTET_STRING* ip = a2i_IPADDRESS(host.c_str());
  bool ok;
  if (ip) {
    ASN1_OCTET_STRING_free(ip);
    ok = X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  } else {
    ok = X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1 &&
         SSL_set_tlsext_host_name(ssl_, host.c_str()) == 1;
  }
  if (!ok) {
    error = "cannot check a certificate for " + host;
    ERR_clear_error();
    return false;
  }
  SSL_set_connect_state(ssl_);
  return Handshake(timeout_seconds, error);
}

bool TlsStream::Accept(const TlsContext& ctx, int fd, const CertAndKey& leaf, int timeout_seconds,
                       std::string& error) {
  ssl_ = SSL_new(ctx.Get());
  if (!ssl_ || SSL_set_fd(ssl_, fd) != 1 || SSL_use_certificate(ssl_, leaf.cert) != 1 ||
      SSL_use_PrivateKey(ssl_, leaf.key) != 1) {
    error = "cannot set up TLS: " + TlsErrorText();
    return false;
  }
  fd_ = fd;
  NonBlocking(fd);
  SSL_set_accept_state(ssl_);
  return Handshake(timeout_seconds, error);
}

bool TlsStream::Write(const std::string& bytes, int timeout_seconds) {
  auto deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::size_t n = bytes.size() - done < kChunk ? bytes.size() - done : kChunk;
    int r = SSL_write(ssl_, bytes.data() + done, static_cast<int>(n));
    if (r > 0) {
      done += static_cast<std::size_t>(r);
      continue;
    }
    int e = SSL_get_error(ssl_, r);
    if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) || !WaitFor(fd_, e, deadline)) {
      ERR_clear_error();
      return false;
    }
  }
  return true;
}

bool TlsStream::Read(std::string& out, int timeout_seconds) {
  out.clear();
  auto deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
  char buf[kChunk];
  for (;;) {
    int r = SSL_read(ssl_, buf, sizeof buf);
    if (r > 0) {
      out.assign(buf, static_cast<std::size_t>(r));
      return true;
    }
    int e = SSL_get_error(ssl_, r);
    if (e == SSL_ERROR_ZERO_RETURN || e == SSL_ERROR_SYSCALL) {
      ERR_clear_error();
      return true;  // closed (with or without close_notify)
    }
    if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) || !WaitFor(fd_, e, deadline)) {
      ERR_clear_error();
      return false;
    }
  }
}

void TlsStream::Relay(int plain_fd, const std::atomic<bool>& stop) {
  NonBlocking(plain_fd);
  std::string to_plain, to_tls;
  bool tls_done = false;    // the TLS peer closed, or the TLS side broke
  bool plain_done = false;  // plain_fd reached its end
  bool plain_shut = false;
  int tls_wants_read = 1, tls_wants_write = 0;
  char buf[kChunk];
  auto last_progress = Clock::now();
  while (!stop.load()) {
    bool progress = true, moved = false;
    while (progress) {
      progress = false;
      tls_wants_read = tls_wants_write = 0;
      if (!tls_done && to_plain.size() < kRelayBuffer) {
        int r = SSL_read(ssl_, buf, sizeof buf);
        if (r > 0) {
          to_plain.append(buf, static_cast<std::size_t>(r));
          progress = moved = true;
        } else {
          int e = SSL_get_error(ssl_, r);
          if (e == SSL_ERROR_WANT_READ) tls_wants_read = 1;
          else if (e == SSL_ERROR_WANT_WRITE) tls_wants_write = 1;
          else tls_done = true;
        }
      }
      if (!to_plain.empty()) {
        ssize_t w = ::send(plain_fd, to_plain.data(), to_plain.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
          to_plain.erase(0, static_cast<std::size_t>(w));
          progress = moved = true;
        } else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          ERR_clear_error();
          return;  // the plain side is gone
        }
      }
      if (tls_done && to_plain.empty() && !plain_shut) {
        ::shutdown(plain_fd, SHUT_WR);
        plain_shut = true;
      }
      if (!plain_done && to_tls.size() < kRelayBuffer) {
        ssize_t r = ::recv(plain_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (r > 0) {
          to_tls.append(buf, static_cast<std::size_t>(r));
          progress = moved = true;
        } else if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          plain_done = true;
        }
      }
      if (tls_done) to_tls.clear();  // nobody left to take it
      if (!to_tls.empty()) {
        std::size_t n = to_tls.size() < kChunk ? to_tls.size() : kChunk;
        int w = SSL_write(ssl_, to_tls.data(), static_cast<int>(n));
        if (w > 0) {
          to_tls.erase(0, static_cast<std::size_t>(w));
          progress = moved = true;
        } else {
          int e = SSL_get_error(ssl_, w);
          if (e == SSL_ERROR_WANT_READ) tls_wants_read = 1;
          else if (e == SSL_ERROR_WANT_WRITE) tls_wants_write = 1;
          else tls_done = true;
        }
      }
      if (plain_done && to_tls.empty()) {
        if (!tls_done) SSL_shutdown(ssl_);  // close_notify, without waiting for the answer
        ERR_clear_error();
        return;
      }
    }
    auto now = Clock::now();
    if (moved) last_progress = now;
    if (plain_done && now - last_progress > std::chrono::seconds(kDrainSeconds)) break;
    pollfd p[2] = {{tls_done ? -1 : fd_, 0, 0}, {plain_fd, 0, 0}};
    if (!tls_done) {
      if (tls_wants_read || to_plain.size() < kRelayBuffer) p[0].events |= POLLIN;
      if (tls_wants_write) p[0].events |= POLLOUT;
    }
    if (!plain_done && to_tls.size() < kRelayBuffer) p[1].events |= POLLIN;
    if (!to_plain.empty()) p[1].events |= POLLOUT;
    int r = ::poll(p, 2, 1000);
    if (r < 0 && errno != EINTR) break;
  }
  ERR_clear_error();
}

}  // namespace sg
