// Every window's typed controls: each member is set, belongs to its window and carries
// the object name the design gives it, and no named control of a window is left out of
// its struct. A name the resolver cannot find stops the window with a message that names
// the window and the control.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <vector>

#include "previewapp/preview_dialog.h"
#include "sandbox.h"
#include "ui/about_window.h"
#include "ui/control_table.h"
#include "ui/crawl_window.h"
#include "ui/required_control.h"
#include "ui/settings_window.h"
#include "window_fixture.h"

namespace sg::ui::test {
namespace {

// One expected control: the member's spelling in its struct, its pointer, and the object name it
// must carry.
struct Member {
  const char* member;
  const QObject* control;
  const char* name;  // the object name it must carry (UTF-8)
};

// One row per member: its name in the struct, its pointer, its object name.
#define SG_MEMBER(m, object_name) Member{#m, c.m, object_name}

// Every member of MainControls with its object name; the test also compares this count with the
// table the main window is built from.
std::vector<Member> MainMembers(const MainControls& c) {
  return {
      SG_MEMBER(welcome_label, "透明标签1"),
      SG_MEMBER(method_label, "标签9"),
      SG_MEMBER(popularity_label, "标签8"),
      SG_MEMBER(address_label, "标签1"),
      SG_MEMBER(address_box, "编辑框1"),
      SG_MEMBER(settings_button, "按钮2"),
      SG_MEMBER(page_parameters_box, "选择框1"),
      SG_MEMBER(gzip_box, "选择框2"),
      SG_MEMBER(this_domain_box, "选择框3"),
      SG_MEMBER(https_box, "选择框6"),
      SG_MEMBER(chat_button, "按钮19"),
      SG_MEMBER(start_button, "按钮1"),
      SG_MEMBER(suggest_button, "按钮10"),
      SG_MEMBER(close_panel_button, "按钮8"),
      SG_MEMBER(maker_page_view, "超文本浏览框2"),
      SG_MEMBER(announcement_frame, "外形框1"),
      SG_MEMBER(announcement_view, "超文本浏览框1"),
      SG_MEMBER(close_announcement_button, "按钮11"),
      SG_MEMBER(capture_tabs, "选择夹1"),
      SG_MEMBER(capture_decoration, "外形框2"),
      SG_MEMBER(proxy_group, "分组框1"),
      SG_MEMBER(proxy_title_label, "标签3"),
      SG_MEMBER(proxy_hint_label, "标签5"),
      SG_MEMBER(proxy_port_label, "标签6"),
      SG_MEMBER(capture_hint_label, "标签2"),
      SG_MEMBER(copy_group, "分组框3"),
      SG_MEMBER(open_site_folder_button, "按钮7"),
      SG_MEMBER(browse_local_button, "按钮12"),
      SG_MEMBER(online_browse_box, "选择框5"),
      SG_MEMBER(crawl_button, "按钮6"),
      SG_MEMBER(finish_button, "按钮5"),
      SG_MEMBER(check_timer, "时钟2"),
      SG_MEMBER(absolute_path_label, "标签4"),
      SG_MEMBER(view_pages_button, "按钮3"),
      SG_MEMBER(open_save_folder_button, "按钮9"),
      SG_MEMBER(chat_tabs, "选择夹2"),
      SG_MEMBER(chat_log, "超级编辑框1"),
      SG_MEMBER(chat_name_label, "标签12"),
      SG_MEMBER(chat_input, "编辑框2"),
      SG_MEMBER(chat_send_button, "按钮17"),
      SG_MEMBER(keep_alive_timer, "时钟1"),
      SG_MEMBER(download_list, "超级列表框2"),
      SG_MEMBER(list_loading_label, "标签7"),
      SG_MEMBER(list_previous_button, "按钮14"),
      SG_MEMBER(list_next_button, "按钮15"),
      SG_MEMBER(side_bar, "外形框4"),
      SG_MEMBER(side_panel, "外形框3"),
      SG_MEMBER(side_browse_button, "按钮13"),
      SG_MEMBER(side_open_folder_button, "按钮4"),
      SG_MEMBER(side_restore_button, "按钮16"),
      SG_MEMBER(side_crawl_button, "按钮18"),
      SG_MEMBER(side_count_caption, "标签11"),
      SG_MEMBER(side_count_label, "标签10"),
      SG_MEMBER(side_online_browse_box, "选择框4"),
  };
}

// The six caption and six count labels are array members, listed element by element.
std::vector<Member> CrawlMembers(const CrawlControls& c) {
  return {
      SG_MEMBER(threads_label, "线程标签"),
      SG_MEMBER(threads_box, "线程框"),
      SG_MEMBER(depth_label, "层次标签"),
      SG_MEMBER(depth_box, "层次框"),
      SG_MEMBER(power_off_box, "关机选择框"),
      SG_MEMBER(start_button, "分析按钮"),
      SG_MEMBER(tabs, "信息选择夹"),
      SG_MEMBER(kind_captions[0], "网页标签"),
      SG_MEMBER(kind_captions[1], "JS标签"),
      SG_MEMBER(kind_captions[2], "CSS标签"),
      SG_MEMBER(kind_captions[3], "图片标签"),
      SG_MEMBER(kind_captions[4], "动画标签"),
      SG_MEMBER(kind_captions[5], "其它标签"),
      SG_MEMBER(kind_counts[0], "网页数"),
      SG_MEMBER(kind_counts[1], "JS数"),
      SG_MEMBER(kind_counts[2], "CSS数"),
      SG_MEMBER(kind_counts[3], "图片数"),
      SG_MEMBER(kind_counts[4], "动画数"),
      SG_MEMBER(kind_counts[5], "其它数"),
      SG_MEMBER(progress_bar, "进度条"),
      SG_MEMBER(progress_text, "进度文本"),
      SG_MEMBER(template_label, "地址标签"),
      SG_MEMBER(template_box, "地址模板框"),
      SG_MEMBER(number_hint, "数字提示"),
      SG_MEMBER(first_label, "开始标签"),
      SG_MEMBER(first_box, "开始框"),
      SG_MEMBER(last_label, "结束标签"),
      SG_MEMBER(last_box, "结束框"),
      SG_MEMBER(no_further_scan_box, "不再分析选择框"),
      SG_MEMBER(browser_box, "浏览器选择框"),
      SG_MEMBER(update_box, "更新选择框"),
      SG_MEMBER(add_button, "添加按钮"),
      SG_MEMBER(notice_label, "注意标签"),
      SG_MEMBER(completion_timer, "完成时钟"),
  };
}

std::vector<Member> SettingsMembers(const SettingsControls& c) {
  return {
      SG_MEMBER(folder_label, "标签1"),     SG_MEMBER(folder_box, "编辑框1"),
      SG_MEMBER(browse_button, "按钮3"),    SG_MEMBER(save_button, "按钮1"),
      SG_MEMBER(cancel_button, "按钮2"),    SG_MEMBER(ca_label, "标签2"),
      SG_MEMBER(ca_path_button, "按钮4"),   SG_MEMBER(ca_install_button, "按钮5"),
      SG_MEMBER(ca_remove_button, "按钮6"),  SG_MEMBER(language_label, "标签3"),
      SG_MEMBER(language_box, "组合框1"),
      SG_MEMBER(warc_label, "标签4"),
      SG_MEMBER(warc_box, "编辑框2"),
  };
}

std::vector<Member> AboutMembers(const AboutControls& c) {
  return {
      SG_MEMBER(feedback_group, "分组框1"), SG_MEMBER(mail_label, "标签1"),    SG_MEMBER(mail_box, "编辑框1"),
      SG_MEMBER(message_box, "编辑框2"),    SG_MEMBER(submit_button, "按钮1"), SG_MEMBER(sites_label, "标签2"),
      SG_MEMBER(sites_box, "编辑框3"),
  };
}

// The dialog's controls carry numeric object names; only the check box has the name "offline".
std::vector<Member> PreviewMembers(const previewapp::PreviewControls& c) {
  return {
      SG_MEMBER(welcome_label, "1009"),     SG_MEMBER(server_group, "1002"),       SG_MEMBER(port_caption, "1011"),
      SG_MEMBER(port_label, "1010"),        SG_MEMBER(state_caption, "1004"),      SG_MEMBER(state_label, "1007"),
      SG_MEMBER(folder_caption, "1005"),    SG_MEMBER(folder_label, "1006"),       SG_MEMBER(open_site_button, "1008"),
      SG_MEMBER(open_folder_button, "1001"), SG_MEMBER(home_page_button, "1012"), SG_MEMBER(report_button, "1003"),
      SG_MEMBER(offline_box, "offline"),
  };
}

#undef SG_MEMBER

// Walks up the parent chain from the control itself, so the window counts as containing itself.
bool Within(const QObject* control, const QObject* window) {
  for (const QObject* o = control; o; o = o->parent())
    if (o == window) return true;
  return false;
}

// The object names of a window's own controls; the inner parts Qt gives a tab control
// or a scroll area ("qt_tabwidget_tabbar", the tab bar's scroll buttons) are no controls.
QSet<QString> NamedControls(const QObject* window) {
  QSet<QString> names;
  for (const QObject* o : window->findChildren<QObject*>()) {
    const QString name = o->objectName();
    // Skips unnamed objects, Qt's internal "qt_" children, and any child of a QTabBar, such as its
    // scroll buttons.
    if (name.isEmpty() || name.startsWith("qt_") || qobject_cast<const QTabBar*>(o->parent())) continue;
    names.insert(name);
  }
  return names;
}

void ExpectMembers(const char* window_name, const QObject* window, const std::vector<Member>& members) {
  SCOPED_TRACE(window_name);
  QSet<QString> listed;
  for (const Member& m : members) {
    SCOPED_TRACE(m.member);
    // A null member ends ExpectMembers for this window, so the checks after it never dereference
    // null.
    ASSERT_NE(m.control, nullptr);
    EXPECT_EQ(m.control->objectName(), QString::fromUtf8(m.name));
    EXPECT_TRUE(Within(m.control, window));
    listed.insert(QString::fromUtf8(m.name));
  }
  // If two members share one object name, the set ends up smaller than the member list.
  EXPECT_EQ(listed.size(), static_cast<qsizetype>(members.size())) << "two members with one object name";
  // Set equality works both ways: no named control may be missing from the struct, and no member
  // may name something outside the window.
  EXPECT_EQ(NamedControls(window), listed);
}

class WindowControlsTest : public WindowFixture {};

TEST_F(WindowControlsTest, EveryWindowHoldsEachOfItsControlsUnderItsName) {
  Open();
  ExpectMembers("main window", window.get(), MainMembers(window->Controls()));
  // The table the main window is built from has no control outside the struct either.
  EXPECT_EQ(MainMembers(window->Controls()).size(), MainWindowControls().size());

  CrawlWindow* crawl = window->OpenCrawlWindow(false);
  ExpectMembers("crawl window", crawl, CrawlMembers(crawl->Controls()));

  // The chooser is never called here; it only satisfies the constructor.
  SettingsWindow settings(state, services, [](QWidget*, const QString&, const QString&) { return QString(); });
  ExpectMembers("settings window", &settings, SettingsMembers(settings.Controls()));

  AboutWindow about(notifier, "", "", {});
  ExpectMembers("about window", &about, AboutMembers(about.Controls()));

  sg::test::Sandbox root;
  previewapp::PreviewApp app{notifier};
  previewapp::PreviewAppOptions options;
  options.root = root.Path();
  // The dialog is constructed but never started: its controls already exist and carry their names.
  previewapp::PreviewDialog dialog({app, notifier, options});
  ExpectMembers("sitepreview dialog", &dialog, PreviewMembers(dialog.Controls()));
}

TEST(RequireControlTest, AMissingNameOrKindNamesTheWindowAndTheControl) {
  QWidget window;
  window.setObjectName(QString::fromUtf8("主窗口"));
  auto* label = new QLabel(&window);
  label->setObjectName(QString::fromUtf8("标签1"));
  auto* frame = new QFrame(&window);
  // Two buttons with one name, nested inside a frame, show that the search reaches grandchildren
  // and counts duplicates.
  for (const char* name : {"按钮3", "按钮3"}) (new QPushButton(frame))->setObjectName(QString::fromUtf8(name));
  EXPECT_EQ(Require<QLabel>(&window, "标签1"), label);
  // Asking for a base class accepts the label, because the kind check accepts subclasses.
  EXPECT_EQ(Require<QWidget>(&window, "标签1"), label);

  struct Case {
    const char* name;
    bool as_button;
    const char* message;
  };
  // Each failure throws MissingControl whose message names the window and the control. It also
  // says whether the control is missing, of the wrong kind, or present more than once.
  const Case cases[] = {
      {"按钮19", true, "window \"主窗口\": control \"按钮19\" does not exist"},
      {"标签1", true, "window \"主窗口\": control \"标签1\" is a QLabel, not a QPushButton"},
      {"按钮3", true, "window \"主窗口\": control \"按钮3\" exists 2 times"},
      {"标签2", false, "window \"主窗口\": control \"标签2\" does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      if (c.as_button) Require<QPushButton>(&window, c.name);
      else Require<QLabel>(&window, c.name);
      // Reached only if Require returned normally; each case expects a throw.
      ADD_FAILURE() << "no exception";
    } catch (const MissingControl& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(RequireControlTest, AWindowWithoutOneOfItsControlsStopsAtOnceNamingIt) {
  // The main window's table without "按钮19": resolving it names the missing button.
  std::vector<ControlSpec> table(MainWindowControls().begin(), MainWindowControls().end());
  std::erase_if(table, [](const ControlSpec& s) { return std::string(s.name) == "按钮19"; });
  QWidget window;
  window.setObjectName(QString::fromUtf8("主窗口"));
  BuildControls(&window, table);
  try {
    // Resolving must stop with MissingControl naming the erased button.
    ResolveMainControls(&window);
    ADD_FAILURE() << "no exception";
  } catch (const MissingControl& e) {
    EXPECT_EQ(std::string(e.what()), "window \"主窗口\": control \"按钮19\" does not exist");
  }
}

}  // namespace
}  // namespace sg::ui::test
