// Reading the target of a CONNECT request: what may be tunnelled, and how the store
// names the host.
#include <gtest/gtest.h>

#include "capture/proxy_request.h"

namespace sg {
namespace {

TEST(ConnectTarget, ReadsAuthorityFormAndRefusesEverythingElse) {
  struct Case {
    const char* line;
    bool ok;
    const char* host;
    int port;
    // Expected store name: the host with :443 left out and any other port kept, IPv6 addresses
    // keeping their brackets.
    const char* store_host;
  } cases[] = {
      {"CONNECT www.Example.com:443 HTTP/1.1", true, "www.example.com", 443, "www.example.com"},
      {"CONNECT 127.0.0.1:8443 HTTP/1.1", true, "127.0.0.1", 8443, "127.0.0.1:8443"},
      {"CONNECT [::1]:443 HTTP/1.1", true, "::1", 443, "[::1]"},
      {"CONNECT [::1]:8443 HTTP/1.0", true, "::1", 8443, "[::1]:8443"},
      {"CONNECT under_score.test:443 HTTP/1.1", true, "under_score.test", 443, "under_score.test"},
      {"CONNECT example.com HTTP/1.1", false, "", 0, ""},
      {"CONNECT example.com: HTTP/1.1", false, "", 0, ""},
      {"CONNECT :443 HTTP/1.1", false, "", 0, ""},
      {"CONNECT example.com:0 HTTP/1.1", false, "", 0, ""},
      {"CONNECT example.com:65536 HTTP/1.1", false, "", 0, ""},
      {"CONNECT example.com:+443 HTTP/1.1", false, "", 0, ""},
      {"CONNECT example.com:443", false, "", 0, ""},
      {"CONNECT example.com:443 HTTP/2", false, "", 0, ""},
      {"CONNECT http://example.com:443 HTTP/1.1", false, "", 0, ""},
      {"CONNECT user@example.com:443 HTTP/1.1", false, "", 0, ""},
      {"CONNECT exa mple.com:443 HTTP/1.1", false, "", 0, ""},
      {"CONNECT -x.com:443 HTTP/1.1", false, "", 0, ""},
      {"CONNECT [::1%eth0]:443 HTTP/1.1", false, "", 0, ""},
      {"CONNECT \xb0\xa1.com:443 HTTP/1.1", false, "", 0, ""},
      {"GET http://example.com/ HTTP/1.1", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    // Tags each failure with the request line under test.
    SCOPED_TRACE(c.line);
    ConnectTarget t;
    // The parser is given a whole request head, with a header and the blank line after the request
    // line.
    std::string head = std::string(c.line) + "\r\nHost: x\r\n\r\n";
    ASSERT_EQ(ParseConnectTarget(head, t), c.ok);
    // For a refused target only the return value is checked; the fields of t are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(t.host, c.host);
    EXPECT_EQ(t.port, c.port);
    EXPECT_EQ(t.store_host, c.store_host);
  }
}

}  // namespace
}  // namespace sg
