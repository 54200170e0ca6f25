// HttpFetch on libcurl: redirects followed here, one hop at a time, so the caller's
// location variable sees every Location in turn. Without a session every hop has an
// easy handle of its own; with one, the session's handle and its connections are reused.
#include "net/http_fetcher.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <mutex>

#include "base/text.h"
#include "net/http_head.h"
#include "net/authority.h"
#include "net/fetch_session.h"
#include "net/rate_limit.h"
#include "net/tls_stream.h"

namespace sg {

namespace {

// A response gathered whole, for a recorder that takes exchanges whole.
class GatheredResponse : public WireResponse {
 public:
  explicit GatheredResponse(WireRecorder& recorder) : recorder_(recorder) {}
  bool Append(std::string_view piece) override {
    if (over_) return false;
    if (bytes_.size() + piece.size() > kMaxFetchBody) {
      over_ = true;
      std::string().swap(bytes_);
      return false;
    }
    bytes_.append(piece);
    return true;
  }
  void Finish(const WireExchange& exchange) override {
    if (over_) return;
    WireExchange whole{exchange.address, exchange.ip, exchange.request, std::move(bytes_)};
    recorder_.Record(whole);
  }

 private:
  WireRecorder& recorder_;
  std::string bytes_;
  bool over_ = false;
};

}  // namespace

std::unique_ptr<WireResponse> WireRecorder::StartResponse() { return std::make_unique<GatheredResponse>(*this); }

void FetchGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

struct Hop {
  explicit Hop(const FetchOptions& o) : max_body(o.max_body), body(std::make_shared<BodyBuffer>(o.memory_limit)) {}
  bool keep_body = true;
  bool body_refused = false;  // the body passed max_body, or was not wanted
  bool refuse_private = false;
  bool private_refused = false;  // an address of the host was refused
  const std::vector<std::string>* allowed_private = nullptr;
  std::string extra_ca_file;
  std::string tls_problem;  // the first certificate verification refused, or an unreadable CA file
  std::size_t max_body;
  std::shared_ptr<BodyBuffer> body;
  std::string location;
  std::string content_type;
  std::string etag;           // the validators of the final response, for a later
  std::string last_modified;  // conditional request
  bool location_refused = false;  // a Location line that is no plain field
  std::string head;      // the header block being received, lines ending in CR LF
  bool in_head = false;  // between a status line and the blank line after it
  RateLimit* rate_limit = nullptr;
  curl_off_t paced = 0;  // received bytes booked with the rate limit so far
  // With a recorder: the exchange's bytes as they crossed the connection.
  WireExchange wire;
  bool wire_too_big = false;
};

// The most of one header block that is kept for reading; curl bounds it too.
constexpr std::size_t kMaxHead = 256 * 1024;

// A header block is whole: its fields are read. The last field of a name counts, as
// when each line was looked at in turn. A Location line that is no plain field (a CR or
// NUL inside it) refuses the redirect, as its value would.
void ReadHead(Hop& hop) {
  const HttpHead head(hop.head);
  std::string_view length;
  bool has_length = false;
  hop.location.clear();
  hop.content_type.clear();
  hop.etag.clear();
  hop.last_modified.clear();
  for (const HttpHead::Line& line : head.Lines()) {
    if (!line.field) {
      if (HttpHead::SameName(line.text.substr(0, line.text.find(':')), "Location")) hop.location_refused = true;
    } else if (HttpHead::SameName(line.name, "Location")) {
      hop.location = line.value;
    } else if (HttpHead::SameName(line.name, "Content-Type")) {
      hop.content_type = line.value;
    } else if (HttpHead::SameName(line.name, "ETag")) {
      hop.etag = line.value;
    } else if (HttpHead::SameName(line.name, "Last-Modified")) {
      hop.last_modified = line.value;
    } else if (HttpHead::SameName(line.name, "Content-Length")) {
      length = line.value;
      has_length = true;
    }
  }
  if (has_length && hop.keep_body) {
    // A length within the cap: the body gets its room (or its file) before it comes.
    std::int64_t n = ReadInteger(length);
    if (n > 0 && static_cast<std::uint64_t>(n) <= hop.max_body &&
        length.find_first_not_of("0123456789") == std::string_view::npos)
      hop.body->Expect(static_cast<std::uint64_t>(n));
  }
}

// curl hands over the head one line at a time, before the first body byte.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  // A new status line starts a new header block (a 100 Continue, or a proxy's answer
  // before the origin's): only the last block counts. Trailer lines after a body are
  // not read.
  if (StartsWith(line, "HTTP/")) {
    hop->location.clear();
    hop->content_type.clear();
    hop->location_refused = false;
    hop->head.clear();
    hop->in_head = true;
  }
  if (!hop->in_head) return size * count;
  if (hop->head.size() + line.size() + 4 <= kMaxHead) {
    hop->head.append(line);
    hop->head.append("\r\n");
  }
  if (line.empty()) {
    hop->in_head = false;
    ReadHead(*hop);
  }
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  std::size_t n = size * count;
  if (!hop->keep_body || hop->body->Size() + n > hop->max_body) {
    hop->body_refused = true;
    return 0;  // ends the transfer
  }
  // A temporary file that cannot be written ends the transfer as a failure.
  return hop->body->Append(std::string_view(data, n)) ? n : 0;
}

// curl reports the bytes received so far (as they came over the wire, before any
// decoding); the new ones are booked with the limit, which holds this thread, and so the
// transfer, until they fit the rate.
int OnTransferProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* hop = static_cast<Hop*>(user);
  if (received <= hop->paced) return 0;
  const auto n = static_cast<std::uint64_t>(received - hop->paced);
  hop->paced = received;
  return hop->rate_limit->Take(n) ? 0 : 1;  // a cancelled limit ends the transfer
}

// Whether the environment names a proxy libcurl may take. Which hosts no_proxy exempts
// is not looked at: any named proxy counts.
bool EnvironmentNamesProxy() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    if (const char* v = std::getenv(name); v && *v) return true;
  return false;
}

// A header line the caller may add: "Name: value" with a token name, and nothing that
// would end the line early.
bool IsPlainHeaderLine(const std::string& line) {
  const std::size_t colon = line.find(':');
  if (colon == 0 || colon == std::string::npos) return false;
  if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return false;
  return line.find_first_of(" \t") > colon;
}

std::string NumericAddress(const sockaddr* address, socklen_t length) {
  char text[NI_MAXHOST];
  if (::getnameinfo(address, length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) return {};
  return text;
}

// Every address curl is about to connect to passes here, after the name was resolved:
// the check is made on the very address that is connected to.
curl_socket_t OnOpenSocket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* hop = static_cast<Hop*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN && hop->refuse_private && IsPrivateAddress(&address->addr)) {
    const std::string text = NumericAddress(&address->addr, address->addrlen);
    const bool allowed = hop->allowed_private && !text.empty() &&
                         std::find(hop->allowed_private->begin(), hop->allowed_private->end(), text) !=
                             hop->allowed_private->end();
    if (!allowed) {
      hop->private_refused = true;
      return CURL_SOCKET_BAD;
    }
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// The hop whose transfer runs on this thread: curl verifies certificates inside
// curl_easy_perform, on the calling thread.
thread_local Hop* t_transfer = nullptr;

// OpenSSL asks this about each certificate of the origin's chain; the first one it
// refuses is kept, so that the failure can say whose certificate and why.
int NoteVerification(int ok, X509_STORE_CTX* store) {
  if (!ok && t_transfer && t_transfer->tls_problem.empty()) {
    X509* cert = X509_STORE_CTX_get_current_cert(store);
    t_transfer->tls_problem =
        UntrustedCertificateText(cert ? CertificateSubject(cert) : std::string(), X509_STORE_CTX_get_error(store));
  }
  return ok;
}

// Each new TLS connection's context, after curl has set it up with its trust store: the
// extra certificates join that store, and the verification is watched.
CURLcode OnSslContext(CURL*, void* ssl_ctx, void* user) {
  auto* hop = static_cast<Hop*>(user);
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  if (!hop->extra_ca_file.empty() && SSL_CTX_load_verify_locations(ctx, hop->extra_ca_file.c_str(), nullptr) != 1) {
    ERR_clear_error();
    hop->tls_problem = "cannot read the certificates in " + hop->extra_ca_file;
    return CURLE_SSL_CACERT_BADFILE;
  }
  SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), NoteVerification);
  return CURLE_OK;
}

// With a recorder, curl's trace hands over the bytes as they were sent and received,
// before curl takes the chunks and content coding off. A request head going out starts
// the exchange anew, so a proxy's CONNECT exchange before it is not kept, and a status
// line coming in starts the response anew, so an interim 100 Continue is not kept.
int OnWire(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const std::string_view bytes(data, size);
  std::string* into = nullptr;
  switch (type) {
    case CURLINFO_HEADER_OUT:
      if (!hop->wire.response.empty()) {
        hop->wire.request.clear();
        hop->wire.response.clear();
      }
      into = &hop->wire.request;
      break;
    case CURLINFO_DATA_OUT: into = &hop->wire.request; break;
    case CURLINFO_HEADER_IN:
      if (StartsWith(bytes, "HTTP/")) hop->wire.response.clear();
      into = &hop->wire.response;
      break;
    case CURLINFO_DATA_IN: into = &hop->wire.response; break;
    default: return 0;
  }
  if (into->size() + bytes.size() > hop->max_body) {
    hop->wire_too_big = true;
    return 0;
  }
  into->append(bytes);
  return 0;
}

struct HopOutcome {
  bool responded = false;  // a response (headers at least) came
  long http_status = 0;
  std::string error;  // why not, when no response came
  FetchFailure failure = FetchFailure::None;
};

FetchFailure FailureOf(CURLcode rc, const Hop& hop) {
  if (!hop.tls_problem.empty()) return FetchFailure::Tls;
  if (hop.body_refused && hop.keep_body) return FetchFailure::TooLarge;
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return FetchFailure::Dns;
    case CURLE_COULDNT_CONNECT: return FetchFailure::Refused;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return FetchFailure::Reset;
    case CURLE_OPERATION_TIMEDOUT: return FetchFailure::Timeout;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_NOT_BUILT_IN: return FetchFailure::Tls;
    case CURLE_FILESIZE_EXCEEDED: return FetchFailure::TooLarge;
    default: return FetchFailure::Other;
  }
}

HopOutcome RunHop(const std::string& url, bool post, const FetchOptions& o, Hop& hop) {
  HopOutcome out;
  const bool proxy_from_environment = o.proxy.empty() && o.proxy_from_environment;
  // A proxy makes the connections: the check would judge the proxy's address.
  hop.refuse_private =
      o.refuse_private_addresses && o.proxy.empty() && !(proxy_from_environment && EnvironmentNamesProxy());
  hop.allowed_private = &o.allowed_private_addresses;
  hop.extra_ca_file = o.extra_ca_file;
  CURL* curl = o.session ? static_cast<CURL*>(o.session->Handle(hop.refuse_private)) : curl_easy_init();
  if (!curl) return out;
  long timeout = o.timeout_seconds > 0 ? o.timeout_seconds : 15;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for name look-ups
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  // Resolve and connect within the time-out; after that, a transfer that moves less
  // than one byte a second for the whole time-out is given up (the receive time-out).
  // No total limit, so a large download that keeps moving is never cut.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeout);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, timeout);
  // Unless the environment's proxy is wanted, an empty proxy means a direct connection:
  // curl takes the environment's only when no proxy is set at all.
  if (!proxy_from_environment) curl_easy_setopt(curl, CURLOPT_PROXY, o.proxy.c_str());
  if (!o.proxy.empty() && !o.proxy_user.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, o.proxy_user.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, o.proxy_password.c_str());
  }
  // End-to-end tests point a name at a loopback origin without a name server
  // ("host:port:address", as curl's --resolve); nothing else sets this.
  curl_slist* resolve = nullptr;
  if (const char* pin = std::getenv("SITEGRAB_TEST_RESOLVE"); pin && *pin) {
    resolve = curl_slist_append(nullptr, pin);
    curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
  }
  curl_slist* headers = nullptr;
  if (post) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
  }
  if (post || !o.body.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(o.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, o.body.data());
    if (!post) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
    headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip
  }
  for (const std::string& line : o.headers)
    if (IsPlainHeaderLine(line)) headers = curl_slist_append(headers, line.c_str());
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // The caller's headers go to the origin only, never in a CONNECT to a proxy.
  curl_easy_setopt(curl, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  if (!o.referer.empty()) curl_easy_setopt(curl, CURLOPT_REFERER, o.referer.c_str());
  if (!o.cookie.empty()) curl_easy_setopt(curl, CURLOPT_COOKIE, o.cookie.c_str());
  // An empty file name switches the cookie engine on without reading a file; the jar is
  // the share's when the session has one that holds cookies.
  if (o.cookies) curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, o.user_agent.empty() ? kFetchUserAgent : o.user_agent.c_str());
  if (o.rate_limit) {
    hop.rate_limit = o.rate_limit;
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnTransferProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &hop);
    // Reads of at most an eighth of a second's worth, so the threads take turns in
    // small steps and none waits long enough to look stalled.
    const std::uint64_t step = std::clamp<std::uint64_t>(o.rate_limit->BytesPerSecond() / 8, 1024, CURL_MAX_WRITE_SIZE);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(step));
  }
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION,
                   static_cast<long>(o.recorder ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_2TLS));
  if (o.recorder) {
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, OnWire);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &hop);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);  // the trace reaches OnWire only, never stderr
  }
  if (o.accept_compressed) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &hop);
  if (hop.refuse_private) {
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &hop);
  }
  // The trust store: the system's, or what SSL_CERT_FILE and SSL_CERT_DIR name instead,
  // as OpenSSL's own programs take them; the extra file joins it.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) curl_easy_setopt(curl, CURLOPT_CAINFO, file);
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) curl_easy_setopt(curl, CURLOPT_CAPATH, dir);
  bool watched = curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, OnSslContext) == CURLE_OK &&
                 curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &hop) == CURLE_OK;
#if LIBCURL_VERSION_NUM >= 0x075700
  // A store kept between connections would keep the extra certificates for fetches
  // that did not ask for them.
  if (!o.extra_ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L);
#endif
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);

  CURLcode rc = CURLE_OK;
  if (!watched && !o.extra_ca_file.empty()) {
    rc = CURLE_NOT_BUILT_IN;  // never a fetch that quietly trusts less than it was told
    hop.tls_problem = "this build cannot add the certificates in " + o.extra_ca_file;
  } else {
    t_transfer = &hop;
    rc = curl_easy_perform(curl);
    t_transfer = nullptr;
  }
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  // A write error after a refused body means we stopped on purpose at the first body byte.
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && !hop.keep_body && hop.body_refused && code != 0)) {
    out.responded = true;
  }
  out.http_status = out.responded ? code : 0;
  if (!out.responded) {
    out.error = !hop.tls_problem.empty() ? hop.tls_problem : error[0] ? std::string(error) : curl_easy_strerror(rc);
    out.failure = FailureOf(rc, hop);
  }
  if (o.recorder && out.responded) {
    char* ip = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip) hop.wire.ip = ip;
  }
  if (o.session && o.cookies) o.session->EndCookies();
  if (o.session) curl_easy_reset(curl);  // nothing points at this hop's state any more; connections stay
  else curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  curl_slist_free_all(resolve);
  return out;
}

FetchResult Run(std::string_view address, std::string& method, const FetchOptions& options, bool want_body) {
  FetchGlobalInit();
  FetchResult result;
  std::string upper = ToUpperAscii(method);
  if (upper != "GET" && upper != "POST") method = "GET";
  const bool post = method == "POST";  // exactly these letters; "post" makes a GET

  std::string working(address);
  for (int hops = 0;; ++hops) {
    if (!StartsWith(working, "http://") && !StartsWith(working, "https://")) working.insert(0, "http://");
    result.final_address = working;
    Hop hop(options);
    hop.keep_body = want_body;
    HopOutcome o = RunHop(working, post, options, hop);
    if (options.location) *options.location = hop.location;
    if (options.recorder && o.responded && !hop.wire_too_big && !hop.wire.response.empty()) {
      hop.wire.address = working;
      options.recorder->Record(hop.wire);
    }
    if (!o.responded) {
      result.status = hop.private_refused ? FetchStatus::PrivateAddressRefused : FetchStatus::TransportFailed;
      result.error = std::move(o.error);
      result.failure = o.failure;
      if (hop.private_refused) result.refused_host = std::string(AuthorityPart(working));
      return result;
    }
    if (hop.location_refused) {
      result.status = FetchStatus::RedirectRefused;
      return result;
    }
    if (hop.location.empty()) {
      result.status = FetchStatus::Ok;
      result.http_status = o.http_status;
      result.content_type = std::move(hop.content_type);
      result.etag = std::move(hop.etag);
      result.last_modified = std::move(hop.last_modified);
      if (hop.body->Spooled()) {
        result.large_body = std::move(hop.body);
      } else {
        result.body = hop.body->TakeMemory();
      }
      return result;
    }
    if (hops >= kMaxRedirects) {
      result.status = FetchStatus::TooManyRedirects;
      return result;
    }
    std::string next = ResolveRedirectTarget(working, hop.location);
    if (next.empty()) {
      result.status = FetchStatus::RedirectRefused;
      return result;
    }
    working = std::move(next);
  }
}

}  // namespace

bool IsPrivateAddress(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    std::uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
    auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
    return in(0x00000000, 8) ||   // 0.0.0.0/8, "this host"
           in(0x7F000000, 8) ||   // 127.0.0.0/8 loopback
           in(0x0A000000, 8) ||   // 10.0.0.0/8
           in(0xAC100000, 12) ||  // 172.16.0.0/12
           in(0xC0A80000, 16) ||  // 192.168.0.0/16
           in(0xA9FE0000, 16) ||  // 169.254.0.0/16 link-local
           in(0x64400000, 10);    // 100.64.0.0/10 shared address space
  }
  if (address->sa_family == AF_INET6) {
    const auto& a6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    const unsigned char* b = a6.s6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a6)) {
      sockaddr_in v4{};
      v4.sin_family = AF_INET;
      std::memcpy(&v4.sin_addr, b + 12, 4);
      return IsPrivateAddress(reinterpret_cast<const sockaddr*>(&v4));
    }
    return IN6_IS_ADDR_LOOPBACK(&a6) || IN6_IS_ADDR_UNSPECIFIED(&a6) ||
           (b[0] & 0xFE) == 0xFC ||                  // fc00::/7 unique-local
           (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) ||  // fe80::/10 link-local
           (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0);    // fec0::/10 old site-local
  }
  return false;
}

bool IsPrivateAddressText(std::string_view text) {
  std::string t(text);
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') t = t.substr(1, t.size() - 2);
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  if (::inet_pton(AF_INET, t.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    return IsPrivateAddress(reinterpret_cast<const sockaddr*>(&v4));
  }
  if (::inet_pton(AF_INET6, t.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    return IsPrivateAddress(reinterpret_cast<const sockaddr*>(&v6));
  }
  return false;
}

namespace {

// The address SITEGRAB_TEST_RESOLVE ("host:port:address") pins host to, or host itself:
// the name look-ups here agree with the fetches.
std::string PinnedHost(std::string h) {
  const char* pin = std::getenv("SITEGRAB_TEST_RESOLVE");
  if (!pin) return h;
  const std::string_view text(pin);
  const std::size_t port_at = text.find(':');
  const std::size_t address_at = port_at == std::string_view::npos ? port_at : text.find(':', port_at + 1);
  if (address_at == std::string_view::npos || ToLowerAscii(text.substr(0, port_at)) != ToLowerAscii(h)) return h;
  return std::string(text.substr(address_at + 1));
}

}  // namespace

bool HostIsPrivate(std::string_view host) {
  std::string h(host);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h.empty()) return false;
  h = PinnedHost(std::move(h));
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(h.c_str(), nullptr, &hints, &list) != 0) return false;
  bool any = false;
  for (addrinfo* a = list; a; a = a->ai_next) any = any || IsPrivateAddress(a->ai_addr);
  ::freeaddrinfo(list);
  return any;
}

std::vector<std::string> ResolveHostAddresses(std::string_view host) {
  std::string h(host);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  std::vector<std::string> out;
  if (h.empty()) return out;
  h = PinnedHost(std::move(h));
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(h.c_str(), nullptr, &hints, &list) != 0) return out;
  for (addrinfo* a = list; a; a = a->ai_next) {
    std::string text = NumericAddress(a->ai_addr, a->ai_addrlen);
    if (!text.empty() && std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
  }
  ::freeaddrinfo(list);
  return out;
}

FetchResult HttpFetch(std::string_view address, std::string& method, const FetchOptions& options) {
  return Run(address, method, options, true);
}

std::string HttpFetcher(std::string_view address, std::string& method, const FetchOptions& options) {
  FetchResult r = Run(address, method, options, true);
  return r.status == FetchStatus::Ok ? std::move(r.body) : std::string();
}

std::string ResolveFinalAddress(std::string_view address, std::string& method, const FetchOptions& options) {
  return Run(address, method, options, false).final_address;
}

}  // namespace sg
