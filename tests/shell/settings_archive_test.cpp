// The window's web archive follows the settings at every start: one file while the
// setting stays, a new one when it changes, none when it is emptied, and an archive of
// an earlier run is never written over.
#include "shell/settings_archive.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "shell_fixture.h"

namespace sg::shell::test {
namespace {

class SettingsArchiveTest : public ShellFixture {};

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(SettingsArchiveTest, FollowsTheSettingAndKeepsAnEarlierRunsFile) {
  const Settings settings;
  const std::string path = box / "site.warc";
  ASSERT_TRUE(fs::WriteWhole(path, "an earlier run's archive"));
  ASSERT_TRUE(settings.WriteWarcFile(path));
  SettingsArchive archive("crawl");
  const WireExchange e{"http://h.example/a", "", "GET /a HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na"};
  std::string error;
  ASSERT_TRUE(archive.Follow(settings, error)) << error;
  const std::string first = archive.File();
  EXPECT_NE(first, path);
  EXPECT_EQ(first.rfind(path.substr(0, path.size() - 5) + "-", 0), 0u) << first;  // "site-YYYYmmdd-HHMMSS.warc"
  EXPECT_EQ(first.substr(first.size() - 5), ".warc");
  archive.Record(e);
  ASSERT_TRUE(archive.Follow(settings, error)) << error;  // a second start: the same file goes on
  EXPECT_EQ(archive.File(), first);
  archive.Record(e);
  EXPECT_EQ(Count(fs::ReadWhole(first).value_or(""), "WARC-Type: response"), 2);
  EXPECT_EQ(fs::ReadWhole(path).value_or(""), "an earlier run's archive");

  ASSERT_TRUE(settings.WriteWarcFile(""));
  ASSERT_TRUE(archive.Follow(settings, error));
  EXPECT_EQ(archive.File(), "");
  archive.Record(e);  // recorded nowhere
  EXPECT_EQ(Count(fs::ReadWhole(first).value_or(""), "WARC-Type: response"), 2);

  ASSERT_TRUE(settings.WriteWarcFile(box / "missing/dir/x.warc"));
  EXPECT_FALSE(archive.Follow(settings, error));
  EXPECT_NE(error.find("x.warc"), std::string::npos) << error;

  EXPECT_EQ(SettingsArchive::FreshName(box / "new.warc.gz", 0), box / "new.warc.gz");
  ASSERT_TRUE(fs::WriteWhole(box / "a.warc.gz", "x"));
  EXPECT_EQ(SettingsArchive::FreshName(box / "a.warc.gz", 86400), box / "a-19700102-000000.warc.gz");
  ASSERT_TRUE(fs::WriteWhole(box / "a-19700102-000000.warc.gz", "x"));
  EXPECT_EQ(SettingsArchive::FreshName(box / "a.warc.gz", 86400), box / "a-19700102-000000-2.warc.gz");
}

}  // namespace
}  // namespace sg::shell::test
