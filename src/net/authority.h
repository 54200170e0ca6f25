// The authority part of an http address ("host" or "host:port"), as this program
// accepts it for fetching or forwarding.
#pragma once

#include <string>
#include <string_view>

namespace sg {

enum class AuthorityCheck { Ok, BadHost, BadPort };

// Ok for a non-empty host (a name, an IPv4 address or a bracketed IPv6 address) with at
// most one port of 1 to 5 digits between 1 and 65535. BadHost for an empty host, user
// information ("user@host"), a second port ("host:80:80") or bytes no host holds
// (spaces, controls, '/', '\\'); BadPort for an empty, zero, non-numeric or too large port.
AuthorityCheck CheckAuthority(std::string_view authority);

// The host of "host", "host:port" or "[v6]:port" without the port (brackets kept).
std::string HostOfAuthority(std::string_view authority);

// True for an IPv4 address in dotted form ("192.168.1.10") or a bracketed IPv6 address
// ("[::1]"), with or without a port.
bool IsIpLiteral(std::string_view authority);

// The lower-cased authority of an address: what follows "https://" at its start or the
// first "http://" (else the start) up to the next '/'. "HTTP://A.com:81/x" gives "a.com:81".
std::string AuthorityOfAddress(std::string_view address);

// What follows "://" of an absolute address (else its start) up to '/', '?' or '#',
// without the user part, as given: "http://u@Host.com:81/x?y" gives "Host.com:81".
std::string_view AuthorityPart(std::string_view address);
// The host of an absolute address, without user part and port, as given (not lower-cased):
// "http://u@Host.com:81/x?y" gives "Host.com"; an IPv6 literal keeps its brackets.
std::string HostOfAddress(std::string_view address);

}  // namespace sg
