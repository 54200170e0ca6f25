#include "shell/settings.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/text.h"
#include "net/http_fetcher.h"
#include "shell/private_profile.h"
#include "shell_fixture.h"

namespace sg::shell {
namespace {

using SettingsTest = test::ShellFixture;

TEST_F(SettingsTest, ABareNameLivesInTheConfigFolderAndWritesTheseBytes) {
  EXPECT_EQ(ProfilePath("Chenglan.ini"), box / "config/sitegrab/Chenglan.ini");
  EXPECT_EQ(ProfilePath("  Chenglan.ini"), box / "config/sitegrab/Chenglan.ini");  // leading spaces skipped
  Settings settings;
  ASSERT_TRUE(settings.WriteSaveFolder(G("/home/u/下载/")));
  ASSERT_TRUE(settings.WriteLastAddress("http://www.example.com/"));
  const std::string file = box / "config/sitegrab/Chenglan.ini";
  EXPECT_EQ(fs::ReadWhole(file), "[config]\r\nsave=" + G("/home/u/下载/") + "\r\npath=http://www.example.com/\r\n");
  // A key that exists is replaced in place; a new section goes at the end.
  ASSERT_TRUE(settings.WriteSaveFolder("/srv/sites"));
  ASSERT_TRUE(WritePrivateProfileString("Chenglan.ini", "other", "k", "v"));
  EXPECT_EQ(fs::ReadWhole(file), "[config]\r\nsave=/srv/sites\r\npath=http://www.example.com/\r\n[other]\r\nk=v\r\n");
  EXPECT_EQ(settings.SavedSaveFolder(), "/srv/sites");
}

TEST_F(SettingsTest, ReadingFollowsTheProfileRules) {
  const std::string file = box / "config/sitegrab/Chenglan.ini";
  ASSERT_TRUE(fs::MakeDirs(box / "config/sitegrab"));
  ASSERT_TRUE(fs::WriteWhole(file,
                             "; comment\n[other]\nsave=wrong\n[ CONFIG ]\r\n  Save =  \"/data/sites\"  \r\n"
                             "path=" + G("http://例子.中国/") + "\nempty=\n"));
  struct Case {
    const char* section;
    const char* key;
    const char* def;
    std::string expected;
  };
  const Case cases[] = {
      {"config", "save", "", "/data/sites"},  // case, spaces and quotes do not count
      {"\t config", " SAVE", "", "/data/sites"},  // leading control bytes and spaces skipped
      {"config", "path", "", G("http://例子.中国/")},
      {"config", "empty", "dflt", ""},  // present but empty: empty, not the default
      {"config", "missing", "dflt", "dflt"},
      {"nowhere", "save", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GetPrivateProfileString("Chenglan.ini", c.section, c.key, c.def), c.expected);
  EXPECT_EQ(GetPrivateProfileString("missing.ini", "config", "save", "d"), "d");
}

TEST_F(SettingsTest, LongValuesAreCutAtTheReadBufferAndLineBreaksAreRefused) {
  ASSERT_TRUE(WritePrivateProfileString("Chenglan.ini", "config", "path", std::string(20000, 'a')));
  EXPECT_EQ(GetPrivateProfileString("Chenglan.ini", "config", "path", "").size(), kProfileReadLimit);
  // A value with a line end would smuggle in a line of its own.
  EXPECT_FALSE(WritePrivateProfileString("Chenglan.ini", "config", "save", "x\r\n[config]\r\nsave=/etc"));
  EXPECT_EQ(GetPrivateProfileString("Chenglan.ini", "config", "save", "none"), "none");
}

TEST_F(SettingsTest, EmptySettingsGiveTheDesktopFolderWithATrailingSeparator) {
  Settings settings;
  EXPECT_EQ(settings.SaveFolder(runner), box / "desk/");
  runner.desktop.clear();  // no xdg-user-dir answer: $HOME/Desktop
  EXPECT_EQ(settings.SaveFolder(runner), box / "home/Desktop/");
  runner.desktop = "relative/not/a/path";
  EXPECT_EQ(settings.SaveFolder(runner), box / "home/Desktop/");
  settings.WriteSaveFolder("/srv/sites");
  EXPECT_EQ(settings.SaveFolder(runner), "/srv/sites");  // a saved folder is taken as it is
  EXPECT_EQ(runner.calls[0], (std::vector<std::string>{"xdg-user-dir", "DESKTOP"}));
}

}  // namespace
}  // namespace sg::shell

namespace sg::shell {
namespace {

TEST_F(SettingsTest, CommunityKeysDefaultToALocalServerAndEmptySwitchesOff) {
  Settings settings;
  CommunitySettings d = settings.Community();
  EXPECT_EQ(d.chat_server, "127.0.0.1");
  EXPECT_EQ(d.chat_port, 4161);
  EXPECT_EQ(d.chat_local_port, 4162);
  EXPECT_EQ(d.stats_server, "127.0.0.1:8089");
  EXPECT_FALSE(d.contact.empty());

  for (auto [key, value] : {std::pair{"chat_server", ""}, {"chat_port", "70000"}, {"chat_local_port", " 5000 "},
                            {"stats_server", "http://stats.example.org/"}, {"contact", "me@example.org"}})
    ASSERT_TRUE(WritePrivateProfileString(kSettingsFile, kCommunitySection, key, value));
  CommunitySettings c = settings.Community();
  EXPECT_EQ(c.chat_server, "");  // present and empty: the chat is off
  EXPECT_EQ(c.chat_port, 4161);  // not a port: the default
  EXPECT_EQ(c.chat_local_port, 5000);
  EXPECT_EQ(c.stats_server, "http://stats.example.org/");
  EXPECT_EQ(c.contact, "me@example.org");
}

}  // namespace
}  // namespace sg::shell

namespace sg::shell {
namespace {

// The window's crawls: robots.txt honoured and the honest User-Agent unless the file says.
TEST_F(SettingsTest, CrawlKeysOfTheWindow) {
  struct Row {
    const char* robots;  // null: an empty value
    const char* agent;
    bool honoured;
    std::string sent;
  };
  for (const Row& row : {Row{nullptr, nullptr, true, ""}, Row{"0", "msie", false, kFetchUserAgent},
                         Row{"1", " MyCrawler/2 ", true, "MyCrawler/2"}, Row{"no", "", true, ""}}) {
    Settings settings;
    WritePrivateProfileString(kSettingsFile, kSettingsSection, "robots", row.robots ? row.robots : "");
    WritePrivateProfileString(kSettingsFile, kSettingsSection, "user_agent", row.agent ? row.agent : "");
    const CrawlSettings c = settings.Crawl();
    EXPECT_EQ(c.robots, row.honoured) << (row.robots ? row.robots : "(none)");
    EXPECT_EQ(c.user_agent, row.sent) << (row.agent ? row.agent : "(none)");
  }
}

}  // namespace
}  // namespace sg::shell
