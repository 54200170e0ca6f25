#include "ui/main_window.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidget>
#include <thread>

#include "base/fs.h"
#include "base/text.h"
#include "shell/private_profile.h"
#include "ui/qt_text.h"
#include "window_fixture.h"

namespace sg::ui::test {
namespace {

// Turns a UTF-8 literal into a QString, so the Chinese names and captions in this file compare
// equal to Qt's UTF-16 text.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// The window's controls as the program defines them, with the places that the
// creation steps give them (announcement at 48,41, capture panel at 16,16).
struct Expected {
  // Object name the window gives the control; every lookup in the tests goes by it.
  const char* name;
  const char* kind;     // Qt class the control is
  const char* text;     // caption or initial text
  const char* parent;   // control name, "" for the window
  int page;             // page of a tab control, else -1
  // For a control on a tab page, the place is taken relative to the tab control (see the second
  // pass of the first test). For any other control it is its pos() within its parent.
  int x, y, w, h;
  // Rows that end at h keep these defaults, so they expect a shown, enabled, unchecked control.
  // 按钮8 overrides only visible, 按钮5 overrides enabled, and the check box rows set all three.
  bool visible = true;
  bool enabled = true;
  bool checked = false;
};

// A nullptr text leaves the caption unchecked, which the QFrame, QTextBrowser and QTextEdit rows
// rely on because TextOf returns an empty string for those kinds.
const Expected kExpected[] = {
    {"透明标签1", "QLabel", "欢迎使用澄岚整站下载器7.5", "", -1, 37, 16, 497, 50},
    {"标签9", "QLabel", " 方法:在开始后你所浏览的页面全部会被下载,结果完全和你看到的一样。", "", -1, 40, 75, 495, 33},
    {"标签8", "QLabel", "", "", -1, 79, 148, 368, 32},
    {"标签1", "QLabel", "网址:", "", -1, 48, 192, 80, 24},
    {"编辑框1", "QLineEdit", nullptr, "", -1, 79, 184, 377, 40},
    {"按钮2", "QPushButton", "保存到...", "", -1, 456, 183, 73, 42},
    {"选择框1", "QCheckBox", "处理网页参数", "", -1, 80, 234, 101, 24, true, true, true},
    {"选择框2", "QCheckBox", "开启GZIP", "", -1, 211, 235, 102, 24},
    {"选择框3", "QCheckBox", "仅下载本域名", "", -1, 342, 237, 101, 24},
    {"选择框6", "QCheckBox", "捕获HTTPS", "", -1, 456, 236, 90, 24},
    {"按钮19", "QPushButton", "互动", "", -1, 88, 301, 183, 72},
    {"按钮1", "QPushButton", "现在开始", "", -1, 272, 301, 184, 72},
    {"按钮10", "QPushButton", "建议", "", -1, 532, 382, 33, 24},
    {"按钮8", "QPushButton", "X", "", -1, 533, 18, 19, 17, false},
    {"超文本浏览框2", "QTextBrowser", nullptr, "", -1, 336, 483, 100, 100, false},
    {"外形框1", "QFrame", nullptr, "", -1, 48, 41, 448, 312},
    {"超文本浏览框1", "QTextBrowser", nullptr, "外形框1", -1, 8, 8, 424, 256},
    {"按钮11", "QPushButton", "关闭公告", "外形框1", -1, 184, 272, 80, 32},
    {"选择夹1", "QTabWidget", "浏览下载|测试下载网页", "", -1, 16, 16, 532, 352, false},
    {"外形框2", "QFrame", nullptr, "选择夹1", 0, 8, 35, 504, 32},
    {"分组框1", "QGroupBox", "", "选择夹1", 0, 24, 43, 480, 96},
    {"标签3", "QLabel", "浏览器代理设置", "分组框1", -1, 1, 4, 477, 24},
    {"标签5", "QLabel", "IE与GOOGLE浏览器不用设置,火狐需手动设置代理,拔号上网最好把拔号名称改为英文", "分组框1", -1, 8,
     36, 464, 24},
    {"标签6", "QLabel", "设置浏览器代理 127.0.0.1 端口 8888", "分组框1", -1, 6, 57, 463, 24},
    {"标签2", "QLabel", " 提示:现在请要浏览器内查看你需要下载的页面，完毕后，点完成下载即可。", "选择夹1", 0, 24, 144,
     479, 33},
    {"分组框3", "QGroupBox", "", "选择夹1", 0, 24, 183, 480, 75},
    {"按钮7", "QPushButton", "打开下载目录", "分组框3", -1, 79, 18, 105, 51},
    {"按钮12", "QPushButton", "\n\n浏览本地网站", "分组框3", -1, 186, 18, 105, 50},
    {"选择框5", "QCheckBox", "在线浏览", "分组框3", -1, 193, 24, 91, 17, true, true, true},
    {"按钮6", "QPushButton", "整站下载", "分组框3", -1, 293, 18, 105, 50},
    {"按钮5", "QPushButton", "完成下载", "选择夹1", 0, 128, 276, 279, 65, true, false},
    {"标签4", "QLabel", "如果网站有用绝对路径，请别直接双击文件打开。请在IIS中运行或点击“查看下载网页”", "选择夹1", 1, 15,
     221, 504, 25},
    {"按钮3", "QPushButton", "查看下载网页", "选择夹1", 1, 161, 160, 80, 32},
    {"按钮9", "QPushButton", "打开保存目录", "选择夹1", 1, 255, 160, 80, 32},
    {"选择夹2", "QTabWidget", "与其它人对话|其它人正在下载", "", -1, 79, 380, 513, 236, false},
    {"超级编辑框1", "QTextEdit", nullptr, "选择夹2", 0, 8, 34, 480, 138},
    {"标签12", "QLabel", "", "选择夹2", 0, 8, 177, 72, 28},
    {"编辑框2", "QLineEdit", "", "选择夹2", 0, 81, 177, 367, 28},
    {"按钮17", "QPushButton", "发送", "选择夹2", 0, 450, 175, 40, 32},
    {"超级列表框2", "QTreeWidget", "网址|次数", "选择夹2", 1, 51, 40, 386, 133},
    {"标签7", "QLabel", "读取中...", "选择夹2", 1, 161, 101, 144, 32, false},
    {"按钮14", "QPushButton", "<", "选择夹2", 1, 16, 88, 32, 40},
    {"按钮15", "QPushButton", ">", "选择夹2", 1, 441, 88, 32, 40},
    {"外形框4", "QFrame", nullptr, "", -1, 715, 0, 119, 544, false},
    {"外形框3", "QFrame", nullptr, "外形框4", -1, 55, 5, 64, 230},
    {"按钮13", "QPushButton", "浏览本地", "外形框3", -1, 4, 4, 56, 32},
    {"按钮4", "QPushButton", "打开目录", "外形框3", -1, 4, 40, 56, 32},
    {"按钮16", "QPushButton", "还原窗口", "外形框3", -1, 4, 74, 56, 32},
    {"按钮18", "QPushButton", "下载整站", "外形框3", -1, 4, 107, 56, 32},
    {"标签11", "QLabel", "已下载", "外形框3", -1, 9, 148, 47, 18},
    {"标签10", "QLabel", "", "外形框3", -1, 5, 169, 53, 24},
    {"选择框4", "QCheckBox", "在线浏览", "外形框3", -1, 0, 200, 64, 26, true, true, true},
};

// Gives one comparable string per control kind. QAbstractButton is tried first and covers both
// QPushButton and QCheckBox. A tab control yields its tab captions joined by '|', e.g. 选择夹1 gives
// "浏览下载|测试下载网页". A tree gives its header texts joined the same way.
QString TextOf(QWidget* w) {
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
  if (auto* t = qobject_cast<QTabWidget*>(w)) {
    QStringList pages;
    for (int i = 0; i < t->count(); ++i) pages << t->tabText(i);
    return pages.join('|');
  }
  // The header item's texts are read column by column, so 超级列表框2 with two columns gives "网址|次数".
  if (auto* list = qobject_cast<QTreeWidget*>(w)) {
    QStringList columns;
    for (int i = 0; i < list->columnCount(); ++i) columns << list->headerItem()->text(i);
    return columns.join('|');
  }
  // Kinds not handled above give an empty string, so their rows must use nullptr text or "".
  return {};
}

// The control a widget belongs to, and the page when that control is a tab control.
std::pair<QWidget*, int> OwnerOf(QWidget* w) {
  // The code expects a tab page to sit inside the QStackedWidget that QTabWidget keeps internally.
  // A page child's grandparent is then that stack, and the stack's parent is the tab control.
  QWidget* parent = w->parentWidget();
  if (auto* stack = qobject_cast<QStackedWidget*>(parent ? parent->parentWidget() : nullptr)) {
    // The page widget itself is the control's direct parent, so indexOf on it gives the page
    // number that the table's page column holds.
    if (auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget())) return {tabs, tabs->indexOf(parent)};
  }
  // Every other control reports its direct parent and -1. For top-level controls that parent is
  // the window itself.
  return {parent, -1};
}

// Adds nothing to the fixture; it only names the test suite.
class MainWindowTest : public WindowFixture {};

// Runs two passes over the table. The first checks kind, caption, owner, page, hidden flag,
// enabled state and check state right after opening. The second checks geometry after the hidden
// panels are shown.
TEST_F(MainWindowTest, EveryControlHasItsNameKindCaptionParentPlaceAndFirstState) {
  Open();
  Show();
  EXPECT_EQ(window->windowTitle(), U("澄岚整站下载工具V7.6"));
  EXPECT_EQ(window->size(), QSize(573, 433));
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.name);
    QWidget* w = C(e.name);
    // A row whose control comes back null is passed over instead of being dereferenced.
    if (!w) continue;
    EXPECT_TRUE(w->inherits(e.kind)) << w->metaObject()->className();
    if (e.text) {
      EXPECT_EQ(TextOf(w), U(e.text));
    }
    auto [owner, page] = OwnerOf(w);
    // The window is mapped to an empty name to match the table's "" for top-level controls.
    EXPECT_EQ(owner == window.get() ? QString() : owner->objectName(), U(e.parent));
    EXPECT_EQ(page, e.page);
    // isHidden reads only the widget's own flag, so a child of a hidden panel such as 选择夹1 still
    // counts as not hidden. isVisible would report false for it.
    EXPECT_EQ(w->isHidden(), !e.visible);
    EXPECT_EQ(w->isEnabled(), e.enabled);
    if (auto* box = qobject_cast<QCheckBox*>(w)) {
      EXPECT_EQ(box->isChecked(), e.checked);
    }
  }
  // Places: a control of a tab page is placed relative to the tab control itself. The
  // hidden panels are shown for this so that their tab bars are laid out.
  C("选择夹1")->show();
  C("选择夹2")->show();
  // Settle runs after both show() calls so the geometry checks see the laid-out tabs.
  Settle();
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.name);
    QWidget* w = C(e.name);
    if (!w) continue;
    auto [owner, page] = OwnerOf(w);
    // A page child is mapped into the tab control's coordinates, e.g. 外形框2 must land at 8,35 of
    // 选择夹1. Other controls compare pos() directly.
    QPoint at = page >= 0 ? w->mapTo(owner, QPoint(0, 0)) : w->pos();
    EXPECT_EQ(QRect(at, w->size()), QRect(e.x, e.y, e.w, e.h));
  }
  // Both timers must exist and be stopped after opening. ASSERT ends the test before a null timer
  // is dereferenced.
  for (const char* timer : {"时钟1", "时钟2"}) {
    auto* t = window->findChild<QTimer*>(U(timer));
    ASSERT_NE(t, nullptr) << timer;
    EXPECT_FALSE(t->isActive());
  }
}

// After opening, the announcement frame lies over the address box, the announcement view has text
// and the second view is empty.
TEST_F(MainWindowTest, OpensWithTheAnnouncementOverTheAddressBoxAndNothingFetched) {
  Open();
  QWidget* announcement = C("外形框1");
  EXPECT_TRUE(announcement->geometry().intersects(C("编辑框1")->geometry()));
  auto* view = C<QTextBrowser>("超文本浏览框1");
  EXPECT_TRUE(view->toPlainText().contains(U("整站下载")));
  EXPECT_TRUE(C<QTextBrowser>("超文本浏览框2")->toPlainText().isEmpty());
  // Links in the announcement neither navigate inside the view nor open outside it.
  EXPECT_FALSE(view->openLinks());
  EXPECT_FALSE(view->openExternalLinks());
  Click("按钮11");
  EXPECT_TRUE(announcement->isHidden());
}

TEST_F(MainWindowTest, CreationReadsTheSettingsAndClearsTheProxy) {
  // The address is stored before Open, so the creation steps read it.
  ASSERT_TRUE(services.settings.WriteLastAddress(G("http://www.例子.com/首页.html")));
  Open();
  // The international name is put into the box as the browser and the proxy will see it;
  // the site folder keeps the readable name.
  EXPECT_EQ(C<QLineEdit>("编辑框1")->text(), U("http://www.xn--fsqu00a.com/首页.html"));
  EXPECT_EQ(state.Site().host, "www.xn--fsqu00a.com");
  EXPECT_TRUE(state.Site().folder.ends_with(G("www.例子.com")));
  // Creation leaves both the proxy listener and the local preview open.
  EXPECT_TRUE(proxy.IsOpen());
  EXPECT_TRUE(preview.IsOpen());
  ASSERT_FALSE(hook.calls.empty());
  EXPECT_EQ(hook.calls.front(), "1:");  // a proxy left behind by an earlier run is cleared
}

TEST_F(MainWindowTest, StartFormControlsNeitherOverlapNorLeaveTheWindow) {
  Open();
  Show();
  Click("按钮11");  // the announcement lies over the form on purpose
  // Window-sized rectangle, 573x433, that every shown form control must lie within.
  const QRect inside(0, 0, 573, 433);
  std::vector<QWidget*> form;
  // Only direct, shown and named children count, so the hidden panels and Qt's unnamed internal
  // widgets are left out.
  for (QWidget* w : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (!w->isHidden() && !w->objectName().isEmpty()) form.push_back(w);
  }
  for (QWidget* a : form) {
    EXPECT_TRUE(inside.contains(a->geometry())) << a->objectName().toStdString();
    // Overlap is checked only from the check boxes outward; other pairs of controls may overlap.
    if (!qobject_cast<QCheckBox*>(a)) continue;
    // A check box's caption fits its box, and no other control lies over it.
    EXPECT_LE(a->sizeHint().width(), a->width()) << a->objectName().toStdString();
    for (QWidget* b : form) {
      if (a != b) {
        EXPECT_FALSE(a->geometry().intersects(b->geometry()))
            << a->objectName().toStdString() << " / " << b->objectName().toStdString();
      }
    }
  }
}

TEST_F(MainWindowTest, HttpsBoxFollowsTheSettingAndKeepsEveryChange) {
  // Only the stored value "1" checks the box; no value, "0" and "yes" all leave it unchecked. The
  // no-value case comes first because each write stays in the ini file for the later cases.
  struct Case { const char* stored; bool checked; } cases[] = {{nullptr, false}, {"1", true}, {"0", false}, {"yes", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "none");
    if (c.stored) {
      ASSERT_TRUE(shell::WritePrivateProfileString("Chenglan.ini", "config", "https", c.stored));
    }
    Open();
    Show();
    Click("按钮11");
    auto* box = C<QCheckBox>("选择框6");
    EXPECT_EQ(box->isChecked(), c.checked);
    // Each click is stored at once, so two clicks bring the stored setting back to where it
    // started.
    Click("选择框6");
    EXPECT_EQ(services.settings.RecordHttps(), !c.checked);
    Click("选择框6");
    EXPECT_EQ(services.settings.RecordHttps(), c.checked);
    // The window is dropped so the next Open builds a fresh one that reads the newly written
    // value.
    window.reset();
  }
}

TEST_F(MainWindowTest, BalloonTooltipsCarryTitleAndText) {
  Open();
  struct Case { const char* button; const char* title; const char* text; };
  const Case cases[] = {
      {"按钮7", "打开下载的目录", "查看已下载的文件"},
      {"按钮12", "浏览已下载结果", "最后给您结果"},
      {"按钮6", "分析所有页面", "Flash加载的资源无法下载"},
  };
  for (const Case& c : cases) {
    QString tip = C(c.button)->toolTip();
    // The tooltip holds the title in bold followed by the text. Both parts are matched with
    // contains, so other markup around them does not matter.
    EXPECT_TRUE(tip.contains(U("<b>") + U(c.title) + U("</b>"))) << c.button;
    EXPECT_TRUE(tip.contains(U(c.text))) << c.button;
  }
}

// Opening, start form, capturing, docked, restored, finished and "X".
TEST_F(MainWindowTest, CaptureStatesFollowTheControllers) {
  Open();
  Show();
  Click("按钮11");
  auto* start = C<QPushButton>("按钮1");
  auto* panel = C<QTabWidget>("选择夹1");
  Click("按钮1");
  // Checks come after WaitForStart and Settle so they see the state once the start has completed.
  window->Capture().WaitForStart();
  Settle();
  // Capturing: the panel on "浏览下载" with its "X", start disabled, finish enabled.
  EXPECT_FALSE(panel->isHidden());
  EXPECT_EQ(panel->currentIndex(), 0);
  EXPECT_FALSE(C("按钮8")->isHidden());
  EXPECT_FALSE(start->isEnabled());
  // While a capture runs, the start button is disabled and shows this caption in place of "现在开始".
  EXPECT_EQ(start->text(), U("正在清理临时文件"));
  EXPECT_TRUE(C("按钮5")->isEnabled());
  EXPECT_TRUE(window->findChild<QTimer*>(U("时钟2"))->isActive());
  EXPECT_EQ(hook.calls.back(), "3:127.0.0.1:8888");
  // A start writes url.txt into the site folder.
  EXPECT_TRUE(fs::IsRegularFile(state.Site().folder + "\\url.txt"));

  // Minimised by the start: the window docks.
  EXPECT_TRUE(window->Docked());
  // Docking shrinks the window from 433 to 272 pixels high and keeps the width.
  EXPECT_EQ(window->height(), 272);
  // Fixed sizes, docked and restored, so a window manager cannot keep the other height.
  EXPECT_EQ(window->minimumSize(), QSize(573, 272));
  EXPECT_EQ(window->maximumSize(), QSize(573, 272));
  // The window's outer edge counts: exactly its 75 rightmost pixels are on the screen.
  EXPECT_EQ(window->frameGeometry().x() + window->frameGeometry().width(), 75)
      << window->frameGeometry().x() << "," << window->frameGeometry().width() << " " << window->geometry().x() << ","
      << window->geometry().width();
  EXPECT_EQ(window->width(), 573);
  QWidget* side_bar = C("外形框4");
  EXPECT_FALSE(side_bar->isHidden());
  // The side bar is aligned to the right with a 10-pixel gap: 573-119-10 = 444.
  EXPECT_EQ(side_bar->x(), 573 - 119 - 10);
  EXPECT_TRUE(window->TopMost());

  Click("按钮16");  // "还原窗口"
  EXPECT_FALSE(window->Docked());
  EXPECT_EQ(window->height(), 433);
  EXPECT_EQ(window->maximumSize(), QSize(573, 433));
  // A restored window offers no maximise button.
  EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(side_bar->isHidden());
  EXPECT_FALSE(window->TopMost());
  QRect screen = window->screen()->geometry();
  QSize outer = window->frameGeometry().size();
  // Restoring centres the frame on its screen. With a 1920x1080 screen at 0,0 and a 573x433 frame,
  // that is (1347/2, 647/2) = (673, 323) in integer division.
  EXPECT_EQ(window->frameGeometry().topLeft(),
            QPoint(screen.x() + (screen.width() - outer.width()) / 2, screen.y() + (screen.height() - outer.height()) / 2));
  EXPECT_FALSE(panel->isHidden());  // the capture panel stays

  Click("按钮5");  // "完成下载"
  // Finishing moves the panel to page 1 and returns the start button to its first caption.
  EXPECT_EQ(panel->currentIndex(), 1);
  EXPECT_TRUE(start->isEnabled());
  EXPECT_EQ(start->text(), U("现在开始"));
  // Finishing closes the listener and clears the proxy.
  EXPECT_FALSE(proxy.IsOpen());
  EXPECT_EQ(hook.calls.back(), "1:");

  Click("按钮8");  // "X": back to the start form
  EXPECT_TRUE(panel->isHidden());
  EXPECT_TRUE(C("按钮8")->isHidden());
  EXPECT_TRUE(start->isEnabled());
  EXPECT_EQ(start->text(), U("现在开始"));
}

// Every way a start can end, as the user sees the start form afterwards.
TEST_F(MainWindowTest, StartButtonReadsStartAgainAfterEveryEndState) {
  Open();
  Show();
  const std::string site_before = state.Site().folder;
  struct EndState {
    const char* name;
    const char* address;
    bool cannot_listen;
    const char* then_click;  // after the start: a button of the capture panel, or none
    bool panel_shown;
  };
  // started is true only for rows that can listen and then click a panel button. The two
  // bad-address rows and the bind failure each count as an early end.
  const EndState rows[] = {
      {"refused address", "htp://x", false, nullptr, false},
      {"address of spaces", "   ", false, nullptr, false},
      {"proxy cannot listen", "http://www.example.com/", true, nullptr, false},
      {"finished", "http://www.example.com/", false, "按钮5", true},
      {"panel closed", "http://www.example.com/", false, "按钮8", false},
  };
  auto* start = C<QPushButton>("按钮1");
  for (const EndState& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row starts from the undocked start form with the listener closed, whatever the previous
    // row left behind.
    if (!C("选择夹1")->isHidden()) Click("按钮8");
    if (window->Docked()) Click("按钮16");
    proxy.Close();
    // Decides whether the next listen binds or fails with BindFailed.
    proxy.next = r.cannot_listen ? shell::ListenStatus::BindFailed : shell::ListenStatus::Listening;
    // The number of boxes is taken before the start, so an early end must add exactly one.
    const std::size_t boxes = notifier.Texts().size();
    launcher.opened.clear();
    C<QLineEdit>("编辑框1")->setText(U(r.address));
    Click("按钮1");
    window->Capture().WaitForStart();
    Settle();
    const bool started = !r.cannot_listen && r.then_click;
    // A real start opens exactly one browser page. An early end opens none.
    EXPECT_EQ(launcher.opened.size(), started ? 1u : 0u);
    if (window->Docked()) Click("按钮16");
    if (r.then_click) Click(r.then_click);
    EXPECT_EQ(start->text(), U("现在开始"));
    EXPECT_TRUE(start->isEnabled());
    EXPECT_EQ(C("选择夹1")->isHidden(), !r.panel_shown);
    if (!started) {
      // A start that ends early shows one box and leaves no docked window behind.
      EXPECT_EQ(notifier.Texts().size(), boxes + 1);
      EXPECT_FALSE(window->Docked());
    }
    // Only rows with the valid address may move the site folder; the refused and blank addresses
    // must leave it where it was.
    if (std::string(r.address) != "http://www.example.com/") {
      EXPECT_EQ(state.Site().folder, site_before);
    }
  }
}

TEST_F(MainWindowTest, XWhileCapturingClearsTheProxyAndClosesTheListener) {
  Open();
  Show();
  Click("按钮1");
  window->Capture().WaitForStart();
  Settle();
  Click("按钮16");
  ASSERT_TRUE(proxy.IsOpen());
  Click("按钮8");
  // The X closes the listener and clears the proxy in the same step that hides the panel.
  EXPECT_FALSE(proxy.IsOpen());
  EXPECT_EQ(hook.calls.back(), "1:");
  EXPECT_TRUE(C("选择夹1")->isHidden());
  EXPECT_TRUE(C("按钮1")->isEnabled());
}

TEST_F(MainWindowTest, CapturePanelSaysWhenTheBrowsersProxyMustBeSetByHand) {
  std::string problem = G("没有桌面会话总线");
  // A non-empty reason means the browser proxy could not be set automatically. problem is captured
  // by reference, so clearing it later changes what the next start sees.
  parts.capture_options.desktop_proxy_problem = [&] { return problem; };
  Open();
  Show();
  auto* hint = C<QLabel>("标签5");
  const QString usual = hint->text();
  Click("按钮1");
  window->Capture().WaitForStart();
  Settle();
  EXPECT_EQ(hint->text(), U("没有自动设置浏览器代理（没有桌面会话总线），请在浏览器里手动设置："));
  EXPECT_EQ(C<QLabel>("标签6")->text(), U("设置浏览器代理 127.0.0.1 端口 8888"));  // the address to set
  // The longer hint must still fit the label's width in its current font.
  EXPECT_LE(hint->fontMetrics().horizontalAdvance(hint->text()), hint->width());
  Click("按钮16");
  Click("按钮8");  // the panel's "X" ends the capture and shows the start form
  problem.clear();  // a later start whose setting takes shows the usual hint again
  Click("按钮1");
  window->Capture().WaitForStart();
  Settle();
  EXPECT_EQ(hint->text(), usual);
}

TEST_F(MainWindowTest, ClosingDuringACaptureAsksFirst) {
  Open();
  Show();
  window->close();  // no capture: nothing is asked
  EXPECT_TRUE(notifier.Messages().empty());
  window.reset();
  Open();
  Show();
  Click("按钮1");
  window->Capture().WaitForStart();
  Settle();
  Click("按钮16");
  // No comes first so the window is still open for the Yes round. Each queued answer is used by
  // the next close.
  for (MsgAnswer answer : {MsgAnswer::No, MsgAnswer::Yes}) {
    notifier.QueueAnswer(answer);
    window->close();
    Settle();
    const Message asked = notifier.Messages().back();
    EXPECT_EQ(asked.text, G("正在浏览下载，关闭后将停止下载。你真的要关闭吗?"));
    EXPECT_EQ(asked.buttons, MsgButtons::YesNo);
    // No keeps the window shown; Yes lets it close.
    EXPECT_EQ(window->isVisible(), answer == MsgAnswer::No);
    // After No the capture goes on with the proxy set; after Yes it is cleared.
    EXPECT_EQ(hook.calls.back(), answer == MsgAnswer::No ? "3:127.0.0.1:8888" : "1:");
  }
}

TEST_F(MainWindowTest, AStartWhoseProxyCannotListenDoesNotDock) {
  Open();
  Show();
  proxy.Close();
  proxy.next = shell::ListenStatus::BindFailed;
  Click("按钮1");
  window->Capture().WaitForStart();
  Settle();
  EXPECT_FALSE(window->Docked());
  EXPECT_TRUE(C("选择夹1")->isHidden());
  EXPECT_TRUE(C("按钮1")->isEnabled());
  // A failed bind must never reach the proxy-setting call.
  EXPECT_NE(hook.calls.back(), "3:127.0.0.1:8888");
  EXPECT_TRUE(notifier.Texts().back().find(G("不能绑定8888端口")) != std::string::npos);
}

TEST_F(MainWindowTest, MinimisingWithoutACaptureDoesNotDock) {
  Open();
  Show();
  // Without a running capture, minimising leaves the window undocked and the side bar hidden.
  window->showMinimized();
  Settle();
  EXPECT_FALSE(window->Docked());
  EXPECT_TRUE(C("外形框4")->isHidden());
}

TEST_F(MainWindowTest, ProxyCounterReachesTheLabelFromAnotherThread) {
  Open();
  auto hook_fn = window->CounterHook();
  // The hook runs on a worker thread. The label only changes after Settle, so the update reaches
  // it on the GUI thread.
  std::thread worker([&] { hook_fn(7); });
  worker.join();
  EXPECT_TRUE(C<QLabel>("标签10")->text().isEmpty());  // nothing touched from the worker
  Settle();
  EXPECT_EQ(C<QLabel>("标签10")->text(), "7");
  window.reset();
  // hook_fn outlives the window, and calling it after reset must not touch the destroyed label.
  hook_fn(8);  // a late report after the window is gone goes nowhere
}

TEST_F(MainWindowTest, FolderAndPreviewButtonsOpenTheirPlaces) {
  Open();
  const shell::SiteValues site = state.Site();
  ASSERT_FALSE(site.folder.empty());
  struct Case { const char* button; std::string folder; };
  // The save-directory button opens the save folder plus the host with backslashes on both sides;
  // the other two open the site folder.
  const Case folders[] = {
      {"按钮7", site.folder},
      {"按钮4", site.folder},
      {"按钮9", state.SaveFolder() + "\\" + site.host + "\\"},
  };
  for (const Case& c : folders) {
    spawned.clear();
    C<QPushButton>(c.button)->click();
    ASSERT_EQ(spawned.size(), 1u) << c.button;
    // Each folder is handed to xdg-open as the whole argument list, with the path in native form.
    EXPECT_EQ(spawned[0], (std::vector<std::string>{"xdg-open", fs::NativePath(c.folder)})) << c.button;
  }
  C<QLineEdit>("编辑框1")->setText(U("http://www.example.com/dir/x.html"));
  for (const char* button : {"按钮12", "按钮13", "按钮3"}) {
    launcher.opened.clear();
    C<QPushButton>(button)->click();
    ASSERT_EQ(launcher.opened.size(), 1u) << button;
    EXPECT_NE(launcher.opened[0].find("http://127.0.0.1:4416/dir/x.html"), std::string::npos) << launcher.opened[0];
  }
}

TEST_F(MainWindowTest, DownloadListOpensTheAddressAsSent) {
  Open();
  auto* list = C<QTreeWidget>("超级列表框2");
  // The item has a non-ASCII host, path and query, so the address as sent differs from how it is
  // displayed.
  list->addTopLevelItem(new QTreeWidgetItem({U("http://中文.测试/页.html?q=中"), U("1")}));
  launcher.opened.clear();
  emit list->itemActivated(list->topLevelItem(0), 0);
  ASSERT_EQ(launcher.opened.size(), 1u);
  // The host is opened in its xn-- form, and the path and query bytes are percent-encoded from
  // UTF-8.
  EXPECT_NE(launcher.opened[0].find("http://xn--fiq228c.xn--0zwm56d/%E9%A1%B5.html?q=%E4%B8%AD"), std::string::npos)
      << launcher.opened[0];
}

TEST_F(MainWindowTest, FolderButtonsStaySilentWithoutASite) {
  parts.spawn = [this](const std::vector<std::string>& argv) {
    spawned.push_back(argv);
    // The spawner reports failure for every call.
    return false;  // xdg-open missing
  };
  // The window is built without the creation steps, so neither folder button may spawn a process
  // or show a message.
  window = std::make_unique<MainWindow>(parts);  // no creation steps: no site yet
  for (const char* button : {"按钮7", "按钮4"}) C<QPushButton>(button)->click();
  EXPECT_TRUE(spawned.empty());
  EXPECT_TRUE(notifier.Messages().empty());
}

TEST_F(MainWindowTest, LinkedOnlineBrowseBoxesDecideWhatThePreviewFetches) {
  Open();
  auto* panel_box = C<QCheckBox>("选择框5");
  auto* side_box = C<QCheckBox>("选择框4");
  // The side panel's caption is whole, not cut at the panel's edge.
  EXPECT_LE(side_box->sizeHint().width(), side_box->width());
  struct Step { QCheckBox* clicked; bool want; };
  // Both boxes start checked, so the first click unchecks both. Each later click on either box
  // sets both boxes and state.online_browse to the same value.
  const Step steps[] = {{panel_box, false}, {side_box, true}, {side_box, false}, {panel_box, true}};
  for (const Step& s : steps) {
    s.clicked->click();
    EXPECT_EQ(panel_box->isChecked(), s.want);
    EXPECT_EQ(side_box->isChecked(), s.want);
    EXPECT_EQ(state.online_browse.load(), s.want);
  }
}

TEST_F(MainWindowTest, PagingNeverGoesBelowTheFirstPage) {
  Open();
  struct Step { const char* button; int page; };
  // Going back from page 0 stays at 0, and forward steps add one page each.
  const Step steps[] = {{"按钮14", 0}, {"按钮15", 1}, {"按钮15", 2}, {"按钮14", 1}, {"按钮14", 0}, {"按钮14", 0}};
  for (const Step& s : steps) {
    C<QPushButton>(s.button)->click();
    EXPECT_EQ(state.download_list_page, s.page) << s.button;
  }
  // Stepping forward from INT_MAX starts again at 0 instead of going negative.
  state.download_list_page = INT_MAX;
  C<QPushButton>("按钮15")->click();
  EXPECT_EQ(state.download_list_page, 0);  // an overflow starts again at the first page
}

TEST_F(MainWindowTest, OwnNameLabelExplainsTheFilter) {
  Open();
  // Clicking the label shows one message box with no icon and an empty caption.
  QTest::mouseClick(C("标签12"), Qt::LeftButton);
  ASSERT_EQ(notifier.Messages().size(), 1u);
  const Message m = notifier.Messages()[0];
  EXPECT_EQ(m.text, G("输入网址包含的字符,可以是文件扩展名(如: .JPG) 也可以是其它的(如:Proct)"));
  EXPECT_EQ(m.icon, MsgIcon::None);
  EXPECT_TRUE(m.caption.empty());
}

TEST_F(MainWindowTest, ClipboardAddressIsPickedUpOnlyBeforeACapture) {
  Open();
  Show();
  auto* box = C<QLineEdit>("编辑框1");
  QClipboard* clipboard = QGuiApplication::clipboard();
  struct Case { const char* clip; const char* want; };
  // A bare host is taken and so is an http address with a non-ASCII host, kept as written. The
  // local preview address and plain words are ignored. The order matters because each ignored case
  // expects the value left by the case before it.
  const Case cases[] = {
      {"www.example.org", "www.example.org"},
      {"http://127.0.0.1:4416/", "www.example.org"},
      {"some words", "www.example.org"},
      {"http://站点.cn/a", "http://站点.cn/a"},
  };
  for (const Case& c : cases) {
    clipboard->setText(U(c.clip));
    // Each click on the window at 5,5 makes it look at the clipboard again.
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(box->text(), U(c.want)) << c.clip;
  }
  // A capture panel on the screen: the clipboard is left alone.
  C("选择夹1")->show();
  clipboard->setText(U("www.other.com"));
  // Called directly while the capture panel is shown, it leaves the box as it was.
  window->PickUpClipboard();
  EXPECT_EQ(box->text(), U("http://站点.cn/a"));
}

TEST_F(MainWindowTest, ChatButtonTogglesThePanelAndStartHidesIt) {
  Open();
  Click("按钮11");
  Click("按钮19");
  QWidget* chat = C("选择夹2");
  EXPECT_FALSE(chat->isHidden());
  // The chat panel opens at 30,52, not at its created place of 79,380.
  EXPECT_EQ(chat->pos(), QPoint(30, 52));
  EXPECT_EQ(C<QPushButton>("按钮19")->text(), U("关闭互动"));
  Click("按钮1");
  window->Capture().WaitForStart();
  Settle();
  // A start hides the chat panel and puts the chat button's caption back.
  EXPECT_TRUE(chat->isHidden());
  EXPECT_EQ(C<QPushButton>("按钮19")->text(), U("互动"));
}

TEST_F(MainWindowTest, CheckTickWithNoRequestsRestoresTheWindowAndAsks) {
  Open();
  Show();
  Click("按钮1");
  window->Capture().WaitForStart();
  Settle();
  ASSERT_TRUE(window->Docked());
  auto* timer = window->findChild<QTimer*>(U("时钟2"));
  ASSERT_TRUE(timer->isActive());
  // The timeout signal is emitted directly so the check runs without waiting for the timer's
  // interval.
  QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
  Settle();
  // With no requests, one tick stops the timer, restores the window and drops top-most, then asks
  // a question.
  EXPECT_FALSE(timer->isActive());
  EXPECT_FALSE(window->Docked());
  EXPECT_FALSE(window->TopMost());
  ASSERT_FALSE(notifier.Messages().empty());
  EXPECT_EQ(notifier.Messages().back().icon, MsgIcon::Question);
}

TEST_F(MainWindowTest, WithoutOwnWindowPlacementTheSideBarBecomesAStrip) {
  // Without own window placement, docking uses a separate top-most strip instead of moving the
  // window.
  parts.can_place_window = false;
  Open();
  Show();
  Click("按钮1");
  window->Capture().WaitForStart();
  Settle();
  ASSERT_TRUE(window->Docked());
  QWidget* strip = window->DockStrip();
  ASSERT_NE(strip, nullptr);
  EXPECT_TRUE(strip->isVisible());
  EXPECT_TRUE(strip->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  // The side panel's buttons move into the strip while docked.
  EXPECT_NE(strip->findChild<QPushButton*>(U("按钮16")), nullptr);
  // The counter still reaches 标签10 while that label lives in the strip.
  window->CounterHook()(3);
  Settle();
  EXPECT_EQ(C<QLabel>("标签10")->text(), "3");
  C<QPushButton>("按钮16")->click();
  Settle();
  EXPECT_FALSE(strip->isVisible());
  EXPECT_TRUE(window->isVisible());
  // Restoring hides the strip and returns 外形框3 to 外形框4.
  EXPECT_EQ(C("外形框3")->parentWidget(), C("外形框4"));
}

TEST_F(MainWindowTest, CloseAndDestroyClearTheProxyAndRemoveTheEmulation) {
  Open();
  window->Shell().Enter();
  // With an empty donation page, closing asks nothing.
  window->Shell().donation_page = "";
  int left = 0;
  window->Shell().chat_leave = [&] { ++left; };
  hook.calls.clear();
  window->close();
  // Counts the proxy-clearing calls one close makes; destroying the window must repeat the same
  // number.
  const size_t one_clearing = hook.calls.size();
  ASSERT_GT(one_clearing, 0u);
  EXPECT_TRUE(notifier.Messages().empty());  // no donation page: no question
  EXPECT_EQ(left, 0);
  window.reset();
  EXPECT_EQ(hook.calls.size(), 2 * one_clearing);
  // Every recorded hook call here is a clearing, never a setting.
  for (const std::string& call : hook.calls) EXPECT_EQ(call, "1:");
  // The chat leave runs on destruction only, not on close.
  EXPECT_EQ(left, 1);
}

TEST_F(MainWindowTest, DonationQuestionOpensTheConfiguredPageOnYes) {
  parts.donation_page = "http://donate.example/";
  Open();
  // The queued Yes answers the donation question that close asks.
  notifier.QueueAnswer(MsgAnswer::Yes);
  window->close();
  ASSERT_EQ(notifier.Messages().size(), 1u);
  EXPECT_EQ(notifier.Messages()[0].caption, G("捐助"));
  EXPECT_EQ(notifier.Messages()[0].buttons, MsgButtons::YesNo);
  ASSERT_EQ(launcher.opened.size(), 1u);
  // A Yes opens the configured page once through the launcher.
  EXPECT_NE(launcher.opened[0].find("http://donate.example/"), std::string::npos);
}

}  // namespace
}  // namespace sg::ui::test
