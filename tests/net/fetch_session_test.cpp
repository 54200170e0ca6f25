// Kept connections and compressed bodies: what the origin sees of fetches that share a
// session, that a refused fetch never rides a connection opened without the check, and
// that decoded bodies keep the memory limit and the cap.
#include "net/fetch_session.h"


#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "net/http_fetcher.h"
#include "scripted_origin.h"
#include "gzip.h"

namespace sg {
namespace {

using test::RequestTarget;
using test::Response;
using test::Script;
using test::ScriptedOrigin;

using test::Gzip;

bool AcceptsGzip(const std::string& request) {
  std::size_t at = request.find("\r\nAccept-Encoding: ");
  return at != std::string::npos && request.substr(at, request.find("\r\n", at + 2) - at).find("gzip") != std::string::npos;
}

// Every answer keeps the connection open for the next request; "/z/..." bodies are sent
// gzip-encoded to a client that asks for it.
class SessionTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kUnpacked = 300000;
  ScriptedOrigin origin{[](const std::string& r) {
    std::string t = RequestTarget(r);
    if (t == "/moved") return Script().Send(Response(302, "", "Location: /a\r\n")).NextRequest();
    if (t.rfind("/z/", 0) == 0) {
      std::string body = t == "/z/big" ? std::string(kUnpacked, 'z') : "packed " + t;
      if (!AcceptsGzip(r)) return Script().Send(Response(200, body)).NextRequest();
      return Script().Send(Response(200, Gzip(body, 9), "Content-Encoding: gzip\r\n")).NextRequest();
    }
    return Script().Send(Response(200, "page " + t)).NextRequest();
  }};
  std::string get = "GET";
};

TEST_F(SessionTest, FetchesOfOneSessionShareOneConnection) {
  auto share = std::make_shared<FetchShare>();
  {
    FetchSession session(share);
    FetchOptions o;
    o.session = &session;
    for (const char* path : {"/a", "/b", "/moved", "/c"}) {
      FetchResult r = HttpFetch(origin.Base() + path, get, o);
      ASSERT_EQ(r.status, FetchStatus::Ok) << path;
      EXPECT_EQ(r.body, path == std::string("/moved") ? "page /a" : std::string("page ") + path);
    }
    EXPECT_EQ(origin.Requests().size(), 5u);
    EXPECT_EQ(origin.Connections(), 1);
  }
  // Without a session every fetch has a connection of its own, as before.
  HttpFetch(origin.Base() + "/a", get);
  HttpFetch(origin.Base() + "/b", get);
  EXPECT_EQ(origin.Connections(), 3);
}

TEST_F(SessionTest, ARefusingFetchNeverReusesAConnectionOpenedWithoutTheCheck) {
  FetchSession session(std::make_shared<FetchShare>());
  FetchOptions open;
  open.session = &session;
  ASSERT_EQ(HttpFetch(origin.Base() + "/a", get, open).body, "page /a");
  FetchOptions guarded = open;
  guarded.refuse_private_addresses = true;
  guarded.timeout_seconds = 5;
  FetchResult r = HttpFetch(origin.Base() + "/secret", get, guarded);
  EXPECT_EQ(r.status, FetchStatus::PrivateAddressRefused);
  EXPECT_EQ(origin.Requests().size(), 1u) << "the refused fetch reached the private origin";
  // A session that only ever refused keeps refusing on its new connections too.
  EXPECT_EQ(HttpFetch(origin.Base() + "/secret", get, guarded).status, FetchStatus::PrivateAddressRefused);
  EXPECT_EQ(origin.Requests().size(), 1u);
}

TEST_F(SessionTest, CompressedBodiesAreDecodedWithinTheLimits) {
  FetchSession session;
  FetchOptions o;
  o.session = &session;
  o.accept_compressed = true;
  FetchResult small = HttpFetch(origin.Base() + "/z/small", get, o);
  ASSERT_EQ(small.status, FetchStatus::Ok);
  EXPECT_EQ(small.body, "packed /z/small");
  EXPECT_TRUE(AcceptsGzip(origin.Requests().back()));

  // The memory limit counts decoded bytes: a small packed body that unpacks past it goes
  // to the temporary file, whole.
  o.memory_limit = 64 * 1024;
  FetchResult spilled = HttpFetch(origin.Base() + "/z/big", get, o);
  ASSERT_EQ(spilled.status, FetchStatus::Ok);
  ASSERT_TRUE(spilled.large_body);
  ASSERT_EQ(spilled.large_body->Size(), kUnpacked);
  std::string back(kUnpacked, '\0');
  EXPECT_EQ(spilled.large_body->ReadAt(0, back.data(), back.size()), kUnpacked);
  EXPECT_TRUE(back == std::string(kUnpacked, 'z'));

  // So does the cap: a few hundred packed bytes that unpack past max_body are refused.
  o.max_body = 100000;
  FetchResult bomb = HttpFetch(origin.Base() + "/z/big", get, o);
  EXPECT_EQ(bomb.status, FetchStatus::TransportFailed);
  EXPECT_TRUE(bomb.body.empty());
  EXPECT_FALSE(bomb.large_body);

  // Callers that do not ask get the bytes uncompressed and send no Accept-Encoding.
  FetchResult plain = HttpFetch(origin.Base() + "/z/small", get);
  EXPECT_EQ(plain.body, "packed /z/small");
  EXPECT_FALSE(AcceptsGzip(origin.Requests().back()));
}

}  // namespace
}  // namespace sg
