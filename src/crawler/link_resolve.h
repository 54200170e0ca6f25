// Reading one link as a browser reads it: character references in an attribute value
// are decoded, and the reference is resolved against a base address by RFC 3986
// section 5, with dot segments removed and the fragment cut. Only http and https are
// fetched; a reference that names any other scheme resolves to nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/page_encoding.h"

namespace sg::crawler {

// Appends one Unicode code point as a link carries it: an ASCII character as its byte,
// any other as its UTF-8 bytes percent-encoded (what a browser sends).
void AppendCodePoint(std::string& out, std::uint32_t cp);

// Decodes the HTML character references of an attribute value: &amp; &lt; &gt; &quot;
// &apos; &nbsp; and numeric ones (&#38; &#x26;). As in an attribute, a named reference
// without its ";" is left alone when a letter, a digit or "=" follows ("?a=1&ampb=2").
// page: the encoding of the page the value is on; in a GBK page's query a character
// goes out in GBK ("%D6%D0"), or as "%26%23NNNNN%3B" when GBK has no such character.
std::string DecodeCharacterReferences(std::string_view value, TextEncoding page = TextEncoding::Gbk);

// The absolute address that reference names on a page whose base is base (an http or
// https address; a base without a scheme is read as http). Empty when the reference
// names another scheme (javascript:, mailto:, data:, ftp:, ...) or no host. The scheme
// and host come out in lower case, an empty path as "/", "\" in the path as "/", and
// spaces, control bytes, '"', '<' and '>' percent-encoded. The reference's bytes are in
// the page's encoding; the address comes out as a browser sends it (WireAddress): ASCII,
// the path escaped from UTF-8, the query escaped in the page's encoding.
std::string ResolveReference(std::string_view base, std::string_view reference,
                             TextEncoding page = TextEncoding::Gbk);

// True for an absolute http or https address (any letter case) whose authority is one
// host with at most one valid port: no user information, no empty host.
bool IsFetchableAddress(std::string_view address);

// True when address has nothing after its host ("http://host" or "http://host?q").
bool LacksPath(std::string_view address);

// True for a value that is an e-mail address written without its "mailto:", as
// <link rev="made" href="docs@lists.example.org"> and careless pages carry it: one "@"
// between a plain local part and a host name of two labels or more whose last is letters
// and no file extension. A browser would ask the page's folder for it; no site has it.
// "user@2x.png" (an image), "a@b/c.html" (a path) and "me@localhost" stay links.
bool IsBareMailAddress(std::string_view value);

// A reference read from a stored copy: the store writes another host's "http://H/p" as
// "/H/p", where it keeps that host's files. A root-relative reference whose first
// segment is a host name followed by "/" ("/xmlsoft.org/XSLT/") is turned back into
// "http://xmlsoft.org/XSLT/", so a scan of a stored copy never asks the site for another
// host's path. A segment that ends in a script or page extension ("/index.php/x") is a
// path, not a host. Anything else is returned unchanged.
std::string UndoStoredHostPath(std::string_view reference);

}  // namespace sg::crawler
