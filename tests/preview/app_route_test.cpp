// A copy made by a browser crawl serves the routes of its app (addresses without a file
// of their own, answered by the app's page on the live site) with its index.html, so
// that the app navigates offline; any other copy answers them as missing.
#include <gtest/gtest.h>

#include <string>

#include "preview_fixture.h"

namespace sg::test {
namespace {

class AppRouteTest : public PreviewFixture {};

TEST_F(AppRouteTest, RoutesWithoutAFileGetTheAppsPageOnlyInABrowserCopy) {
  const std::string app = "<!doctype html><title>app</title><script src=\"/app.js\"></script>";
  Put("index.html", app);
  Put("docs/page.html", "<p>stored</p>");
  Start();
  struct Case {
    const char* target;
    bool marked;       // the copy was made by a browser crawl
    const char* body;  // expected; empty: the not-downloaded notice
  };
  const std::string stored = "<p>stored</p>";
  const Case cases[] = {
      {"/guide/intro", true, app.c_str()},      // a route
      {"/docs/page.html", true, stored.c_str()},  // a stored file is itself
      {"/guide/missing.js", true, ""},          // a missing file stays missing
      {"/guide/intro?tab=2", true, ""},         // a query is a file's, not a route's
      {"/guide/intro", false, ""},              // not a browser copy: missing
  };
  for (const Case& c : cases) {
    if (c.marked) Put("sitegrab-browser.txt", "x\n");
    else ASSERT_TRUE(fs::Delete(Utf8ToGbk(folder_) + "/sitegrab-browser.txt"));
    const Exchanged got = Get(c.target);
    SCOPED_TRACE(c.target);
    const std::string& bytes = got.bytes;
    if (*c.body) {
      EXPECT_EQ(bytes.rfind("HTTP/1.1 200", 0), 0u) << bytes.substr(0, 200);
      EXPECT_NE(bytes.find("text/html"), std::string::npos);
      EXPECT_EQ(bytes.substr(bytes.find("\r\n\r\n") + 4), c.body);
    } else {
      EXPECT_EQ(bytes.find(app), std::string::npos) << bytes.substr(0, 200);
    }
  }
}

}  // namespace
}  // namespace sg::test
