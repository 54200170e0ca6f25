/*
 * Builds the exact reply bytes the preview server sends. The notice texts and the three notice
 * replies are function-local statics, built once on first call and then shared by reference. The
 * redirect, the success head and the origin's missing-file reply are assembled fresh on each call.
 */
#include "preview/replies.h"

#include <charconv>
#include <string>

#include "base/text.h"

namespace sg::preview {

std::string RedirectReply(std::string_view location) {
  static constexpr std::string_view kHead = "HTTP/1.1 301 Moved Permanently\r\nConnection: close\r\nLocation: ";
  static constexpr std::string_view kTail = "\r\n\r\n\r\n";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(kHead.size() + location.size() + kTail.size() + 8);
  out += kHead;
  // Each control byte becomes its two nibbles in uppercase hex: LF (0x0A) gives "%0A", so no
  // header line can end inside the location. Every other byte, bytes above 0x7F included, goes out
  // unchanged.
  for (char ch : location) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
  out += kTail;
  return out;
}

std::string SuccessHead(std::string_view content_type, std::uint64_t body_size, bool keep_open) {
  static constexpr std::string_view kKept = "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nServer: Apache\r\nContent-Type:";
  static constexpr std::string_view kClosed = "HTTP/1.1 200 OK\r\nConnection: close\r\nServer: Apache\r\nContent-Type:";
  const std::string_view head = keep_open ? kKept : kClosed;
  static constexpr std::string_view kLength = "\r\nContent-Length: ";
  char digits[24];
  // Twenty-four chars hold any 64-bit count (at most 20 digits), so to_chars always has room; end
  // marks the byte after the last digit written.
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, body_size);
  (void)ec;
  std::string out;
  out.reserve(head.size() + content_type.size() + kLength.size() + 24 + 4);
  out += head;
  out += content_type;
  out += kLength;
  out.append(digits, end);
  out += "\r\n\r\n";
  return out;
}

std::string SuccessReply(std::string_view content_type, std::string_view body, bool keep_open) {
  std::string out = SuccessHead(content_type, body.size(), keep_open);
  out += body;
  return out;
}

namespace {
// Both notices share this frame: the fieldset and legend go before the message, and the paragraph
// and fieldset close after it.
constexpr std::string_view kNoticeHead =
    " <fieldset style='border:#FF9933 solid; background-color:#FFFFCC; font-size:12px; padding:5px;'>"
    "<legend><strong>澄岚整站服务器提示</strong></legend> \r\n<p>";
constexpr std::string_view kNoticeTail = "</p>\r\n</fieldset>\r\n";
}  // namespace

const std::string& ForeignDomainNotice() {
  // Frame and message are joined first, and the whole text is passed to G once; the static keeps
  // that result for every later call.
  static const std::string notice =
      G(std::string(kNoticeHead) + "此域名并非您需要下载的域名。因此放弃下载。如果需要下载请取消选项。" +
        std::string(kNoticeTail));
  return notice;
}

const std::string& NotDownloadedNotice() {
  static const std::string notice =
      G(std::string(kNoticeHead) +
        "此页面没有被下载。\u3000且当前没有使用\u201c在线浏览\u201d，因此程序不会自动下载此页面。如果您需要此页面选中在线浏览即可。" +
        std::string(kNoticeTail));
  return notice;
}

std::string NoticeReply(std::string_view status, std::string_view notice) {
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Type: text/html; charset=gbk\r\nContent-Length: ";
  // The length is the notice's byte count, not its character count.
  out += std::to_string(notice.size());
  out += "\r\nConnection: close\r\n\r\n";
  out += notice;
  return out;
}

const std::string& NotDownloadedReply() {
  static const std::string reply = NoticeReply("404 Not Found", NotDownloadedNotice());
  return reply;
}

const std::string& ForeignDomainReply() {
  static const std::string reply = NoticeReply("403 Forbidden", ForeignDomainNotice());
  return reply;
}

const std::string& FailedDownloadReply() {
  // Reuses the not-downloaded text with a 502 status, so two of the three static replies share one
  // body and differ only in their status line.
  static const std::string reply = NoticeReply("502 Bad Gateway", NotDownloadedNotice());
  return reply;
}

std::string MissingAtOriginReply(long status, std::string_view content_type, std::string_view body) {
  // Only 410 keeps its own status; any other value is sent as 404 Not Found. An empty body falls
  // back to the not-downloaded notice, which carries its own type and close.
  const std::string line = status == 410 ? "410 Gone" : "404 Not Found";
  if (body.empty()) return NoticeReply(line, NotDownloadedNotice());
  std::string out = "HTTP/1.1 " + line + "\r\n";
  // The type comes from one header line of the origin, so it holds no line break.
  if (!content_type.empty() && content_type.find_first_of("\r\n") == std::string_view::npos) {
    out += "Content-Type: ";
    out += content_type;
    out += "\r\n";
  }
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

const std::string& DynamicPlaceholder() {
  static const std::string text = G("这是一个动态文件");
  return text;
}

}  // namespace sg::preview
