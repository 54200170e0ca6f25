// TLS on a connected socket for the capture proxy's two legs: towards an origin (the
// client side, with certificate verification) and towards the browser (the server side,
// with a leaf of the local authority). Both legs speak HTTP/1.1 (ALPN "http/1.1"). Every
// wait is a poll() with a time-out; the socket is switched to non-blocking mode.
#pragma once

#include <openssl/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "net/local_ca.h"

// OpenSSL's own spelling, as <openssl/ssl.h> declares it.
typedef struct ssl_session_st SSL_SESSION;

namespace sg {

class TlsContext {
 public:
  // For connections to origins: the system's trust store, plus the certificates in
  // extra_ca_file when it is not empty. Null with a reason when the file cannot be read.
  // It keeps the latest session of each origin, so that a new connection to an origin
  // already seen resumes it (an abbreviated handshake) instead of starting over.
  static std::shared_ptr<TlsContext> ForOrigins(const std::string& extra_ca_file, std::string& error);
  // For answering browsers; the certificate is set per connection.
  static std::shared_ptr<TlsContext> ForBrowsers();
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;
  SSL_CTX* Get() const { return ctx_; }

 private:
  explicit TlsContext(SSL_CTX* ctx) : ctx_(ctx) {}
  // Takes over the reference of session as the one to resume for key ("host:port").
  // Any thread: sessions arrive on whichever thread reads the origin's data.
  void KeepSession(const std::string& key, SSL_SESSION* session) const;
  // A new reference to the session kept for key, or null.
  SSL_SESSION* SessionFor(const std::string& key) const;
  friend int KeepClientSession(SSL* ssl, SSL_SESSION* session);
  friend class TlsStream;

  SSL_CTX* ctx_;
  mutable std::mutex sessions_mutex_;
  mutable std::map<std::string, SSL_SESSION*> sessions_;
};

class TlsStream {
 public:
  TlsStream() = default;
  ~TlsStream();  // frees the TLS state; the socket stays open (its owner closes it)
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // The client handshake on the connected socket fd; the peer's certificate must chain to
  // a trusted root and name host (a DNS name or an IP address). False with a reason.
  // With a port, a session that ctx keeps for host and port is offered for resumption,
  // and the sessions this connection gets are kept for the next one; ctx must then
  // outlive this stream.
  bool Connect(const TlsContext& ctx, int fd, const std::string& host, int timeout_seconds, std::string& error,
               int port = 0);
  // After a handshake: whether it resumed an earlier session.
  bool Resumed() const;
  // After a failed Connect or Accept: whether the handshake ran out of time.
  bool TimedOut() const { return timed_out_; }
  // The server handshake on fd with leaf as the certificate. False with a reason.
  bool Accept(const TlsContext& ctx, int fd, const CertAndKey& leaf, int timeout_seconds, std::string& error);

  // Moves bytes both ways between this stream and the plain socket plain_fd until both
  // are done: what the TLS peer sends is written to plain_fd (its end shuts plain_fd's
  // sending side), what arrives on plain_fd is sent over TLS (its end sends close_notify
  // and ends the relay). A broken TLS side ends the relay as well, and so does a TLS peer
  // that takes nothing for kDrainSeconds after plain_fd's end. stop ends it within a
  // second. Runs on the calling thread; plain_fd is made non-blocking.
  static constexpr int kDrainSeconds = 10;
  void Relay(int plain_fd, const std::atomic<bool>& stop);

  // Sends all of bytes; false on failure or time-out.
  bool Write(const std::string& bytes, int timeout_seconds);
  // Reads what is there (at most 16 KiB), waiting up to timeout_seconds; false on time-out
  // or failure, true with an empty out when the peer closed.
  bool Read(std::string& out, int timeout_seconds);

 private:
  bool Handshake(int timeout_seconds, std::string& error);
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool timed_out_ = false;
  std::string refused_subject_;  // the first certificate the verification refused
  const TlsContext* resume_ctx_ = nullptr;  // where the sessions of this connection are kept
  std::string resume_key_;
  friend int NoteRefusedCertificate(int ok, X509_STORE_CTX* store);
  friend int KeepClientSession(SSL* ssl, SSL_SESSION* session);
};

// The reason of the last failure in OpenSSL's error queue (empty when none); clears it.
std::string TlsErrorText();
// A certificate's subject as one line ("CN=127.0.0.1,O=sitegrab").
std::string CertificateSubject(X509* cert);
// Why a certificate was refused: 'certificate "SUBJECT" not trusted: REASON' ("?" for an
// unknown subject), with OpenSSL's text for the verification error.
std::string UntrustedCertificateText(const std::string& subject, long verify_error);

}  // namespace sg
