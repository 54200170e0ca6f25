#include "net/site_host.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "net/authority.h"

namespace sg {
namespace {

TEST(SiteHostFormsTest, TypedHosts) {
  struct Row {
    std::string typed;   // GBK, as the address box gives it
    bool accepted;
    std::string wire;    // what the name server and the Host header get
    std::string folder;  // GBK, what the site folder is named after
  };
  const Row rows[] = {
      {"localhost", true, "localhost", "localhost"},
      {"localhost:8080", true, "localhost:8080", "localhost:8080"},
      {"127.0.0.1:8080", true, "127.0.0.1:8080", "127.0.0.1:8080"},
      {"[::1]:8080", true, "[::1]:8080", "[::1]:8080"},
      {"[::1]", true, "[::1]", "[::1]"},
      {"www.Example.com:8080", true, "www.Example.com:8080", "www.Example.com:8080"},
      {"a_b.example.com", true, "a_b.example.com", "a_b.example.com"},
      {G("中文.测试"), true, "xn--fiq228c.xn--0zwm56d", G("中文.测试")},
      {G("中文.测试:8080"), true, "xn--fiq228c.xn--0zwm56d:8080", G("中文.测试:8080")},
      {G("www.中文.com"), true, "www.xn--fiq228c.com", G("www.中文.com")},
      {G("中文。测试"), true, "xn--fiq228c.xn--0zwm56d", G("中文.测试")},  // the ideographic full stop
      {"xn--fiq228c.xn--0zwm56d", true, "xn--fiq228c.xn--0zwm56d", G("中文.测试")},
      {"XN--FIQ228C.xn--0zwm56d", true, "xn--fiq228c.xn--0zwm56d", G("中文.测试")},
      // A name GBK cannot write keeps its ASCII form for the folder too.
      {"xn--o3cw4h.th", true, "xn--o3cw4h.th", "xn--o3cw4h.th"},
      // Full-width letters and digits read as their ASCII forms; a full-width '#' is no host byte.
      {G("ＡＢＣ.com"), true, "abc.com", "abc.com"},
      {G("１２７.０.０.１:8080"), true, "127.0.0.1:8080", "127.0.0.1:8080"},
      {G("127＃.0.0.1"), false, "", ""},
      {G("中文＃.测试"), false, "", ""},
      {G("测."), false, "", ""},
      {G("中文..测试"), false, "", ""},
      {G("中文!.测试"), false, "", ""},
      {G("测"), false, "", ""},
      {"a..b.com", false, "", ""},
      {".example.com", false, "", ""},
      {"example.com.", false, "", ""},
      {"intranet", false, "", ""},
      {"xn--zz.com", false, "", ""},
      {"xn--abc-.com", false, "", ""},
      {std::string(64, 'a') + ".com", false, "", ""},
      {"999.1.1.1", false, "", ""},
      {"[::g]:80", false, "", ""},
      {"[::1", false, "", ""},
      {"localhost:0", false, "", ""},
      {"user@example.com", false, "", ""},
      {"", false, "", ""},
  };
  for (const Row& r : rows) {
    const auto forms = SiteHostFormsOf(r.typed);
    ASSERT_EQ(forms.has_value(), r.accepted) << GbkToUtf8(r.typed);
    if (!forms) continue;
    EXPECT_EQ(forms->wire, r.wire) << GbkToUtf8(r.typed);
    EXPECT_EQ(forms->folder, r.folder) << GbkToUtf8(r.typed);
  }
}

TEST(IsIpLiteralTest, Table) {
  const std::pair<const char*, bool> rows[] = {
      {"192.168.1.10", true}, {"127.0.0.1:8080", true}, {"[::1]", true},          {"[::1]:8080", true},
      {"[fe80::1]:80", true}, {"1.10", false},          {"www.example.com", false}, {"localhost", false},
      {"[x]", false},         {"256.1.1.1", false},     {"", false},
  };
  for (const auto& [host, ip] : rows) EXPECT_EQ(IsIpLiteral(host), ip) << host;
}

}  // namespace
}  // namespace sg
