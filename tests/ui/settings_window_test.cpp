/*
 * Drives SettingsWindow through the fixture's state, services, notifier and runner, with a stub
 * folder chooser that records its dialog titles and returns `chosen`. The tests cover the initial
 * save folder, browsing, saving and cancelling, and certificate creation, install and removal.
 * They also check how typed folder and archive names are resolved. Results are read back from
 * Chenglan.ini, from state, and from the messages the notifier recorded.
 */
#include "ui/settings_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLabel>
#include <filesystem>
#include <fstream>
#include <QLineEdit>
#include <QPushButton>

#include "base/fs.h"
#include "base/text.h"
#include "shell/local_ca_setup.h"
#include "shell/private_profile.h"
#include "sysint/config_paths.h"
#include "ui/qt_text.h"
#include "window_fixture.h"

namespace sg::ui::test {
namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

class SettingsWindowTest : public WindowFixture {
 protected:
  // The chooser lambda ignores its parent and last argument; every Browse call records its title
  // and yields the current value of `chosen`.
  std::unique_ptr<SettingsWindow> Make() {
    return std::make_unique<SettingsWindow>(state, services, [this](QWidget*, const QString& title, const QString&) {
      titles.push_back(title);
      return chosen;
    });
  }
  QLineEdit* Box(SettingsWindow& w) { return w.findChild<QLineEdit*>("编辑框1"); }
  std::string SavedValue() { return shell::GetPrivateProfileString("Chenglan.ini", "config", "save", "<none>"); }

  QString chosen;
  std::vector<QString> titles;
};

TEST_F(SettingsWindowTest, LooksLikeTheSettingsWindowAndStartsWithTheSaveFolder) {
  auto w = Make();
  EXPECT_EQ(w->windowTitle(), U("设置"));
  EXPECT_EQ(w->size(), QSize(529, 209));
  EXPECT_TRUE(w->isModal());
  QStringList captions;
  for (auto* b : w->findChildren<QPushButton*>()) captions << b->text();
  // Sorted before comparing, so the order of the window's children does not matter.
  captions.sort();
  EXPECT_EQ(captions, (QStringList{"...", U("保存"), U("取消"), U("安装证书"), U("移除证书"), U("证书位置")}));
  EXPECT_EQ(w->findChild<QLabel*>()->text(), U("保存目录"));
  // No setting yet: the desktop folder with its trailing separator.
  EXPECT_EQ(Box(*w)->text(), FromGbk(shell::DefaultSaveFolder(runner)));

  ASSERT_TRUE(services.settings.WriteSaveFolder(G("/data/网站")));
  // A fresh window reads the stored setting, not the default desktop folder.
  EXPECT_EQ(Box(*Make())->text(), U("/data/网站"));
}

TEST_F(SettingsWindowTest, BrowseTakesOnlyAnExistingFolderAndCancelSaysNothing) {
  auto w = Make();
  const QString before = Box(*w)->text();
  const std::string existing = box / "存在";
  ASSERT_TRUE(fs::MakeDirs(sysint::CorePath(existing)));
  ASSERT_TRUE(fs::WriteWhole(sysint::CorePath(box / "file.txt"), "x"));
  struct Case { QString chosen; QString want; bool refused; };
  // An empty QString stands for a cancelled chooser: the box keeps its text and no message is
  // shown. A missing path and a plain file are both refused with one message, and only an existing
  // folder replaces the text.
  const Case cases[] = {
      {QString(), before, false},                                   // cancelled
      {QString::fromStdString(box / "missing"), before, true},      // no such folder
      {QString::fromStdString(box / "file.txt"), before, true},     // a file
      {QString::fromUtf8(existing.c_str()), QString::fromUtf8(existing.c_str()), false},
  };
  for (const Case& c : cases) {
    size_t messages = notifier.Messages().size();
    chosen = c.chosen;
    w->Browse();
    EXPECT_EQ(Box(*w)->text(), c.want) << c.chosen.toStdString();
    EXPECT_EQ(notifier.Messages().size(), messages + (c.refused ? 1 : 0));
    if (c.refused) {
      EXPECT_EQ(notifier.Messages().back().text, G("不能保存在这个目录下。请确认目录是否存在！"));
      EXPECT_TRUE(notifier.Messages().back().caption.empty());  // the default "信息："
    }
    // Resets the box to each case's expected text, so the next case starts from a known value.
    Box(*w)->setText(c.want);
  }
  EXPECT_EQ(titles.front(), U("请选择要保存的目录.."));
}

TEST_F(SettingsWindowTest, SaveMakesTheFolderWritesTheSettingAndLeavesTheSiteAlone) {
  // A site folder is set beforehand to show that saving a new save folder leaves it unchanged.
  state.SetSite({"www.example.com", "example.com", "/old/www.example.com"});
  struct Case { std::string typed; std::string stored; };
  const Case cases[] = {
      {box / "新/深/目录", box / "新/深/目录"},
      {"下载/网站", box / "home/下载/网站"},  // relative: below the home folder
  };
  for (const Case& c : cases) {
    auto w = Make();
    Box(*w)->setText(QString::fromUtf8(c.typed.c_str()));
    w->findChild<QPushButton*>("按钮1")->click();
    // The setting, the state and the folder on disk all use the converted form of the path.
    const std::string stored = G(c.stored);
    EXPECT_EQ(w->result(), QDialog::Accepted);
    EXPECT_TRUE(fs::IsDirectory(stored)) << c.stored;
    EXPECT_EQ(SavedValue(), stored);
    EXPECT_EQ(state.SaveFolder(), stored);
    EXPECT_EQ(state.Site().folder, "/old/www.example.com");
  }
}

TEST_F(SettingsWindowTest, CancelChangesNothingEvenAfterAFolderWasChosen) {
  state.SetSaveFolder("/before/");
  auto w = Make();
  chosen = QString::fromStdString(box.Path());
  w->Browse();
  w->findChild<QPushButton*>("按钮2")->click();
  EXPECT_EQ(w->result(), QDialog::Rejected);
  EXPECT_EQ(SavedValue(), "<none>");
  EXPECT_EQ(state.SaveFolder(), "/before/");
}

TEST_F(SettingsWindowTest, AnEmptyBoxMeansTheDesktopFolderNotTheRoot) {
  auto w = Make();
  // Whitespace alone counts as empty: the stored setting is "", while the state falls back to the
  // desktop folder instead of an empty path.
  Box(*w)->setText("  ");
  w->Save();
  EXPECT_EQ(SavedValue(), "");
  EXPECT_EQ(state.SaveFolder(), shell::DefaultSaveFolder(runner));
  EXPECT_FALSE(state.SaveFolder().empty());
}

// The certificate buttons with the real certutil, the user's database in the sandbox's
// home folder.
TEST_F(SettingsWindowTest, CertificateButtonsShowInstallAndRemoveTheLocalAuthority) {
  sysint::SpawnRunner real(60);
  // An exit code of -1 is taken to mean certutil could not be started, and then the test is
  // skipped.
  if (real.Run({"certutil", "-H"}).exit_code == -1) GTEST_SKIP() << "certutil (libnss3-tools) is not installed";
  shell::ShellServices with_certutil{notifier, registry, hook, launcher, real, shell::DefaultResolver()};
  SettingsWindow w(state, with_certutil, {});
  const std::string cert = shell::LocalCaFolder() + "/sitegrab-ca.pem";
  const std::string db = box / "home/.pki/nssdb";
  // certutil -L with the CA nickname exits with 0 only when that certificate is in the user
  // database, so it tells whether the authority is trusted.
  auto trusted = [&] { return real.Run({"certutil", "-L", "-d", "sql:" + db, "-n", shell::kCaNickname}).exit_code == 0; };
  struct Step {
    const char* button;
    const char* says;       // the box's first line
    const char* mentions;   // and a part of what follows
    bool trusted_after;
  } steps[] = {
      {"按钮4", "本机证书颁发机构的证书在：", nullptr, false},  // made, not installed
      {"按钮5", "证书已安装。", "请重新启动浏览器，让它读入这个证书。", true},
      {"按钮5", "证书已安装。", "请重新启动浏览器，让它读入这个证书。", true},  // again: replaced
      {"按钮6", "证书已移除。", "请重新启动浏览器。", false},
      {"按钮6", "证书已移除。", "证书数据库中没有这个证书。", false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.button);
    const std::size_t boxes = notifier.Messages().size();
    w.findChild<QPushButton*>(U(step.button))->click();
    ASSERT_EQ(notifier.Messages().size(), boxes + 1);
    const Message said = notifier.Messages().back();
    EXPECT_EQ(said.text.rfind(G(step.says), 0), 0u) << GbkToUtf8(said.text);
    EXPECT_NE(said.icon, MsgIcon::Error);
    // Steps without a `mentions` text must name the certificate file path instead.
    EXPECT_NE(said.text.find(step.mentions ? G(step.mentions) : cert), std::string::npos) << GbkToUtf8(said.text);
    if (step.mentions) {
      EXPECT_NE(said.text.find(db), std::string::npos) << GbkToUtf8(said.text);  // where it was done
    }
    EXPECT_EQ(trusted(), step.trusted_after);
  }
  struct stat st;
  ASSERT_EQ(::stat((shell::LocalCaFolder() + "/sitegrab-ca-key.pem").c_str(), &st), 0);
  // The key file created along the way must be readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsWindowTest, CertificateButtonsSayWhyTheyFailed) {
  auto w = Make();
  runner.calls.clear();  // the desktop folder asked for when the window opened
  // A file where the authority's folder belongs: it cannot be made, and no certutil is
  // run for it.
  const std::filesystem::path ca = shell::LocalCaFolder();
  std::filesystem::create_directories(ca.parent_path());
  // A plain file where the CA folder should be makes creation fail before any certutil call, which
  // the empty runner.calls then confirms.
  std::ofstream(ca) << "in the way";
  for (const char* button : {"按钮4", "按钮5"}) {
    w->findChild<QPushButton*>(U(button))->click();
    ASSERT_FALSE(notifier.Messages().empty());
    EXPECT_EQ(notifier.Messages().back().text.rfind(G("无法建立本机证书："), 0), 0u) << button;
    EXPECT_EQ(notifier.Messages().back().icon, MsgIcon::Error);
  }
  EXPECT_TRUE(runner.calls.empty());
  // The fixture's runner starts nothing: certutil is as good as missing.
  std::filesystem::remove(ca);
  // With the obstacle removed, the fixture runner starts nothing, so the install fails and the
  // message names the package that provides certutil.
  w->findChild<QPushButton*>("按钮5")->click();
  EXPECT_EQ(notifier.Messages().back().text.rfind(G("证书安装失败。"), 0), 0u);
  EXPECT_NE(notifier.Messages().back().text.find("libnss3-tools"), std::string::npos);
  EXPECT_EQ(notifier.Messages().back().icon, MsgIcon::Error);
}

TEST(SettingsFolder, RelativeTextsAreTakenBelowHome) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  std::string base = sysint::CorePath(home);
  // Gives base a trailing slash, so a relative text is appended directly after it.
  if (!EndsWith(base, "/")) base += "/";
  struct Case { std::string typed; std::string want; };
  // Leading '/' or '\\' marks a path as absolute and it is kept as typed. Other text is trimmed
  // and placed below home, and an empty text stays empty.
  const Case cases[] = {
      {"/abs/dir", "/abs/dir"},
      {"\\abs\\dir", "\\abs\\dir"},
      {"rel", base + "rel"},
      {G("  网站\\备份 "), base + G("网站\\备份")},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SettingsWindow::ResolveFolder(c.typed), c.want) << c.typed;
}

// The archive box shows the setting "warc" and saves it: a relative name below the home
// folder, an empty box no archive.
TEST_F(SettingsWindowTest, TheArchiveBoxIsTheWarcSetting) {
  ASSERT_TRUE(services.settings.WriteWarcFile(G("/data/存档.warc.gz")));
  EXPECT_EQ(Make()->findChild<QLineEdit*>("编辑框2")->text(), U("/data/存档.warc.gz"));
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  struct Case {
    const char* typed;
    std::string want;
  };
  const Case cases[] = {
      {" /tmp/x.warc ", "/tmp/x.warc"},
      {"arch/site.warc.gz", home + "/arch/site.warc.gz"},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto w = Make();
    w->findChild<QLineEdit*>("编辑框2")->setText(U(c.typed));
    w->Save();
    EXPECT_EQ(services.settings.WarcFile(), c.want) << c.typed;
  }
}

}  // namespace
}  // namespace sg::ui::test
