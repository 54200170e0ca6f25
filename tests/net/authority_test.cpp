/*
 * Table tests for the two ways of cutting a name out of an address: AuthorityOfAddress keeps host
 * and port, lower-cased, and HostOfAddress keeps only the host as written.
 */
#include "net/authority.h"

#include <gtest/gtest.h>

namespace sg {
namespace {

// An explicit port is kept even when it is the scheme's default, as with ":443" on https.
TEST(AuthorityOfAddressTest, Table) {
  struct Row {
    const char* address;
    const char* expected;
  };
  const Row rows[] = {
      {"http://WWW.Example.com:8080/a", "www.example.com:8080"},
      {"https://Secure.example.net/x", "secure.example.net"},
      {"https://secure.example.net:443", "secure.example.net:443"},
      {"www.example.com/a", "www.example.com"},
      {"http://a.com", "a.com"},
      {"", ""},
      // A double-byte name keeps its characters: the trail byte 'A' is not lower-cased.
      {"http://\xB0\x41X.com/p", "\xB0\x41x.com"},
  };
  for (const Row& r : rows) EXPECT_EQ(AuthorityOfAddress(r.address), r.expected) << r.address;
}

// User info, port, query and fragment are dropped; case and IPv6 brackets are kept.
TEST(HostOfAddressTest, Table) {
  struct Row {
    const char* address;
    const char* expected;
  };
  const Row rows[] = {
      {"http://u:p@Host.com:81/x?y", "Host.com"},
      {"https://[::1]:8443/a", "[::1]"},
      {"http://a.com?q=/b", "a.com"},
      {"http://a.com#f", "a.com"},
      {"127.0.0.1:8080/x", "127.0.0.1"},
      {"", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(HostOfAddress(r.address), r.expected) << r.address;
}

}  // namespace
}  // namespace sg
