// The windows in the user's language: an English run leaves no Chinese text in any
// window, a Chinese run keeps the program's texts byte for byte, Qt's own buttons follow
// the choice, and the core's composed messages keep their values in translation.
#include "lang/language.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QRegularExpression>

#include "base/fs.h"
#include "base/text.h"
#include "previewapp/preview_dialog.h"
#include "sandbox.h"
#include "ui/about_window.h"
#include "ui/control_table.h"
#include "ui/crawl_session.h"
#include "ui/crawl_window.h"
#include "ui/qt_notifier.h"
#include "ui/qt_text.h"
#include "ui/settings_window.h"
#include "window_fixture.h"

namespace sg::ui::test {
namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Every text a user can read in a window and its children: titles, captions, tab and
// column captions, list entries, tooltips, the text of views and boxes.
QStringList ShownTexts(const QWidget* top) {
  QStringList out;
  QList<const QWidget*> widgets{top};
  for (const QWidget* w : top->findChildren<QWidget*>()) widgets.push_back(w);
  for (const QWidget* w : widgets) {
    const QString who = w->objectName() + ": ";
    auto add = [&](const QString& text) {
      if (!text.isEmpty()) out << who + text;
    };
    if (w->isWindow()) add(w->windowTitle());
    add(w->toolTip());
    if (auto* l = qobject_cast<const QLabel*>(w)) add(l->text());
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) add(b->text());
    if (auto* g = qobject_cast<const QGroupBox*>(w)) add(g->title());
    if (auto* e = qobject_cast<const QLineEdit*>(w)) add(e->text() + e->placeholderText());
    if (auto* e = qobject_cast<const QTextEdit*>(w)) add(e->toPlainText());
    if (auto* c = qobject_cast<const QComboBox*>(w)) {
      for (int i = 0; i < c->count(); ++i) add(c->itemText(i));
    }
    if (auto* t = qobject_cast<const QTabWidget*>(w)) {
      for (int i = 0; i < t->count(); ++i) add(t->tabText(i) + t->tabToolTip(i));
    }
    if (auto* t = qobject_cast<const QTreeWidget*>(w)) {
      for (int i = 0; i < t->columnCount(); ++i) add(t->headerItem()->text(i));
    }
  }
  return out;
}

// The texts that still hold a Chinese character (or a full-width sign of Chinese text).
QStringList Untranslated(const QWidget* top) {
  static const QRegularExpression cjk(QStringLiteral("[\\x{3000}-\\x{303f}\\x{4e00}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
  QStringList out;
  for (const QString& text : ShownTexts(top)) {
    if (text.section(": ", 1).contains(cjk)) out << text;
  }
  return out;
}

class LanguageTest : public WindowFixture {
 protected:
  ~LanguageTest() override {
    window.reset();
    lang::DropTranslations();
  }
  static void English() { ASSERT_TRUE(lang::UseLanguage(lang::Language::English, QLocale(QLocale::English))); }
  static void Chinese() { ASSERT_TRUE(lang::UseLanguage(lang::Language::Chinese, QLocale(QLocale::Chinese))); }
};

TEST_F(LanguageTest, AnEnglishRunLeavesNoChineseTextInAnyWindow) {
  English();
  Open();
  // The main window with its start form, capture and chat panels and the side bar.
  EXPECT_EQ(Untranslated(window.get()), QStringList()) << "main window";
  EXPECT_EQ(window->windowTitle(), U("Site copier V7.6"));
  EXPECT_EQ(C<QAbstractButton>("按钮1")->text(), U("Start now"));

  // The crawl window with its progress and batch tabs.
  state.SetSite({"127.0.0.1", "127.0.0.1", box / "site"});
  Click("按钮18");
  ASSERT_FALSE(window->Crawl().Windows().empty());
  EXPECT_EQ(Untranslated(window->Crawl().Windows().back()), QStringList()) << "crawl window";

  SettingsWindow settings(state, services, {});
  EXPECT_EQ(Untranslated(&settings), QStringList()) << "settings";

  AboutWindow about(notifier, "http://127.0.0.1:1", "me@example.org", {});
  EXPECT_EQ(Untranslated(&about), QStringList()) << "about";

  // The sitepreview dialog, started, so that its state reads as running.
  sg::test::Sandbox cwd;
  RecordingNotifier preview_notifier;
  previewapp::PreviewApp app(preview_notifier);
  previewapp::PreviewAppOptions options;
  options.working_folder = Utf8ToGbk(cwd.Path());
  options.root = Utf8ToGbk(cwd.Path());
  options.port = 0;
  ASSERT_TRUE(fs::WriteWhole(options.working_folder + "/url.txt", "example.com"));
  previewapp::PreviewDialog dialog(
      {app, preview_notifier, options, [](const std::vector<std::string>&) { return true; }, "", "", ""});
  ASSERT_TRUE(dialog.Start());
  EXPECT_EQ(Untranslated(&dialog), QStringList()) << "sitepreview";
  app.Stop();
}

// Under a Chinese locale every caption of the main window's table is the program's text,
// byte for byte once it goes back to code page 936.
TEST_F(LanguageTest, AChineseRunKeepsTheProgramsTextsByteExact) {
  Chinese();
  Open();
  EXPECT_EQ(ToGbk(window->windowTitle()), G("澄岚整站下载工具V7.6"));
  int checked = 0;
  for (const ControlSpec& spec : MainWindowControls()) {
    if (!*spec.text || spec.kind == ControlKind::LineEdit) continue;
    SCOPED_TRACE(spec.name);
    QWidget* w = Named<QWidget>(window.get(), spec.name);
    QString shown;
    if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
      for (int i = 0; i < tabs->count(); ++i) shown += (i ? "|" : "") + tabs->tabText(i);
    } else if (auto* list = qobject_cast<QTreeWidget*>(w)) {
      for (int i = 0; i < list->columnCount(); ++i) shown += (i ? "|" : "") + list->headerItem()->text(i);
    } else {
      if (auto* l = qobject_cast<QLabel*>(w)) shown = l->text();
      if (auto* b = qobject_cast<QAbstractButton*>(w)) shown = b->text();
      if (auto* g = qobject_cast<QGroupBox*>(w)) shown = g->title();
    }
    std::string expected = G(spec.text);
    ReplaceAll(expected, "\r\n", "\n");
    EXPECT_EQ(ToGbk(shown), expected);
    ++checked;
  }
  EXPECT_GT(checked, 30);  // the table was walked
  SettingsWindow settings(state, services, {});
  EXPECT_EQ(ToGbk(settings.windowTitle()), G("设置"));
  EXPECT_EQ(ToGbk(settings.Controls().ca_install_button->text()), G("安装证书"));
}

// Qt's own buttons speak the window's language: Chinese under zh_CN (and under a locale
// the window has no catalogue for), English with the English catalogue.
TEST_F(LanguageTest, StandardButtonsFollowTheLanguage) {
  struct Case {
    lang::Language language;
    QLocale locale;
    const char* ok;
    const char* cancel;
    const char* yes;
    const char* no;
  } cases[] = {
      {lang::Language::Chinese, QLocale("zh_CN"), "确定", "取消", "是", "否"},
      {lang::Language::Chinese, QLocale("de_DE"), "确定", "取消", "是", "否"},
      {lang::Language::English, QLocale("en_US"), "OK", "Cancel", "Yes", "No"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale.name().toStdString());
    ASSERT_TRUE(lang::UseLanguage(c.language, c.locale));
    auto ok_cancel = QtNotifier::BuildBox({G("下载完成！"), {}, MsgIcon::None, MsgButtons::OkCancel}, nullptr);
    EXPECT_EQ(ok_cancel->button(QMessageBox::Ok)->text().remove('&'), U(c.ok));
    EXPECT_EQ(ok_cancel->button(QMessageBox::Cancel)->text().remove('&'), U(c.cancel));
    auto yes_no = QtNotifier::BuildBox({G("下载完成！"), {}, MsgIcon::None, MsgButtons::YesNo}, nullptr);
    EXPECT_TRUE(yes_no->button(QMessageBox::Yes)->text().remove(QChar(0x26)).startsWith(U(c.yes)));
    EXPECT_TRUE(yes_no->button(QMessageBox::No)->text().remove(QChar(0x26)).startsWith(U(c.no)));
    EXPECT_EQ(ok_cancel->text(), c.language == lang::Language::English ? U("Download complete!") : U("下载完成！"));
  }
}

TEST(LanguageChoice, TheSettingWinsElseTheLocaleDecides) {
  struct Case {
    const char* setting;
    const char* locale;
    lang::Language expected;
  } cases[] = {
      {"", "en_US", lang::Language::English}, {"", "en_GB", lang::Language::English},
      {"", "zh_CN", lang::Language::Chinese}, {"", "zh_TW", lang::Language::Chinese},
      {"", "de_DE", lang::Language::Chinese}, {"", "C", lang::Language::Chinese},
      {"zh", "en_US", lang::Language::Chinese}, {"en", "zh_CN", lang::Language::English},
      {"fr", "en_US", lang::Language::English},  // not a language of ours: the locale decides
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lang::ChooseLanguage(c.setting, QLocale(c.locale)), c.expected) << c.setting << " " << c.locale;
  }
}

// The core's messages as the windows get them: whole, line by line, and composed with
// values that stay as they are (a port, a path, an error text holding "%2").
TEST(LanguageMessages, ComposedMessagesKeepTheirValues) {
  struct Case {
    std::string gbk;
    const char* english;
  } cases[] = {
      {G("下载完成！"), "Download complete!"},
      {G("不能绑定") + "8080" + G("端口"), "Cannot bind port 8080"},
      {G("无法写入 ") + "/tmp/a b/%2.html\nNo space left on device",
       "Cannot write /tmp/a b/%2.html\nNo space left on device"},
      {G("连续 ") + "5" + G(" 个文件无法写入（") + "Permission denied" + G("），下载已停止：") + "x/y.html",
       "5 files in a row could not be written (Permission denied); the download stopped: x/y.html"},
      {G("证书已安装。\n请重新启动浏览器，让它读入这个证书。\n证书数据库：") + "/home/u/.pki/nssdb",
       "The certificate is installed.\nRestart the browser so that it reads the certificate.\n"
       "Certificate database: /home/u/.pki/nssdb"},
      {G("可能是发信服务器有问题。你可以稍后再试。"), "The mail server may have a problem. Try again later."},
      {"a chat line of someone", "a chat line of someone"},
  };
  lang::UseLanguage(lang::Language::English);
  for (const Case& c : cases) EXPECT_EQ(UiText(c.gbk), U(c.english)) << GbkToUtf8(c.gbk);
  lang::UseLanguage(lang::Language::Chinese, QLocale("zh_CN"));
  for (const Case& c : cases) EXPECT_EQ(ToGbk(UiText(c.gbk)), c.gbk);
  lang::DropTranslations();
}

// The settings window's choice is written as the setting and takes effect at the next
// start; a box says so. Leaving it as it was writes and says nothing.
TEST_F(LanguageTest, TheSettingsWindowWritesTheChosenLanguage) {
  SettingsWindow settings(state, services, {});
  QComboBox* choice = settings.Controls().language_box;
  EXPECT_EQ(choice->currentIndex(), 0);
  const std::size_t boxes = notifier.Messages().size();
  settings.Save();
  EXPECT_EQ(notifier.Messages().size(), boxes);
  choice->setCurrentIndex(choice->findData(U("en")));
  settings.Save();
  EXPECT_EQ(services.settings.Language(), "en");
  ASSERT_EQ(notifier.Messages().size(), boxes + 1);
  EXPECT_EQ(notifier.Messages().back().text, G("界面语言在下次启动时生效。"));
  SettingsWindow again(state, services, {});
  EXPECT_EQ(again.Controls().language_box->currentData().toString(), U("en"));
}

}  // namespace
}  // namespace sg::ui::test
