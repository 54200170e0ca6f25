// The crawl window over a real crawl of a small loopback site, opened from the main
// window's two buttons. The completion timer is driven by hand (the rule counts ticks,
// not time); boxes are answered by the fixture's scripted notifier.
#include "ui/crawl_window.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "base/text.h"
#include "site_server.h"
#include "ui/crawl_session.h"
#include "ui/crawl_summary.h"
#include "ui/qt_text.h"
#include "window_fixture.h"

namespace sg::ui::test {
namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

class CountingPower : public sysint::PowerControl {
 public:
  bool PowerOff() override {
    ++calls;
    return true;
  }
  std::atomic<int> calls{0};
};

// Two pages, a style sheet, a script and an image.
std::map<std::string, sg::test::SiteResponse> SmallSite() {
  return {
      {"/", {200, "<html><a href=\"/a.html\">a</a><img src=\"/logo.png\"><script src=\"/app.js\"></script>"
                  "<link rel=\"stylesheet\" href=\"/site.css\"></html>"}},
      {"/a.html", {200, "<html><a href=\"/\">home</a></html>"}},
      {"/logo.png", {200, "PNG", "image/png"}},
      {"/app.js", {200, "var a;", "application/javascript"}},
      {"/site.css", {200, "body{}", "text/css"}},
      {"/news/1.html", {200, "<html>1</html>"}},
      {"/news/2.html", {200, "<html>2</html>"}},
      {"/news/3.html", {200, "<html>3</html>"}},
  };
}

class CrawlWindowTest : public WindowFixture {
 protected:
  CrawlWindowTest() { parts.power_off = &power; }

  void SetUp() override {
    Open();
    window->Crawl().SetDelayMs(0);
    std::string folder = box / "site";
    state.SetSite({server.Host(), "127.0.0.1", folder});
    C<QLineEdit>("编辑框1")->setText(QString::fromStdString(server.Url("/")));
  }

  // Opens a window with the main window's "下载整站" (non-modal) button.
  CrawlWindow* OpenNonModal() {
    int before = static_cast<int>(window->Crawl().Windows().size());
    Click("按钮18");
    auto windows = window->Crawl().Windows();
    EXPECT_EQ(static_cast<int>(windows.size()), before + 1);
    CrawlWindow* w = windows.back();
    // The timer is driven by the test.
    w->CompletionTimer()->stop();
    return w;
  }
  static void Press(CrawlWindow* w, const char* button) {
    QTest::mouseClick(Named<QPushButton>(w, button), Qt::LeftButton);
    Settle();
  }
  static QString Caption(CrawlWindow* w) { return Named<QPushButton>(w, "分析按钮")->text(); }
  // Ticks until the crawl completes; false when it does not within the time limit. The
  // progress shown on the way never has more done than queued.
  static bool TickUntilDone(CrawlWindow* w) {
    for (int i = 0; i < 3000 && Named<QPushButton>(w, "分析按钮")->text() == U("停止分析"); ++i) {
      w->CompletionTick();
      QTest::qWait(20);
      if (!DoneWithinTotal(w)) return false;
    }
    return Caption(w) == U("分析并下载");
  }
  // The progress text as its two figures (done, total); both 0 while it is empty.
  static std::pair<long long, long long> Figures(CrawlWindow* w) {
    const QStringList parts = Named<QLabel>(w, "进度文本")->text().split('/');
    if (parts.size() != 2) return {0, 0};
    return {parts[0].toLongLong(), parts[1].toLongLong()};
  }
  static bool DoneWithinTotal(CrawlWindow* w) {
    auto [done, total] = Figures(w);
    if (done <= total) return true;
    ADD_FAILURE() << "more done than queued: " << Named<QLabel>(w, "进度文本")->text().toStdString();
    return false;
  }
  int Count(const std::string& text) {
    int n = 0;
    for (const std::string& t : notifier.Texts()) n += t == G(text);
    return n;
  }

  sg::test::SiteServer server{SmallSite()};
  CountingPower power;
};

struct ControlCase {
  const char* name;
  const char* kind;
  const char* text;
  int page;  // tab page, -1 outside the tabs
  bool checked = false;
};

const ControlCase kControls[] = {
    {"分析按钮", "QPushButton", "分析并下载", -1},
    {"线程标签", "QLabel", "线程:", -1},
    {"线程框", "QLineEdit", "10", -1},
    {"层次标签", "QLabel", "层次:", -1},
    {"层次框", "QLineEdit", "2", -1},
    {"关机选择框", "QCheckBox", "完成后关机", -1},
    {"注意标签", "QLabel", "注意:Flash网站与HTML5网站 不适合此功能。 此功能仅适用于需下载网页面太多时", -1},
    {"网页标签", "QLabel", "网页", 0},   {"网页数", "QLabel", "", 0},
    {"JS标签", "QLabel", "JS", 0},       {"JS数", "QLabel", "", 0},
    {"CSS标签", "QLabel", "CSS", 0},     {"CSS数", "QLabel", "", 0},
    {"图片标签", "QLabel", "图片", 0},   {"图片数", "QLabel", "", 0},
    {"动画标签", "QLabel", "动画", 0},   {"动画数", "QLabel", "", 0},
    {"其它标签", "QLabel", "其它", 0},   {"其它数", "QLabel", "", 0},
    {"进度条", "QProgressBar", nullptr, 0}, {"进度文本", "QLabel", "", 0},
    {"浏览器选择框", "QCheckBox", "用浏览器分析(脚本网站)", 0},
    {"更新选择框", "QCheckBox", "更新已下载的网站", 0},
    {"地址标签", "QLabel", "地址:", 1},  {"地址模板框", "QLineEdit", "", 1},
    {"数字提示", "QLabel", "{*}代表数字", 1},
    {"开始标签", "QLabel", "数字开始:", 1}, {"开始框", "QLineEdit", "", 1},
    {"结束标签", "QLabel", "数字结束:", 1}, {"结束框", "QLineEdit", "", 1},
    {"不再分析选择框", "QCheckBox", "不再分析页面资源", 1, true},
    {"添加按钮", "QPushButton", "添加", 1},
};

QString TextOf(QWidget* w) {
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  return {};
}

TEST_F(CrawlWindowTest, ControlsAndDefaults) {
  CrawlWindow* w = OpenNonModal();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  EXPECT_EQ(w->windowTitle(), U("分析下载网站所有页面"));
  EXPECT_EQ(w->size(), QSize(525, 368));
  auto* tabs = Named<QTabWidget>(w, "信息选择夹");
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(0), U("下载信息"));
  EXPECT_EQ(tabs->tabText(1), U("批量下载"));
  const QRect client = w->rect();
  for (const ControlCase& c : kControls) {
    SCOPED_TRACE(c.name);
    QWidget* control = Named(w, c.name);
    ASSERT_NE(control, nullptr);
    EXPECT_STREQ(control->metaObject()->className(), c.kind);
    if (c.text) {
      EXPECT_EQ(TextOf(control), U(c.text));
    }
    if (auto* box = qobject_cast<QCheckBox*>(control)) {
      EXPECT_EQ(box->isChecked(), c.checked);
    }
    if (c.page >= 0) {
      EXPECT_EQ(control->parentWidget(), tabs->widget(c.page));
    }
    // Every control lies inside the window: nothing is cut off at the edges.
    QRect at(control->mapTo(w, QPoint(0, 0)), control->size());
    EXPECT_TRUE(client.contains(at)) << at.x() << "," << at.y() << " " << at.width() << "x" << at.height();
  }
  auto* timer = w->findChild<QTimer*>("完成时钟");
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->interval(), 2000);
  EXPECT_TRUE(w->TopMost());
}

TEST_F(CrawlWindowTest, ProgressBarHoldsAt32767WhileTheTextShowsTheTrueFigures) {
  CrawlWindow* w = OpenNonModal();
  crawler::ProgressSnapshot values;
  values.total = 5000000000ULL;  // beyond 32 bits
  values.position = 40000;
  values.kinds[static_cast<int>(crawler::Kind::Image)] = 40000;
  w->ShowProgress(values);
  auto* bar = Named<QProgressBar>(w, "进度条");
  EXPECT_EQ(bar->maximum(), 32767);
  EXPECT_EQ(bar->value(), 32767);
  // The start address is one of the addresses to do, though the crawl does not count it.
  EXPECT_EQ(Named<QLabel>(w, "进度文本")->text(), U("40000/5000000001"));
  EXPECT_EQ(Named<QLabel>(w, "图片数")->text(), U("40000"));
  EXPECT_EQ(Named<QLabel>(w, "网页数")->text(), U(""));
}

// A whole crawl from the window, with and without "完成后关机".
TEST_F(CrawlWindowTest, CrawlRunsToCompletionFromTheWindow) {
  for (bool power_off : {false, true}) {
    SCOPED_TRACE(power_off ? "power off" : "message");
    std::filesystem::remove_all(box / "site");
    CrawlWindow* w = OpenNonModal();
    Named<QCheckBox>(w, "关机选择框")->setChecked(power_off);
    // Backslashes and doubled slashes of the address box are mended and written back.
    C<QLineEdit>("编辑框1")->setText(QString::fromStdString("http:\\\\" + server.Host() + "\\\\"));
    Press(w, "分析按钮");
    EXPECT_EQ(Caption(w), U("停止分析"));
    EXPECT_EQ(C<QLineEdit>("编辑框1")->text(), QString::fromStdString(server.Url("/")));
    ASSERT_TRUE(TickUntilDone(w));
    Settle();
    EXPECT_FALSE(window->Crawl().Running());
    // The counters came through the queued calls: 2 pages, one each of JS, CSS and image.
    EXPECT_EQ(Named<QLabel>(w, "网页数")->text(), U("1"));  // the start page is not counted
    EXPECT_EQ(Named<QLabel>(w, "JS数")->text(), U("1"));
    EXPECT_EQ(Named<QLabel>(w, "CSS数")->text(), U("1"));
    EXPECT_EQ(Named<QLabel>(w, "图片数")->text(), U("1"));
    EXPECT_EQ(Named<QLabel>(w, "进度文本")->text(), U("5/5"));
    EXPECT_TRUE(std::filesystem::exists(box / "site/a.html"));
    EXPECT_TRUE(std::filesystem::exists(box / "site/logo.png"));
    // The copy serves itself: its host in url.txt and the program beside it.
    EXPECT_EQ(fs::ReadWhole(box / "site/url.txt"), server.Host());
    EXPECT_TRUE(std::filesystem::exists(box / "site/sitepreview"));
    EXPECT_EQ(power.calls.load(), power_off ? 1 : 0);
    EXPECT_EQ(Count("下载完成！"), 1);  // the message run only
    w->close();
    Settle();
    power.calls = 0;
  }
}

TEST_F(CrawlWindowTest, CompletionNamesTheAddressesThatWereNotSavedAndTheLog) {
  sg::test::SiteServer broken({{"/", {200, "<html><a href=\"/a.html\">a</a><a href=\"/gone.html\">x</a></html>"}},
                               {"/a.html", {200, "<html>a</html>"}}});
  C<QLineEdit>("编辑框1")->setText(QString::fromStdString(broken.Url("/")));
  CrawlWindow* w = OpenNonModal();
  Press(w, "分析按钮");
  ASSERT_TRUE(TickUntilDone(w));
  Settle();
  const auto messages = notifier.Messages();
  ASSERT_FALSE(messages.empty());
  const std::string text = messages.back().text;
  EXPECT_EQ(Count("下载完成！"), 0);
  EXPECT_NE(text.find(G("有1个地址没有下载：") + G("服务器返回错误") + " 1"), std::string::npos) << GbkToUtf8(text);
  EXPECT_NE(text.find(broken.Url("/gone.html") + "  HTTP 404"), std::string::npos) << GbkToUtf8(text);
  EXPECT_NE(text.find("site/sitegrab-log.txt"), std::string::npos) << GbkToUtf8(text);
  EXPECT_TRUE(std::filesystem::exists(box / "site/sitegrab-log.txt"));
  w->close();
  Settle();
}

// "更新已下载的网站" is offered once the site folder holds a copy; ticked, the crawl asks
// every stored address again and replaces what changed (a plain crawl keeps it), and
// the completion box counts what the update found. The crawl writes the archive the
// settings name.
TEST_F(CrawlWindowTest, TheUpdateBoxAppearsOverACopyAndUpdatesIt) {
  std::filesystem::remove_all(box / "site");
  CrawlWindow* w = OpenNonModal();
  auto* update = Named<QCheckBox>(w, "更新选择框");
  EXPECT_TRUE(update->isHidden());  // nothing copied yet
  Press(w, "分析按钮");
  ASSERT_TRUE(TickUntilDone(w));
  Settle();
  w->CompletionTick();  // an idle window looks at the folder again
  EXPECT_FALSE(update->isHidden());
  EXPECT_FALSE(update->isChecked());

  server.Set("/a.html", sg::test::SiteResponse{200, "<html>a, changed</html>"});
  for (bool ticked : {false, true}) {
    SCOPED_TRACE(ticked ? "update" : "plain crawl");
    const std::string warc = box / (ticked ? "update.warc" : "plain.warc");
    ASSERT_TRUE(services.settings.WriteWarcFile(warc));
    update->setChecked(ticked);
    Press(w, "分析按钮");
    ASSERT_TRUE(TickUntilDone(w));
    Settle();
    EXPECT_EQ(fs::ReadWhole(box / "site/a.html").value_or(""),
              ticked ? "<html>a, changed</html>" : "<html><a href=\"/\">home</a></html>");
    const std::string text = notifier.Messages().back().text;
    if (ticked) {
      EXPECT_NE(text.find(G("更新：未变 4，已变 1，新增 0，已删除 0，失败 0")), std::string::npos) << GbkToUtf8(text);
    } else {
      EXPECT_EQ(text, G("下载完成！"));
    }
    const std::string archive = fs::ReadWhole(warc).value_or("");
    EXPECT_EQ(archive.rfind("WARC/1.1\r\n", 0), 0u);
    EXPECT_NE(archive.find("WARC-Target-URI: " + server.Url("/a.html")), std::string::npos);
  }
  w->close();
  Settle();
}

TEST(CrawlSummaryTest, CountsByCauseAndNamesTheFirstFailures) {
  crawler::CrawlReport report;
  EXPECT_EQ(CompletionText(report, "x"), G("下载完成！"));
  for (int i = 0; i < 11; ++i)
    report.Record({crawler::AddressOutcome::Kind::Failed, "http://h/" + std::to_string(i), 404, 0, "",
                   crawler::Cause::Http, "HTTP 404"});
  report.Record({crawler::AddressOutcome::Kind::Failed, "http://nowhere/", 0, 0, "", crawler::Cause::Dns,
                 "name not found"});
  report.Record({crawler::AddressOutcome::Kind::Saved, "http://h/ok", 200, 3, "ok", {}, {}});
  const std::string text = CompletionText(report, "");
  EXPECT_EQ(text.rfind(G("下载结束，有12个地址没有下载：服务器返回错误 11，域名无法解析 1\r\n"), 0), 0u)
      << GbkToUtf8(text);
  EXPECT_NE(text.find("http://h/9  HTTP 404"), std::string::npos);
  EXPECT_EQ(text.find("http://h/10 "), std::string::npos);  // past the first ten: in the count below
  EXPECT_NE(text.find(G("……还有2个")), std::string::npos);
  EXPECT_EQ(text.find(G("详细记录")), std::string::npos);  // no log kept
}

// Notes the window's button caption at the moment each box is shown.
class CaptionAtShow : public Notifier {
 public:
  using Notifier::Show;
  MsgAnswer Show(const Message& m) override {
    shown.emplace_back(m.text, window ? Named<QPushButton>(window, "分析按钮")->text() : QString());
    return MsgAnswer::Ok;
  }
  CrawlWindow* window = nullptr;
  std::vector<std::pair<std::string, QString>> shown;
};

TEST_F(CrawlWindowTest, CompletionBoxAppearsOverAWindowThatReadsStartAgain) {
  CaptionAtShow boxes;
  auto session = std::make_shared<CrawlSession>(boxes, nullptr);
  session->SetDelayMs(0);
  std::string address = server.Url("/");
  CrawlWindowParts crawl_parts{[&] { return address; }, [&](const std::string& a) { address = a; },
                               [&] { return state.MakeStoreContext(); }, boxes};
  auto w = std::make_unique<CrawlWindow>(session, std::move(crawl_parts));
  boxes.window = w.get();
  w->CompletionTimer()->stop();
  Press(w.get(), "分析按钮");
  ASSERT_TRUE(TickUntilDone(w.get()));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].first, G("下载完成！"));
  EXPECT_EQ(boxes.shown[0].second, U("分析并下载"));
}

TEST_F(CrawlWindowTest, BoxesAreRewrittenWhenTheButtonIsPressed) {
  struct Case {
    const char* threads;
    const char* depth;
    const char* threads_after;
    const char* depth_after;
  };
  const Case cases[] = {{"0", "-1", "20", ""}, {"", "0", "20", ""}, {"abc", "x", "20", ""}, {"3", "5", "3", "5"}};
  CrawlWindow* w = OpenNonModal();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.threads) + " " + c.depth);
    Named<QLineEdit>(w, "线程框")->setText(c.threads);
    Named<QLineEdit>(w, "层次框")->setText(c.depth);
    Press(w, "分析按钮");
    EXPECT_EQ(Named<QLineEdit>(w, "线程框")->text(), U(c.threads_after));
    EXPECT_EQ(Named<QLineEdit>(w, "层次框")->text(), U(c.depth_after));
    EXPECT_EQ(static_cast<int>(window->Crawl().Job().WorkerCount()), 2 * std::stoi(c.threads_after));
    Press(w, "分析按钮");  // stop
    EXPECT_EQ(Caption(w), U("分析并下载"));
    EXPECT_FALSE(window->Crawl().Running());
  }
}

TEST_F(CrawlWindowTest, NoCrawlBeforeTheSiteFolderIsPrepared) {
  state.SetSite({});
  CrawlWindow* w = OpenNonModal();
  Press(w, "分析按钮");
  EXPECT_EQ(notifier.Texts().back(), G("网站目录还没有准备好，请稍后再试。"));
  EXPECT_EQ(Caption(w), U("分析并下载"));
  EXPECT_FALSE(window->Crawl().Running());
  EXPECT_EQ(window->Crawl().Job().WorkerCount(), 0u);
}

// The box "用浏览器分析(脚本网站)" ticked on a machine without a usable browser: the user
// is told why, and nothing starts.
TEST_F(CrawlWindowTest, TheBrowserBoxWithoutABrowserSaysWhyAndStartsNothing) {
  const char* path = std::getenv("PATH");
  const std::string saved = path ? path : "";
  struct Case {
    const char* chromium;  // the program called chromium on PATH; null: none
    const char* message;   // the message, or its start
  } cases[] = {
      {nullptr,
       "没有找到浏览器 chromium，不能用浏览器分析网站。\n"
       "请先安装 chromium（Debian 软件包 chromium），或者取消“用浏览器分析(脚本网站)”再开始。"},
      {"#!/bin/sh\nexit 1\n", "浏览器没有启动："},
  };
  CrawlWindow* w = OpenNonModal();
  Named<QCheckBox>(w, "浏览器选择框")->setChecked(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string bin = box / (c.chromium ? "bin-exits" : "bin-empty");
    ASSERT_TRUE(fs::MakeDirs(bin));
    if (c.chromium) {
      ASSERT_TRUE(fs::WriteWhole(bin + "/chromium", c.chromium));
      ::chmod((bin + "/chromium").c_str(), 0755);
    }
    ::setenv("PATH", bin.c_str(), 1);
    Press(w, "分析按钮");
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_FALSE(notifier.Texts().empty());
    EXPECT_EQ(notifier.Texts().back().rfind(G(c.message), 0), 0u) << notifier.Texts().back();
    EXPECT_EQ(Caption(w), U("分析并下载"));
    EXPECT_FALSE(window->Crawl().Running());
    EXPECT_EQ(window->Crawl().Job().WorkerCount(), 0u);
  }
}

TEST_F(CrawlWindowTest, CloseQueryDuringACrawl) {
  for (MsgAnswer answer : {MsgAnswer::No, MsgAnswer::Yes}) {
    CrawlWindow* w = OpenNonModal();
    QPointer<CrawlWindow> alive(w);
    Press(w, "分析按钮");
    ASSERT_TRUE(window->Crawl().Running());
    notifier.QueueAnswer(answer);
    w->close();
    Settle();
    std::vector<Message> shown = notifier.Messages();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().text, G("正在分析网站，关闭后将停止。你真的要关闭吗?"));
    EXPECT_EQ(shown.back().buttons, MsgButtons::YesNo);
    if (answer == MsgAnswer::No) {
      ASSERT_TRUE(alive);
      EXPECT_TRUE(w->isVisible());
      EXPECT_TRUE(w->TopMost());
      EXPECT_TRUE(window->Crawl().Running());
      EXPECT_EQ(Caption(w), U("停止分析"));
      Press(w, "分析按钮");
      w->close();
      Settle();
    } else {
      EXPECT_FALSE(alive);
      EXPECT_FALSE(window->Crawl().Running());
    }
  }
  // No crawl: the window closes without asking.
  std::size_t before = notifier.Messages().size();
  QPointer<CrawlWindow> idle(OpenNonModal());
  idle->close();
  Settle();
  EXPECT_FALSE(idle);
  EXPECT_EQ(notifier.Messages().size(), before);
}

// The batch tab's series run from the start number to the end number, both included,
// whether they are added before the crawl starts or while it runs.
TEST_F(CrawlWindowTest, BatchRangesQueueEveryNumberFromStartToEnd) {
  struct Range {
    const char* start;
    const char* end;
    bool before_the_start;  // added while no crawl runs
    std::vector<int> queued;  // empty: refused
  };
  const Range rows[] = {
      {"1", "3", true, {1, 2, 3}},
      {"1", "3", false, {1, 2, 3}},
      {"2", "2", true, {2}},
      {"5", "5", false, {5}},
      {"3", "1", true, {}},
      {"", "", true, {}},
  };
  const std::string tmpl = server.Host() + "/news/{*}.html";
  for (const Range& r : rows) {
    SCOPED_TRACE(std::string(r.start) + ".." + r.end + (r.before_the_start ? " before the start" : " while running"));
    std::filesystem::remove_all(box / "site");
    CrawlWindow* w = OpenNonModal();
    Named<QTabWidget>(w, "信息选择夹")->setCurrentIndex(1);
    Named<QLineEdit>(w, "地址模板框")->setText(QString::fromStdString(tmpl));
    Named<QLineEdit>(w, "开始框")->setText(r.start);
    Named<QLineEdit>(w, "结束框")->setText(r.end);
    std::map<int, int> asked;
    for (int n = 0; n <= 6; ++n) asked[n] = server.CountRequests("/news/" + std::to_string(n) + ".html");
    if (!r.before_the_start) Press(w, "分析按钮");
    Press(w, "添加按钮");
    if (r.queued.empty()) {
      EXPECT_EQ(notifier.Texts().back(), G("开始或结束 输入不正确"));
      EXPECT_EQ(window->Crawl().Job().Pages().Size(), 0u);
      w->close();
      Settle();
      continue;
    }
    EXPECT_EQ(notifier.Texts().back(), G("执行完毕"));
    EXPECT_EQ(Named<QLineEdit>(w, "地址模板框")->text(), QString::fromStdString("http://" + tmpl));
    if (r.before_the_start) Press(w, "分析按钮");
    ASSERT_TRUE(TickUntilDone(w));
    Settle();
    for (int n = 0; n <= 6; ++n) {
      const bool in_series = std::find(r.queued.begin(), r.queued.end(), n) != r.queued.end();
      EXPECT_EQ(server.CountRequests("/news/" + std::to_string(n) + ".html") - asked[n], in_series ? 1 : 0) << n;
    }
    // The small site's five addresses and the series, all done.
    const long long want = 5 + static_cast<long long>(r.queued.size());
    EXPECT_EQ(Figures(w), std::make_pair(want, want));
    for (int n : r.queued) {
      const bool served = n <= 3;  // the small site has news pages 1 to 3
      EXPECT_EQ(std::filesystem::exists(box / ("site/news/" + std::to_string(n) + ".html")), served) << n;
    }
    w->close();
    Settle();
  }
}

// A second crawl from the same window, on the window's own timer: it completes, powers
// off again, and its figures start from zero.
TEST_F(CrawlWindowTest, SecondCrawlCompletesOnTheTimerPowersOffAndCountsFromZero) {
  Click("按钮18");
  CrawlWindow* w = window->Crawl().Windows().back();
  ASSERT_TRUE(w->CompletionTimer()->isActive());
  Named<QCheckBox>(w, "关机选择框")->setChecked(true);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove_all(box / "site");
    Press(w, "分析按钮");
    ASSERT_EQ(Caption(w), U("停止分析"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !DoneWithinTotal(w) || Caption(w) == U("分析并下载"); },
        60000));
    Settle();
    EXPECT_EQ(power.calls.load(), round);
    EXPECT_TRUE(w->CompletionTimer()->isActive());
    EXPECT_EQ(Named<QLabel>(w, "进度文本")->text(), U("5/5"));
    EXPECT_EQ(Named<QLabel>(w, "网页数")->text(), U("1"));
    EXPECT_TRUE(std::filesystem::exists(box / "site/a.html"));
  }
  EXPECT_EQ(Count("下载完成！"), 0);
  w->close();
  Settle();
}

TEST_F(CrawlWindowTest, SecondWindowShowsTheRunningCrawlAndReplacesNothing) {
  CrawlWindow* first = OpenNonModal();
  Named<QLineEdit>(first, "线程框")->setText("2");
  Press(first, "分析按钮");
  crawler::CrawlJob* job = &window->Crawl().Job();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Named<QLabel>(first, "进度文本")->text().isEmpty(); }, 30000));

  CrawlWindow* second = OpenNonModal();
  EXPECT_EQ(&window->Crawl().Job(), job);
  EXPECT_EQ(job->WorkerCount(), 4u);
  EXPECT_EQ(Caption(second), U("停止分析"));
  EXPECT_FALSE(Named<QLabel>(second, "进度文本")->text().isEmpty());
  // Its timer does not run the completion test of a crawl it did not start.
  for (int i = 0; i < 5; ++i) second->CompletionTick();
  EXPECT_TRUE(job->Running());
  ASSERT_TRUE(TickUntilDone(first));
  EXPECT_EQ(Caption(second), U("分析并下载"));
  second->close();
  first->close();
  Settle();
}

TEST_F(CrawlWindowTest, ModalOpeningTakesTheMainWindowOffTopUntilClosed) {
  Show();
  window->SetTopMost(true);
  Click("按钮6");
  auto windows = window->Crawl().Windows();
  ASSERT_EQ(windows.size(), 1u);
  QPointer<CrawlWindow> w(windows.front());
  EXPECT_EQ(w->windowModality(), Qt::ApplicationModal);
  EXPECT_FALSE(window->TopMost());
  w->close();
  Settle();
  EXPECT_FALSE(w);
  EXPECT_TRUE(window->TopMost());
}

}  // namespace
}  // namespace sg::ui::test
