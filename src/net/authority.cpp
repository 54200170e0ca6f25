/*
 * Checks and splits the authority of an address by hand. CheckAuthority validates the host and
 * port, and HostOfAuthority, AuthorityPart and AuthorityOfAddress cut pieces out of an address.
 * IsIpLiteral hands the bare host to inet_pton.
 */
#include "net/authority.h"

#include <arpa/inet.h>

#include "base/text.h"

namespace sg {
namespace {

bool IsHostByte(unsigned char c) {
  // RFC 3986 3.2.2 reg-name (unreserved and percent-encoded) plus the bytes of names
  // written in other scripts.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '%' || c >= 0x80;
}

bool IsV6Byte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

}  // namespace

AuthorityCheck CheckAuthority(std::string_view authority) {
  std::string_view host = authority;
  std::string_view rest;
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    // close < 3 refuses "[]" and "[:]". The shortest accepted literal has two bytes inside the
    // brackets, such as "[::]".
    if (close == std::string_view::npos || close < 3) return AuthorityCheck::BadHost;
    for (unsigned char c : authority.substr(1, close - 1))
      if (!IsV6Byte(c)) return AuthorityCheck::BadHost;
    host = authority.substr(0, close + 1);
    rest = authority.substr(close + 1);
    // After the closing bracket only a port may follow, so "[::1]x" is a bad host.
    if (!rest.empty() && rest.front() != ':') return AuthorityCheck::BadHost;
  } else {
    std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    // rest keeps the colon, so "a.com:80" gives host "a.com" and rest ":80".
    if (colon != std::string_view::npos) rest = authority.substr(colon);
    if (host.empty()) return AuthorityCheck::BadHost;
    for (unsigned char c : host)
      if (!IsHostByte(c)) return AuthorityCheck::BadHost;  // '@' of user information among them
  }
  if (rest.empty()) return AuthorityCheck::Ok;
  std::string_view port = rest.substr(1);
  if (port.find(':') != std::string_view::npos || port.find('@') != std::string_view::npos)
    return AuthorityCheck::BadHost;  // "host:80:80", "user:pw@host"
  // Five digits cap the loop below at 99999, so value cannot overflow before the range check.
  if (port.empty() || port.size() > 5) return AuthorityCheck::BadPort;
  long value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return AuthorityCheck::BadPort;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535 ? AuthorityCheck::Ok : AuthorityCheck::BadPort;
}

std::string HostOfAuthority(std::string_view authority) {
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    // An unclosed bracket keeps the whole authority as the host.
    return std::string(authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1));
  }
  return std::string(authority.substr(0, authority.find(':')));
}

bool IsIpLiteral(std::string_view authority) {
  std::string host = HostOfAuthority(authority);
  unsigned char address[16];
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    return ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), address) == 1;
  return ::inet_pton(AF_INET, host.c_str(), address) == 1;
}

std::string AuthorityOfAddress(std::string_view address) {
  std::size_t start = 0;
  if (StartsWith(address, "https://")) {
    start = 8;
  } else if (std::size_t p = Find(address, "http://"); p != npos) {
    start = p + 7;
  }
  std::string_view rest = address.substr(start);
  return ToLowerAscii(rest.substr(0, Find(rest, "/")));
}

std::string_view AuthorityPart(std::string_view address) {
  std::size_t start = address.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  std::string_view rest = address.substr(start);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return rest;
}

std::string HostOfAddress(std::string_view address) { return HostOfAuthority(AuthorityPart(address)); }

}  // namespace sg
