// An address as a browser puts it on the wire: the path percent-encoded from UTF-8, the
// query percent-encoded in the encoding of the page it came from, the host in its ASCII
// ("xn--") form, the fragment left out. Escapes already in the address stay as they are,
// and nothing above 0x7F is left raw, so an address that is already ASCII and escaped
// passes unchanged.
#pragma once

#include <string>
#include <string_view>

#include "base/page_encoding.h"

namespace sg {

// address: "scheme://authority/path?query#fragment", or a path and query starting with
// "/". text: the encoding of address's own non-ASCII bytes (GBK for a typed or stored
// address, the page's encoding for a link). query: the encoding the query is sent in
// (the page's; UTF-8 for an address typed by the user).
std::string WireAddress(std::string_view address, TextEncoding text, TextEncoding query);

// A typed address (GBK, as the address box and the command line hand it over): what a
// browser's address bar sends for it, the query in UTF-8.
inline std::string WireAddressOfTyped(std::string_view address) {
  return WireAddress(address, TextEncoding::Gbk, TextEncoding::Utf8);
}

}  // namespace sg
