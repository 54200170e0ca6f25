// Which hosts belong to the site being copied, and whether a request path's first
// segment names a host of its own.
#pragma once

#include <string>
#include <string_view>

namespace sg {

// The site domain of a host: the last two labels, or three when a two-level suffix such
// as ".com.cn" occurs anywhere in it; empty when the host has no dot. An IPv4 or
// bracketed IPv6 address is its own site domain.
std::string SiteDomainOf(std::string_view host);
// The host as the site values and the store name it: an explicit default port (":80")
// is dropped, any other port stays ("127.0.0.1:8080"). "h:80" and "h" are one site.
std::string WithoutDefaultPort(std::string_view host);
// True when the first segment of a request path ends with a row of the suffix list.
bool IsDomainPath(std::string_view path);
// The first segment when IsDomainPath holds, else site_host. When the path began with
// slashes (after '\\' became '/'), the caller's text loses its leading slashes.
std::string HostOfPath(std::string& path, std::string_view site_host);

}  // namespace sg
