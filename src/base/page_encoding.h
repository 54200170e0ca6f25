// Which encoding a page's own bytes are in, as a browser decides it before reading the
// page's links: a byte-order mark, then the charset of the Content-Type header, then a
// <meta charset> or <meta http-equiv="Content-Type"> within the page's first 1024 bytes.
// Where nothing says otherwise a page is GBK, the program's own encoding.
#pragma once

#include <optional>
#include <string_view>

namespace sg {

enum class TextEncoding { Gbk, Utf8 };

// True for well-formed UTF-8 (no over-long forms, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);
// True when every byte above 0x7F is the lead of a GBK pair with its trail.
bool IsValidGbk(std::string_view bytes);

// The encoding a charset label names: UTF-8 and its aliases, or one of the GBK family
// (gb2312, gbk, gb18030, cp936, ...). Nothing for any other label.
std::optional<TextEncoding> EncodingOfLabel(std::string_view label);

// The charset named by a Content-Type value ("text/html; charset=UTF-8"); empty when none.
std::string_view CharsetOfContentType(std::string_view content_type);

// How many bytes of a page the <meta> sniff looks at, as browsers do.
inline constexpr std::size_t kEncodingSniffBytes = 1024;

// The page's encoding from its BOM, the response's Content-Type and its <meta> tags (a
// style sheet's from its @charset rule).
// A label this program cannot read in leaves the page GBK.
TextEncoding PageEncodingOf(std::string_view content_type, std::string_view page);

}  // namespace sg
