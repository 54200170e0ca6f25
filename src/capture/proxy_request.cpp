#include "capture/proxy_request.h"

#include "base/text.h"
#include "capture/proxy_headers.h"
#include "net/authority.h"

namespace sg {
namespace {

// Every Content-Length line must hold the same plain number: digits only, no sign, no
// leading zero, at most 18 digits. Anything else could be read differently by the
// origin than by us, and the body would be cut where the two disagree.
bool ReadRequestLength(const HttpHead& head, std::uint64_t& length) {
  bool seen = false;
  for (std::string_view v : head.All("Content-Length")) {
    if (v.empty() || v.size() > 18 || (v.size() > 1 && v[0] == '0')) return false;
    std::uint64_t n = 0;
    for (char c : v) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (seen && n != length) return false;
    seen = true;
    length = n;
  }
  if (!seen) length = 0;
  return true;
}

// RFC 3986 3.1: the length of the scheme at the start of a target (letter, then letters,
// digits, '+', '-', '.', ended by ':'); 0 when the target has none (origin form "/a").
std::size_t SchemeLength(std::string_view target) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (target.empty() || !alpha(target[0])) return 0;
  std::size_t n = 1;
  while (n < target.size() && (alpha(target[n]) || (target[n] >= '0' && target[n] <= '9') || target[n] == '+' ||
                               target[n] == '-' || target[n] == '.'))
    ++n;
  return n < target.size() && target[n] == ':' ? n : 0;
}

}  // namespace

RequestCheck ParseProxyRequest(std::string_view head, ProxyRequest& request) {
  request.head = HttpHead(head);
  const HttpHead& fields = request.head;
  if (head.substr(0, 7) == "CONNECT") return RequestCheck::Connect;
  if (head.find('\0') != std::string_view::npos) return RequestCheck::BadTarget;
  std::size_t line_end = head.find("\r\n");
  if (line_end == std::string_view::npos) return RequestCheck::NoHost;
  std::string_view line = head.substr(0, line_end);
  if (line.find_first_of("\r\n") != std::string_view::npos) return RequestCheck::BadTarget;
  if (fields.Malformed() != HttpHead::Problem::None) return RequestCheck::BadHead;

  std::optional<std::string_view> host_field = fields.Find("Host");
  if (!host_field) return RequestCheck::NoHost;
  // RFC 9112 3.2.2: a request to a proxy names its origin in the target ("http://host/a");
  // the Host line is then not read for routing. Only http and https are fetched: any
  // other scheme would otherwise be forwarded as a path and stored as a page.
  std::string host(*host_field);
  std::size_t sp = line.find(' ');
  std::string_view target = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
  target = target.substr(0, target.find(' '));
  std::size_t scheme_end = SchemeLength(target);
  if (scheme_end > 0) {
    const std::string scheme = ToLowerAscii(target.substr(0, scheme_end));
    if (scheme != "http" && scheme != "https") return RequestCheck::BadScheme;
    if (target.substr(scheme_end, 3) != "://") return RequestCheck::BadAuthority;
    target.remove_prefix(scheme_end + 3);
    // The target's own authority ("http://host:80:80/x") must be one the origin could
    // be asked for as well; otherwise what remains of it would be forwarded as the path.
    host = std::string(target.substr(0, target.find_first_of("/?#")));
    request.absolute = true;
    request.https = scheme == "https";
  }
  AuthorityCheck a = CheckAuthority(host);
  if (a == AuthorityCheck::BadPort) return RequestCheck::BadPort;
  if (a != AuthorityCheck::Ok) return RequestCheck::BadAuthority;
  const int default_port = request.https ? 443 : 80;
  int port = default_port;
  std::size_t colon = host.rfind(':');
  if (colon != std::string::npos && host.find(']', colon) == std::string::npos) {
    port = static_cast<int>(ReadDigits(std::string_view(host).substr(colon + 1)));
    host.resize(colon);
  }
  request.host = host;
  request.port = port;
  request.store_host = port == default_port ? host : host + ":" + std::to_string(port);
  request.referer = fields.Find("Referer").value_or("");
  if (fields.Find("Transfer-Encoding")) return RequestCheck::BadFraming;
  if (!ReadRequestLength(fields, request.body_length)) return RequestCheck::BadFraming;
  request.head_method = line.substr(0, 5) == "HEAD ";
  // RFC 9112 9.3: HTTP/1.1 connections persist unless "close" is asked for; HTTP/1.0
  // ones only when keep-alive is. Browsers talking to a proxy often use Proxy-Connection.
  const bool http10 = line.size() >= 9 && line.substr(line.size() - 9) == " HTTP/1.0";
  auto has = [&](std::string_view token) {
    return fields.HasToken("Connection", token) || fields.HasToken("Proxy-Connection", token);
  };
  request.wants_close = has("close") || (http10 && !has("keep-alive"));
  request.http10 = http10;
  // RFC 9110 9.2.2
  const std::string_view method = line.substr(0, line.find(' '));
  request.idempotent = method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "PUT" ||
                       method == "DELETE";
  return RequestCheck::Ok;
}

bool ParseConnectTarget(std::string_view head, ConnectTarget& target) {
  std::string_view line = head.substr(0, head.find("\r\n"));
  if (line.substr(0, 8) != "CONNECT ") return false;
  line.remove_prefix(8);
  std::size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return false;
  std::string_view version = line.substr(sp + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
  std::string_view authority = line.substr(0, sp);
  std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view port_text = authority.substr(colon + 1);
  if (port_text.empty() || port_text.size() > 5) return false;
  int port = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return false;
  std::string_view host = authority.substr(0, colon);
  bool v6 = host.size() > 2 && host.front() == '[' && host.back() == ']';
  if (v6) {
    host = host.substr(1, host.size() - 2);
    for (char c : host) {
      bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
      if (!ok) return false;
    }
  } else {
    if (host.size() > 253) return false;
    for (char c : host) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_';
      if (!ok) return false;
    }
    if (host.front() == '.' || host.front() == '-') return false;
  }
  target.host = ToLowerAscii(host);
  target.port = port;
  std::string shown = v6 ? "[" + target.host + "]" : target.host;
  target.store_host = port == 443 ? shown : shown + ":" + std::to_string(port);
  return true;
}

std::string UpstreamHead(const HttpHead& head, std::string_view host) {
  std::string out(head.StartLine());
  const std::size_t line_end = out.size();
  std::size_t sp = out.find(' ');
  std::string authority;  // of an absolute target naming host
  if (sp != std::string::npos && !host.empty()) {
    std::size_t target = sp + 1;
    std::size_t scheme = ToLowerAscii(out.substr(target, 8)) == "https://" ? 8
                         : ToLowerAscii(out.substr(target, 7)) == "http://" ? 7
                                                                             : 0;
    std::size_t cut = target + scheme;
    const std::size_t after = cut + host.size();
    const bool names_host = scheme > 0 && ToLowerAscii(out.substr(cut, host.size())) == ToLowerAscii(host) &&
                            (after >= line_end || std::string_view(":/? #").find(out[after]) != std::string_view::npos);
    if (names_host) {
      cut += host.size();
      // An explicit port ("http://host:8080/a") goes with the scheme and host.
      if (cut < line_end && out[cut] == ':') {
        std::size_t d = cut + 1;
        while (d < line_end && out[d] >= '0' && out[d] <= '9') ++d;
        cut = d;
      }
      authority = out.substr(target + scheme, cut - target - scheme);
      std::string rest = out.substr(cut, line_end - cut);
      std::string path;
      if (rest.empty() || rest[0] == ' ' || rest[0] == '?') path = "/";
      out.replace(target, cut - target, path);
    }
  }
  out = RewriteRequestHeaders(head, out);
  if (authority.empty()) return out;
  // The target named the origin: the Host line says the same (RFC 9112 3.2.2).
  HttpHead rewritten(out);
  for (const HttpHead::Line& line : rewritten.Lines()) {
    if (!line.field || !HttpHead::SameName(line.name, "Host")) continue;
    if (line.value == authority) break;
    out.replace(line.offset, line.text.size(), "Host: " + authority + "\r\n");
    break;
  }
  return out;
}

std::string ForwardedPath(std::string_view upstream_head) {
  std::string_view line = upstream_head.substr(0, upstream_head.find("\r\n"));
  std::size_t sp = line.find(' ');
  std::size_t v = line.find(" HTTP/1.1");
  if (sp == std::string_view::npos || v == std::string_view::npos || v <= sp) return {};
  return std::string(line.substr(sp + 1, v - sp - 1));
}

}  // namespace sg
