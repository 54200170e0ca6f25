// The bytes the preview server sends: the redirect, the success response and the two
// notices. Browsers of the original users rely on these exact forms, so they are built
// byte for byte here and nowhere else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sg::preview {

// "HTTP/1.1 301 Moved Permanently\r\nConnection: close\r\nLocation: <location>\r\n\r\n\r\n".
// It has no length (the spare line end follows the head), so the connection closes after
// it. Control bytes in the location (CR and LF above all) are percent-encoded so the
// reply cannot be split.
std::string RedirectReply(std::string_view location);

// Status line, "Connection: Keep-Alive" ("Connection: close" when the connection ends
// after it), "Server: Apache", "Content-Type:" with no space before the type,
// "Content-Length: " and the body.
std::string SuccessReply(std::string_view content_type, std::string_view body, bool keep_open = true);
// The same without the body, for a sender that sends the body from its own buffer.
std::string SuccessHead(std::string_view content_type, std::uint64_t body_size, bool keep_open = true);

// The notice texts themselves (GBK), byte for byte.
const std::string& ForeignDomainNotice();
const std::string& NotDownloadedNotice();

// A notice as a whole HTTP reply, so that every browser shows it: the status line,
// "Content-Type: text/html; charset=gbk", its Content-Length, "Connection: close" (the
// server closes the connection after a notice) and the notice's bytes as the body.
std::string NoticeReply(std::string_view status, std::string_view notice);
// "404 Not Found" with the not-downloaded notice: the file is not in the copy.
const std::string& NotDownloadedReply();
// "403 Forbidden" with the foreign-domain notice.
const std::string& ForeignDomainReply();
// "502 Bad Gateway" with the not-downloaded notice: the live site gave nothing.
const std::string& FailedDownloadReply();
// The live site's own answer that a file is not there (404 or 410), passed on with its
// status: its page with its type, or the not-downloaded notice when the page is empty.
std::string MissingAtOriginReply(long status, std::string_view content_type, std::string_view body);

// What a dynamic page's base file holds until its own content arrives (GBK).
const std::string& DynamicPlaceholder();

}  // namespace sg::preview
