#include "ui/settings_window.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "base/fs.h"
#include "base/text.h"
#include "shell/private_profile.h"
#include "sysint/config_paths.h"
#include "ui/qt_text.h"
#include "window_fixture.h"

namespace sg::ui::test {
namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

class SettingsWindowTest : public WindowFixture {
 protected:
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
  captions.sort();
  EXPECT_EQ(captions, (QStringList{"...", U("保存"), U("取消")}));
  EXPECT_EQ(w->findChild<QLabel*>()->text(), U("保存目录"));
  // No setting yet: the desktop folder with its trailing separator.
  EXPECT_EQ(Box(*w)->text(), FromGbk(shell::DefaultSaveFolder(runner)));

  ASSERT_TRUE(services.settings.WriteSaveFolder(G("/data/网站")));
  EXPECT_EQ(Box(*Make())->text(), U("/data/网站"));
}

TEST_F(SettingsWindowTest, BrowseTakesOnlyAnExistingFolder) {
  auto w = Make();
  const QString before = Box(*w)->text();
  const std::string existing = box / "存在";
  ASSERT_TRUE(fs::MakeDirs(sysint::CorePath(existing)));
  ASSERT_TRUE(fs::WriteWhole(sysint::CorePath(box / "file.txt"), "x"));
  struct Case { QString chosen; QString want; bool refused; };
  const Case cases[] = {
      {QString(), before, true},                                    // cancelled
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
    Box(*w)->setText(c.want);
  }
  EXPECT_EQ(titles.front(), U("请选择要保存的目录.."));
}

TEST_F(SettingsWindowTest, SaveMakesTheFolderWritesTheSettingAndLeavesTheSiteAlone) {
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
  Box(*w)->setText("  ");
  w->Save();
  EXPECT_EQ(SavedValue(), "");
  EXPECT_EQ(state.SaveFolder(), shell::DefaultSaveFolder(runner));
  EXPECT_FALSE(state.SaveFolder().empty());
}

TEST(SettingsFolder, RelativeTextsAreTakenBelowHome) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  std::string base = sysint::CorePath(home);
  if (!EndsWith(base, "/")) base += "/";
  struct Case { std::string typed; std::string want; };
  const Case cases[] = {
      {"/abs/dir", "/abs/dir"},
      {"\\abs\\dir", "\\abs\\dir"},
      {"rel", base + "rel"},
      {G("  网站\\备份 "), base + G("网站\\备份")},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SettingsWindow::ResolveFolder(c.typed), c.want) << c.typed;
}

}  // namespace
}  // namespace sg::ui::test
