/*
 * Builds the bytes the proxy sends: a request head rewritten for the origin, and fixed replies for
 * requests it refuses or cannot complete. RewriteRequestHeaders copies the original head byte for
 * byte around the fields it edits. Each canned reply is built once in a function-local static and
 * returned by reference.
 */
#include "capture/proxy_headers.h"

#include "base/text.h"

namespace sg {

std::string RewriteRequestHeaders(const HttpHead& head, std::string_view start_line) {
  // What each of the first lines of these names becomes (empty: removed).
  struct Edit {
    std::string_view name;
    std::string_view replacement;
    bool done;
  };
  // Only the first field of each name is edited, which done marks; a later duplicate is copied
  // unchanged. Dropping If-Modified-Since and If-None-Match keeps the origin from answering a
  // conditional request with a bodyless 304.
  Edit edits[] = {
      {"If-Modified-Since", "", false},
      {"If-None-Match", "", false},
      {"Accept-Encoding", "", false},
      {"Proxy-Connection", "", false},
      {"DNT", "", false},
      {"Cache-Control", "Cache-Control: no-cache\r\n", false},
      {"Connection", "Connection: keep-alive\r\n", false},
  };
  const std::string_view bytes = head.Bytes();
  std::string out(start_line);
  // start_line takes the place of the original start line, so copying starts past it.
  std::size_t copied = head.StartLine().size();  // bytes of the original handled so far
  for (const HttpHead::Line& line : head.Lines()) {
    if (!line.field) continue;
    for (Edit& edit : edits) {
      if (edit.done || !HttpHead::SameName(line.name, edit.name)) continue;
      edit.done = true;
      // Bytes since the last edit are copied as they stand, then the replacement; moving copied
      // past the field's text is what drops it when the replacement is empty.
      out.append(bytes.substr(copied, line.offset - copied));
      out.append(edit.replacement);
      copied = line.offset + line.text.size();
      break;
    }
  }
  // Whatever follows the last edited field is copied unchanged.
  out.append(bytes.substr(copied));
  return out;
}

const std::string& UnsupportedSchemeReply() {
  // Built once on first use, with Content-Length taken from the body's actual size.
  static const std::string reply = [] {
    std::string body = "The proxy fetches http:// addresses, and https:// ones through CONNECT only.\r\n";
    return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  }();
  return reply;
}

const std::string& BadAddressReply() {
  static const std::string reply = [] {
    std::string body = "The requested address names no valid host or port.\r\n";
    return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  }();
  return reply;
}

namespace {

std::string PageWithStatus(std::string_view status) {
  static const std::string body = G(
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
  // Content-Length counts the bytes G returned. Connection: close tells the browser the connection
  // ends after this page.
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nContent-Type: text/html\r\nServer: Lumo.Proxy 1.0\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

const std::string& CannedProxyPage() {
  static const std::string page = PageWithStatus("200 OK");
  return page;
}

const std::string& BadGatewayPage() {
  static const std::string page = PageWithStatus("502 Bad Gateway");
  return page;
}

const std::string& GatewayTimeoutPage() {
  static const std::string page = PageWithStatus("504 Gateway Timeout");
  return page;
}

}  // namespace sg
