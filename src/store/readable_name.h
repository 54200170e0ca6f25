// The readable form of a request path, the one the store names files after: escapes
// that stand for UTF-8 text (a browser's "/%E4%B8%AD.html", "a%20b.html") are decoded,
// so the file manager shows "中.html" and "a b.html". Names are core (GBK) texts, and
// the fs layer writes them as UTF-8, so a page a GBK site links raw gets the very name
// it got before.
//
// Decoding is all or nothing for one path segment (or for the query): it happens only
// when the escapes of that piece decode to valid UTF-8 that GBK can write (a query may
// also decode to GBK, as GBK pages send theirs), and when no escape there stands for a
// byte that would change the piece's meaning ('/', '\\', '%', '?', '#', a control byte;
// in the query also '&', '=', '+' and ';'), which stay escaped. Any other piece keeps
// its bytes as sent. An already readable path is returned unchanged.
#pragma once

#include <string>
#include <string_view>

namespace sg {

std::string ReadableRequestPath(std::string_view request_path);

}  // namespace sg
