#include "store/domain.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace sg {
namespace {

TEST(SiteDomainOf, KeepsTwoLabelsOrThreeWithATwoLevelSuffix) {
  struct Row {
    const char* host;
    const char* domain;
  };
  const Row rows[] = {
      {"www.example.com", "example.com"},
      {"example.com", "example.com"},
      {"news.example.com.cn", "example.com.cn"},
      {"example.com.cn", "example.com.cn"},
      {"com.cn", "com.cn"},
      {"www.example.co.uk", "co.uk"},
      {"news.example.com.hk", "com.hk"},
      {"a.b.c.example.org", "example.org"},
      {"www.example.com:8080", "example.com:8080"},
      // An address is a site of its own, not one with every address ending in ".1.10".
      {"192.168.1.10", "192.168.1.10"},
      {"127.0.0.1:8080", "127.0.0.1:8080"},
      {"[::1]:8080", "[::1]:8080"},
      {"localhost", ""},
      {"", ""},
      // The two-level test looks anywhere in the host, not only at its end.
      {"www.example.com.cnn.com", "com.cnn.com"},
      {"x.com.cn.example.org", "cn.example.org"},
      {"shop.example.com.kr", "example.com.kr"},
  };
  for (const auto& r : rows) EXPECT_EQ(SiteDomainOf(r.host), r.domain) << r.host;
}

TEST(SiteDomainOf, ChineseLabelsStayWholeCharacters) {
  EXPECT_EQ(SiteDomainOf(G("www.例子.公司")), G("例子.公司"));
  EXPECT_EQ(SiteDomainOf(G("新闻.例子.com.cn")), G("例子.com.cn"));
}

TEST(IsDomainPath, FirstSegmentEndsWithARowOfTheSuffixList) {
  struct Row {
    std::string path;
    bool expected;
  };
  const Row rows[] = {
      {"/www.example.com/a.js", true},
      {"//cdn.example.cn?x=1", true},
      {"/dir/a.js", false},
      {"/localhost/x", false},
      {"/host.example.io/a", false},
      {"\\\\static.example.tw\\a", true},
      {"www.example.net", true},
      {"/x.example.com:8080/a", false},  // the port is part of the segment
      {"/a.b.cc?q=/www.example.com/", true},
      {"/a/www.example.com/", false},
      {"", false},
      {"/", false},
      // Chinese rows are compared as GBK bytes.
      {G("/www.例子.公司/a.html"), true},
      {G("/www.例子.网络"), true},
      {G("/www.例子.香港/"), true},
      {"/www.\xe4\xbe\x8b.\xe5\x85\xac\xe5\x8f\xb8/a", false},  // the same host in UTF-8
      // ".中国(.cn)" is one literal row: a host ending in .中国 does not match it.
      {G("/www.例子.中国/a"), false},
      {G("/www.例子.中国(.cn)/a"), true},
  };
  for (const auto& r : rows) EXPECT_EQ(IsDomainPath(r.path), r.expected) << GbkToUtf8(r.path);
}

TEST(HostOfPath, ReturnsTheSegmentOrTheSiteHostAndDropsLeadingSlashes) {
  struct Row {
    std::string path;
    const char* host;
    std::string path_after;
  };
  const Row rows[] = {
      {"/dir/a.js", "www.example.com", "dir/a.js"},
      {"//cdn.example.net/x.js", "cdn.example.net", "cdn.example.net/x.js"},
      {"\\\\static.example.tw\\a", "static.example.tw", "static.example.tw/a"},
      // Without a leading slash the caller's text stays exactly as it was.
      {"cdn.example.net\\x.js", "cdn.example.net", "cdn.example.net\\x.js"},
      {"dir\\a.js", "www.example.com", "dir\\a.js"},
      {"", "www.example.com", ""},
  };
  for (const auto& r : rows) {
    std::string path = r.path;
    EXPECT_EQ(HostOfPath(path, "www.example.com"), r.host) << r.path;
    EXPECT_EQ(path, r.path_after) << r.path;
  }
}

TEST(HostOfPath, TrailByteThatLooksLikeABackslashIsNotASeparator) {
  // 0x81 0x5C is one double-byte character; its second byte must not split the segment.
  std::string path = "/www.\x81\x5C" "a.com/x";
  EXPECT_EQ(HostOfPath(path, "site"), "www.\x81\x5C" "a.com");
  EXPECT_EQ(path, "www.\x81\x5C" "a.com/x");
}

}  // namespace
}  // namespace sg
