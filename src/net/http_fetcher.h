// Fetching an address over HTTP(S) from our own side (crawler, preview downloads,
// statistics calls). Redirects are followed one request at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/body_buffer.h"

struct sockaddr;

namespace sg {

class FetchSession;
class RateLimit;

// One request and its response as they crossed the connection: the request head and
// body as sent, the status line, header lines and body as received, before the transfer
// coding (chunked) or a content coding (gzip, deflate) was removed.
struct WireExchange {
  std::string address;   // the address requested
  std::string ip;        // the numeric address connected to; empty when unknown
  std::string request;
  std::string response;
};

// The response of one exchange, taken piece by piece while it is relayed, so that a
// recorder need not hold a large one whole. Append and Finish come one at a time, in
// order (Append may come on a helper thread of the relay's); a response dropped without
// Finish is not recorded.
class WireResponse {
 public:
  virtual ~WireResponse() = default;
  // The next bytes of the response. False once the response cannot be kept whole
  // (too large, or the place it waits in failed): nothing of it is recorded then, and
  // further pieces are not looked at.
  virtual bool Append(std::string_view piece) = 0;
  // The exchange has ended with every piece appended: it is recorded with them as its
  // response (exchange.response is not read).
  virtual void Finish(const WireExchange& exchange) = 0;
};

// Takes the exchanges of fetches (an archive writer); called on the fetching thread.
class WireRecorder {
 public:
  virtual ~WireRecorder() = default;
  virtual void Record(const WireExchange& exchange) = 0;
  // A response to be handed over piece by piece; null when nothing is recorded now.
  // This one gathers the pieces in memory (up to kMaxFetchBody) and hands the exchange
  // to Record.
  virtual std::unique_ptr<WireResponse> StartResponse();
};

inline constexpr int kMaxRedirects = 20;
// The longest body a fetch takes by default; a longer body makes the fetch fail.
inline constexpr std::size_t kMaxFetchBody = std::size_t{256} << 20;

struct FetchOptions {
  std::string proxy;           // "host:port" or "http://host:port"; empty: none (but see below)
  // With no proxy given: take the one the environment names (http_proxy, https_proxy,
  // all_proxy, no_proxy), as libcurl reads them. Off: an empty proxy is a direct connection.
  bool proxy_from_environment = false;
  std::string proxy_user;      // used only with a proxy
  std::string proxy_password;
  std::string referer;
  std::string body;            // request body (sent with every request)
  int timeout_seconds = 15;    // each of resolve, connect, send and receive
  std::string cookie;
  // The request's User-Agent; empty: kFetchUserAgent.
  std::string user_agent;
  // Extra header lines ("Name: value") sent to the origin with every request, never to
  // a proxy. A line holding CR, LF or NUL is left out.
  std::vector<std::string> headers;
  // Keep the cookies answers set and send them back: with a session whose share holds a
  // cookie jar, the jar of every session of that share; else the fetch's own.
  bool cookies = false;
  // Received bytes are paced by this limit (shared by every fetch given it); null: none.
  RateLimit* rate_limit = nullptr;
  std::string* location = nullptr;  // receives each response's Location in turn
  // A body longer than max_body makes the fetch fail. One longer than memory_limit is
  // kept in an unnamed temporary file instead of memory (FetchResult::large_body).
  std::size_t max_body = kMaxFetchBody;
  std::size_t memory_limit = kMaxFetchBody;
  // Refuse to connect to loopback, private, link-local and unique-local addresses
  // (every address a name resolves to is checked as it is connected to). Not applied
  // through a proxy, whose own address it would judge.
  bool refuse_private_addresses = false;
  // With refuse_private_addresses: numeric addresses ("127.0.0.4", "::1") that are still
  // connected to although private, such as the addresses of a site that lives there.
  std::vector<std::string> allowed_private_addresses;
  // A file of PEM certificates trusted for HTTPS besides the system's store (which
  // SSL_CERT_FILE and SSL_CERT_DIR replace, as for every OpenSSL program). Empty: none.
  std::string extra_ca_file;
  // The calling thread's kept connections (null: a connection of the fetch's own,
  // closed when it ends).
  FetchSession* session = nullptr;
  // Asks for gzip or deflate and stores the body decoded; max_body and memory_limit
  // then count decoded bytes, so a small body that unpacks to a huge one is refused.
  bool accept_compressed = false;
  // Given: every exchange of the fetch (each redirect too) is handed to it once its
  // response has come whole; the fetch then speaks HTTP/1.1, whose bytes it can hand on
  // as they were. An exchange larger than max_body is not handed on.
  WireRecorder* recorder = nullptr;
};

// Ok: a final response came (any status code). TransportFailed: no response (name,
// connection, time-out, or a body over kMaxFetchBody). TooManyRedirects: more than
// kMaxRedirects responses with a Location in a row. RedirectRefused: a Location named a
// scheme other than http or https (file:, ftp:, ...), or held a line break.
// PrivateAddressRefused: the host's address is one refuse_private_addresses keeps away.
enum class FetchStatus { Ok, TransportFailed, TooManyRedirects, RedirectRefused, PrivateAddressRefused };

// What kept a TransportFailed fetch from a response, as far as the transfer tells:
// the name did not resolve, the connection was refused (or the host unreachable), the
// connection broke, the time-out passed, TLS failed (a certificate that did not verify,
// a handshake that failed), or the body passed max_body. Other: anything else.
enum class FetchFailure { None, Dns, Refused, Reset, Timeout, Tls, TooLarge, Other };


struct FetchResult {
  FetchStatus status = FetchStatus::TransportFailed;
  long http_status = 0;    // of the final response; 0 when none came
  std::string body;        // of the final response (any status), empty on failure
  // Instead of body, when the body passed FetchOptions::memory_limit.
  std::shared_ptr<BodyBuffer> large_body;
  std::string refused_host;  // the host a PrivateAddressRefused fetch named
  // Why a TransportFailed fetch got no response: the transfer's error, and for a
  // certificate that failed verification its subject and the verification error.
  std::string error;
  FetchFailure failure = FetchFailure::None;  // set with status TransportFailed
  std::string final_address;
  std::string content_type;
  // The final response's validators, sent back in a later conditional request
  // (If-None-Match, If-Modified-Since); a 304 answers that nothing changed.
  std::string etag;
  std::string last_modified;
  // true when a final response came and its status is 2xx
  bool Succeeded() const { return status == FetchStatus::Ok && http_status >= 200 && http_status < 300; }
};

inline constexpr const char* kFetchUserAgent =
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; QQDownload 663; Mozilla/4.0 (compatible; MSIE 6.0; "
    "Windows NT 5.1; SV1) ; .NET CLR 2.0.50727)";

// method: "POST" makes a POST; anything else a GET; a value whose upper-case form is
// neither GET nor POST is replaced by "GET" in the caller's variable.
FetchResult HttpFetch(std::string_view address, std::string& method, const FetchOptions& options = {});
// True for loopback, private (RFC 1918), link-local, unique-local, unspecified and
// carrier-grade shared addresses, in either family (IPv4-mapped IPv6 included).
bool IsPrivateAddress(const struct sockaddr* address);
// The same for a literal address text ("10.0.0.1", "::1", "[::1]"); false for names.
bool IsPrivateAddressText(std::string_view text);
// True when the host (a name or a literal) resolves to at least one such address.
bool HostIsPrivate(std::string_view host);
// The numeric addresses a host (a name or a literal, "[::1]" too) resolves to, each once;
// empty when it does not resolve.
std::vector<std::string> ResolveHostAddresses(std::string_view host);

// The body of the final response, or empty.
std::string HttpFetcher(std::string_view address, std::string& method, const FetchOptions& options = {});
// The address requested last (whose response had no Location). When a fetch fails, or
// the redirect limit is reached, the address requested last as well.
std::string ResolveFinalAddress(std::string_view address, std::string& method, const FetchOptions& options = {});

// The absolute address a Location value names, resolved against the address that gave
// it (RFC 3986 section 5.2: "/a", "a", "../a", "//host/a", "?q"). Empty when the value
// names another scheme than http or https, or holds CR, LF or NUL. The address comes out
// as it goes on the wire: ASCII, raw bytes escaped as they are.
std::string ResolveRedirectTarget(std::string_view base, std::string_view location);

}  // namespace sg
