// HttpFetch on libcurl: one easy handle per request, redirects followed here, one hop
// at a time, so the caller's location variable sees every Location in turn.
#include "net/http_fetcher.h"

#include <curl/curl.h>

#include <mutex>

#include "base/text.h"

namespace sg {
namespace {

void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Hop {
  bool keep_body = true;
  bool body_refused = false;  // the body passed kMaxFetchBody, or was not wanted
  std::string body;
  std::string location;
  std::string content_type;
};

// "Name: value" of one header line; false for other lines.
bool HeaderValue(std::string_view line, std::string_view name, std::string& value) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  if (ToLowerAscii(line.substr(0, name.size())) != name) return false;
  std::string_view v = line.substr(name.size() + 1);
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.remove_suffix(1);
  std::size_t a = v.find_first_not_of(" \t");
  std::size_t z = v.find_last_not_of(" \t");
  value = a == std::string_view::npos ? std::string() : std::string(v.substr(a, z - a + 1));
  return true;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  std::string_view line(data, size * count);
  // A new status line starts a new header block (a 100 Continue, or a proxy's answer
  // before the origin's): only the last block counts.
  if (StartsWith(line, "HTTP/")) {
    hop->location.clear();
    hop->content_type.clear();
  }
  std::string value;
  if (HeaderValue(line, "location", value)) {
    hop->location = value;
  } else if (HeaderValue(line, "content-type", value)) {
    hop->content_type = value;
  }
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  std::size_t n = size * count;
  if (!hop->keep_body || hop->body.size() + n > kMaxFetchBody) {
    hop->body_refused = true;
    return 0;  // ends the transfer
  }
  hop->body.append(data, n);
  return n;
}

struct HopOutcome {
  bool responded = false;  // a response (headers at least) came
  long http_status = 0;
};

HopOutcome RunHop(const std::string& url, bool post, const FetchOptions& o, Hop& hop) {
  HopOutcome out;
  CURL* curl = curl_easy_init();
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
  // An empty proxy means a direct connection, never one taken from the environment.
  curl_easy_setopt(curl, CURLOPT_PROXY, o.proxy.c_str());
  if (!o.proxy.empty() && !o.proxy_user.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, o.proxy_user.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, o.proxy_password.c_str());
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
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (!o.referer.empty()) curl_easy_setopt(curl, CURLOPT_REFERER, o.referer.c_str());
  if (!o.cookie.empty()) curl_easy_setopt(curl, CURLOPT_COOKIE, o.cookie.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kFetchUserAgent);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &hop);

  CURLcode rc = curl_easy_perform(curl);
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  if (rc == CURLE_OK) {
    out.responded = true;
  } else if (rc == CURLE_WRITE_ERROR && !hop.keep_body && hop.body_refused && code != 0) {
    out.responded = true;  // stopped on purpose at the first body byte
  }
  out.http_status = out.responded ? code : 0;
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  return out;
}

FetchResult Run(std::string_view address, std::string& method, const FetchOptions& options, bool want_body) {
  GlobalInitOnce();
  FetchResult result;
  std::string upper = ToUpperAscii(method);
  if (upper != "GET" && upper != "POST") method = "GET";
  const bool post = method == "POST";  // exactly these letters; "post" makes a GET

  std::string working(address);
  for (int hops = 0;; ++hops) {
    if (!StartsWith(working, "http://") && !StartsWith(working, "https://")) working = "http://" + working;
    result.final_address = working;
    Hop hop;
    hop.keep_body = want_body;
    HopOutcome o = RunHop(working, post, options, hop);
    if (options.location) *options.location = hop.location;
    if (!o.responded) {
      result.status = FetchStatus::TransportFailed;
      return result;
    }
    if (hop.location.empty()) {
      result.status = FetchStatus::Ok;
      result.http_status = o.http_status;
      result.content_type = std::move(hop.content_type);
      result.body = std::move(hop.body);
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
