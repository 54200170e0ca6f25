#include "capture/proxy_headers.h"

#include "base/text.h"

namespace sg {

std::string GetHeaderValue(std::string_view bytes, std::string_view name) {
  std::size_t p = Find(bytes, name);
  if (p == npos) return {};
  std::size_t start = p + name.size();
  std::size_t end = Find(bytes, "\r\n", start);
  if (end == npos) return {};
  return Trim(bytes.substr(start, end - start));
}

std::size_t FindHeaderLine(std::string_view bytes, std::string_view name) {
  if (name.empty()) return npos;
  // Header names are compared without regard to ASCII letter case (RFC 9110 5.1);
  // lower-casing keeps every byte where it was.
  std::string lower = ToLowerAscii(bytes);
  std::string needle = "\r\n" + ToLowerAscii(name);
  std::size_t p = Find(lower, needle);
  return p == npos ? npos : p + 2;
}

std::string ReplaceHeaderLine(std::string_view bytes, std::string_view name, std::string_view replacement) {
  std::size_t p = FindHeaderLine(bytes, name);
  if (p == npos) return std::string(bytes);
  std::size_t end = Find(bytes, "\r\n", p);
  if (end == npos) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + replacement.size());
  out.append(bytes.substr(0, p));
  out.append(replacement);
  out.append(bytes.substr(end + 2));
  return out;
}

std::string RewriteRequestHeaders(std::string_view request) {
  // Proxy-Connection goes before Connection is replaced, although a line match could no
  // longer confuse the two; the order is part of what the origin sees.
  std::string r = ReplaceHeaderLine(request, "If-Modified-Since", "");
  r = ReplaceHeaderLine(r, "If-None-Match", "");
  r = ReplaceHeaderLine(r, "Accept-Encoding", "");
  r = ReplaceHeaderLine(r, "Proxy-Connection", "");
  r = ReplaceHeaderLine(r, "DNT", "");
  r = ReplaceHeaderLine(r, "Cache-Control", "Cache-Control: no-cache\r\n");
  r = ReplaceHeaderLine(r, "Connection", "Connection: close\r\n");
  return r;
}

const std::string& BadAddressReply() {
  static const std::string reply = [] {
    std::string body = "The requested address names no valid host or port.\r\n";
    return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  }();
  return reply;
}

const std::string& CannedProxyPage() {
  static const std::string page = [] {
    std::string body = G(
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">\r\n"
        "<HTML><HEAD><TITLE>无法连接目标服务器</TITLE>\r\n"
        "<META HTTP-EQUIV=\"Content-Type\" Content=\"text/html; charset=GB2312\">\r\n"
        "<STYLE type=\"text/css\">\r\n"
        "  BODY { font: 9pt/12pt 宋体 }\r\n"
        "  H1 { font: 12pt/15pt 宋体 }\r\n"
        "  H2 { font: 9pt/12pt 宋体 }\r\n"
        "  A:link { color: red }\r\n"
        "  A:visited { color: maroon }\r\n"
        "</STYLE>\r\n"
        "</HEAD><BODY><TABLE width=500 border=0 cellspacing=10><TR><TD>\r\n"
        "<h1>无法连接目标服务器</h1>\r\n"
        "目标服务器地址无效、更换域名或暂时不可用。\r\n"
        "<hr>\r\n"
        "澄岚整站下载工具\r\n"
        "</TD></TR></TABLE></BODY></HTML>\r\n");
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nContent-Type: text/html\r\nServer: Lumo.Proxy 1.0\r\nConnection: close\r\n\r\n" +
           body;
  }();
  return page;
}

}  // namespace sg
