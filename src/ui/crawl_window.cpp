#include "ui/crawl_window.h"

#include <QCheckBox>
#include <cstdlib>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "base/fs.h"
#include "base/text.h"
#include "shell/site_serving.h"
#include "store/site_index.h"
#include "ui/control_table.h"
#include "ui/crawl_session.h"
#include "ui/qt_text.h"
#include "ui/required_control.h"

namespace sg::ui {

namespace {

using K = ControlKind;

// The tab pages place their controls relative to the tab control (tab bar included).
const ControlSpec kCrawlControls[] = {
    {"线程标签", K::Label, "线程:", "", -1, {16, 18, 40, 22}},
    {"线程框", K::LineEdit, "10", "", -1, {56, 14, 52, 26}},
    {"层次标签", K::Label, "层次:", "", -1, {124, 18, 40, 22}},
    {"层次框", K::LineEdit, "2", "", -1, {164, 14, 52, 26}},
    {"关机选择框", K::CheckBox, "完成后关机", "", -1, {234, 15, 120, 24}},
    {"分析按钮", K::Button, "分析并下载", "", -1, {383, 8, 126, 38}},
    {"信息选择夹", K::Tabs, "下载信息|批量下载", "", -1, {12, 56, 501, 248}},
    // "下载信息": the six kind counters, the progress bar and its text.
    {"网页标签", K::Label, "网页", "信息选择夹", 0, {28, 52, 44, 22}},
    {"网页数", K::Label, "", "信息选择夹", 0, {74, 52, 86, 22}},
    {"JS标签", K::Label, "JS", "信息选择夹", 0, {182, 52, 44, 22}},
    {"JS数", K::Label, "", "信息选择夹", 0, {228, 52, 86, 22}},
    {"CSS标签", K::Label, "CSS", "信息选择夹", 0, {336, 52, 44, 22}},
    {"CSS数", K::Label, "", "信息选择夹", 0, {382, 52, 86, 22}},
    {"图片标签", K::Label, "图片", "信息选择夹", 0, {28, 88, 44, 22}},
    {"图片数", K::Label, "", "信息选择夹", 0, {74, 88, 86, 22}},
    {"动画标签", K::Label, "动画", "信息选择夹", 0, {182, 88, 44, 22}},
    {"动画数", K::Label, "", "信息选择夹", 0, {228, 88, 86, 22}},
    {"其它标签", K::Label, "其它", "信息选择夹", 0, {336, 88, 44, 22}},
    {"其它数", K::Label, "", "信息选择夹", 0, {382, 88, 86, 22}},
    {"进度条", K::ProgressBar, "", "信息选择夹", 0, {28, 140, 443, 24}},
    {"进度文本", K::Label, "", "信息选择夹", 0, {28, 176, 443, 24}},
    {"浏览器选择框", K::CheckBox, "用浏览器分析(脚本网站)", "信息选择夹", 0, {28, 208, 220, 24}},
    {"更新选择框", K::CheckBox, "更新已下载的网站", "信息选择夹", 0, {271, 208, 200, 24}, false},
    // "批量下载": the numbered series.
    {"地址标签", K::Label, "地址:", "信息选择夹", 1, {20, 50, 72, 22}},
    {"地址模板框", K::LineEdit, "", "信息选择夹", 1, {96, 46, 380, 26}},
    {"数字提示", K::Label, "{*}代表数字", "信息选择夹", 1, {96, 76, 200, 20}},
    {"开始标签", K::Label, "数字开始:", "信息选择夹", 1, {20, 110, 72, 22}},
    {"开始框", K::LineEdit, "", "信息选择夹", 1, {96, 106, 120, 26}},
    {"结束标签", K::Label, "数字结束:", "信息选择夹", 1, {262, 110, 72, 22}},
    {"结束框", K::LineEdit, "", "信息选择夹", 1, {338, 106, 138, 26}},
    {"不再分析选择框", K::CheckBox, "不再分析页面资源", "信息选择夹", 1, {96, 146, 200, 24}, true, true, true},
    {"添加按钮", K::Button, "添加", "信息选择夹", 1, {376, 180, 100, 34}},
    {"注意标签", K::Label, "注意:Flash网站与HTML5网站 不适合此功能。 此功能仅适用于需下载网页面太多时", "", -1,
     {16, 314, 493, 44}},
    {"完成时钟", K::Timer, "", "", -1, {}},
};

const char* kStartCaption = "分析并下载";
const char* kStopCaption = "停止分析";

}  // namespace

CrawlControls ResolveCrawlControls(const QWidget* w) {
  auto labels = [w](std::array<const char*, crawler::kKindCount> names) {
    std::array<QLabel*, crawler::kKindCount> found{};
    for (int k = 0; k < crawler::kKindCount; ++k) found[k] = Require<QLabel>(w, names[k]);
    return found;
  };
  return CrawlControls{
      .threads_label = Require<QLabel>(w, "线程标签"),
      .threads_box = Require<QLineEdit>(w, "线程框"),
      .depth_label = Require<QLabel>(w, "层次标签"),
      .depth_box = Require<QLineEdit>(w, "层次框"),
      .power_off_box = Require<QCheckBox>(w, "关机选择框"),
      .start_button = Require<QPushButton>(w, "分析按钮"),
      .tabs = Require<QTabWidget>(w, "信息选择夹"),
      .kind_captions = labels({"网页标签", "JS标签", "CSS标签", "图片标签", "动画标签", "其它标签"}),
      .kind_counts = labels({"网页数", "JS数", "CSS数", "图片数", "动画数", "其它数"}),
      .progress_bar = Require<QProgressBar>(w, "进度条"),
      .progress_text = Require<QLabel>(w, "进度文本"),
      .template_label = Require<QLabel>(w, "地址标签"),
      .template_box = Require<QLineEdit>(w, "地址模板框"),
      .number_hint = Require<QLabel>(w, "数字提示"),
      .first_label = Require<QLabel>(w, "开始标签"),
      .first_box = Require<QLineEdit>(w, "开始框"),
      .last_label = Require<QLabel>(w, "结束标签"),
      .last_box = Require<QLineEdit>(w, "结束框"),
      .no_further_scan_box = Require<QCheckBox>(w, "不再分析选择框"),
      .browser_box = Require<QCheckBox>(w, "浏览器选择框"),
      .update_box = Require<QCheckBox>(w, "更新选择框"),
      .add_button = Require<QPushButton>(w, "添加按钮"),
      .notice_label = Require<QLabel>(w, "注意标签"),
      .completion_timer = Require<QTimer>(w, "完成时钟"),
  };
}

bool FolderHoldsCopy(const std::string& site_folder) {
  if (site_folder.empty()) return false;
  std::string folder = site_folder;
  if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return fs::Exists(folder + SiteIndex::kFolderName + "\\" + SiteIndex::kFileName) || fs::Exists(folder + "url.txt");
}

ShownProgress ShownProgressOf(const crawler::ProgressSnapshot& values) {
  // The start address takes a save step like every other address, but the crawl does
  // not count it in its total; the figures shown count it, so that the addresses done
  // never pass the addresses queued.
  const std::uint64_t total = values.total + 1;
  return {std::min(values.position, total), total};
}

int BarValue(std::uint64_t value) {
  return static_cast<int>(std::min<std::uint64_t>(value, CrawlWindow::kBarLimit));
}

CrawlWindow::CrawlWindow(std::shared_ptr<CrawlSession> session, CrawlWindowParts parts, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint), session_(std::move(session)), parts_(std::move(parts)) {
  setObjectName("整站下载窗口");
  setWindowTitle(Lit("分析下载网站所有页面"));
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedSize(kWidth, kHeight);
  BuildControls(this, kCrawlControls);
  ui_ = ResolveCrawlControls(this);
  ui_.progress_text->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  ui_.completion_timer->setSingleShot(false);
  ui_.completion_timer->setInterval(crawler::CrawlJob::kTickMs);

  connect(ui_.start_button, &QPushButton::clicked, this, [this] { ToggleCrawl(); });
  connect(ui_.add_button, &QPushButton::clicked, this, [this] { AddBatch(); });
  connect(ui_.completion_timer, &QTimer::timeout, this, [this] { CompletionTick(); });

  session_->Attach(this);
  // A window opened while a crawl runs shows that crawl; it starts nothing of its own.
  ShowRunning(session_->Running());
  ShowProgress(session_->Job().Progress().Snapshot());
  ShowUpdateBox();
  ui_.completion_timer->start();
}

void CrawlWindow::ShowUpdateBox() {
  // The site folder follows the main window's address as each capture start prepares
  // it, so the box is looked at again on every tick of an idle window.
  if (session_->Running()) return;
  const bool copy = FolderHoldsCopy(parts_.site().site_folder);
  ui_.update_box->setVisible(copy);
  if (!copy) ui_.update_box->setChecked(false);
}

CrawlWindow::~CrawlWindow() { session_->Detach(this); }

bool CrawlWindow::ButtonReadsStop() const {
  return ui_.start_button->text() == Lit(kStopCaption);
}

void CrawlWindow::ToggleCrawl() {
  QPushButton* button = ui_.start_button;
  QLineEdit* threads = ui_.threads_box;
  QLineEdit* depth = ui_.depth_box;
  crawler::CrawlInputs inputs{parts_.read_address(), ToGbk(threads->text()), ToGbk(depth->text())};
  crawler::CrawlJob& job = session_->Job();
  const bool starting = !ButtonReadsStop();
  StoreContext site = parts_.site();
  if (starting && !job.Running() && site.site_folder.empty()) {
    // The site address has not been prepared yet: there is no folder to write into, and
    // an empty one would put the files at the top of the file system.
    parts_.notifier.Show(G("网站目录还没有准备好，请稍后再试。"));
    return;
  }
  if (starting && !job.Running()) {
    // "更新已下载的网站": every stored address is asked again with the validators the
    // copy's index keeps; unchanged files stay as they are.
    ShowUpdateBox();
    job.SetUpdate(!ui_.update_box->isHidden() && ui_.update_box->isChecked(), false);
    std::string error;
    if (!session_->FollowArchive(error)) {
      parts_.notifier.Show(G("无法写入存档：") + Utf8ToGbk(error), {}, MsgIcon::Error);
      return;
    }
    // Sites built by script: the pages are shown by a headless browser through a recording proxy.
    if (!session_->UseBrowser(ui_.browser_box->isChecked(), site,
                              std::atoi(inputs.threads.c_str()), error)) {
      parts_.notifier.Show(error);
      return;
    }
  }
  if (starting) {
    button->setEnabled(false);
    button->setText(Lit(kStopCaption));
    session_->SetOwner(this);
  }
  // A crawl started elsewhere (or already stopped) is taken as it stands: the button
  // then only brings this window back in line with it.
  if (starting != job.Running()) {
    // The crawl keeps its log in the site folder, as the command line's does; the
    // completion box points to it when addresses were not saved.
    if (starting) {
      std::string folder = site.site_folder;
      if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
      fs::MakeDirs(folder);  // a failure here is the log's to report
      job.SetLogFile(folder + crawler::CrawlJob::kLogFileName);
    }
    job.ToggleCrawl(inputs, site);
  }
  if (!job.Running()) session_->EndBrowser();
  // The boxes show what the crawl made of them: a bad thread count reads "20", a depth
  // that is not positive is emptied, and the address has its slashes mended.
  threads->setText(FromGbk(inputs.threads));
  depth->setText(FromGbk(inputs.depth));
  if (starting && job.Running()) parts_.write_address(inputs.address);
  button->setEnabled(true);
  session_->RunningChanged();
}

void CrawlWindow::CompletionTick() {
  // Only the window that started the crawl runs its test, so another open window never
  // completes (or reports) a crawl it did not start.
  if (!ButtonReadsStop() || session_->Owner() != this) {
    if (!ButtonReadsStop()) ShowUpdateBox();
    return;
  }
  crawler::CrawlJob& job = session_->Job();
  job.SetPowerOffWhenDone(ui_.power_off_box->isChecked());
  const crawler::TickResult tick = job.CompletionTick();
  // A crawl that stopped itself on failed writes has shown its reason already.
  if (tick != crawler::TickResult::Completed && tick != crawler::TickResult::Stopped) return;
  session_->EndBrowser();
  // The copy serves itself, as a crawl from the command line leaves it.
  if (tick == crawler::TickResult::Completed) PlaceCopyServer();
  // The timer keeps running: a later crawl from this window completes the same way.
  session_->RunningChanged();
}

void CrawlWindow::PlaceCopyServer() {
  const StoreContext site = parts_.site();
  if (site.site_folder.empty()) return;
  const bool https = ToLowerAscii(parts_.read_address()).starts_with("https://");
  shell::PlaceServingFilesShown(site.site_folder, site.site_host, https, parts_.notifier);
}

bool CrawlWindow::CloseQuery() {
  SetTopMost(false);
  if (!ButtonReadsStop()) return true;
  MsgAnswer answer = parts_.notifier.Show(G("正在分析网站，关闭后将停止。你真的要关闭吗?"), {}, MsgIcon::Question,
                                          MsgButtons::YesNo);
  if (answer == MsgAnswer::Yes) {
    ToggleCrawl();
    return true;
  }
  SetTopMost(true);
  return false;
}

void CrawlWindow::AddBatch() {
  crawler::BatchInputs inputs;
  inputs.address_template = ToGbk(ui_.template_box->text());
  inputs.start = ToGbk(ui_.first_box->text());
  inputs.end = ToGbk(ui_.last_box->text());
  inputs.no_further_scan = ui_.no_further_scan_box->isChecked();
  session_->Job().AddBatchAddresses(inputs);
  ui_.template_box->setText(FromGbk(inputs.address_template));
}

void CrawlWindow::ShowProgress(const crawler::ProgressSnapshot& values) {
  for (int k = 0; k < crawler::kKindCount; ++k) {
    // Count labels stay empty until something of their kind is queued.
    QString text = values.kinds[k] ? QString::number(values.kinds[k]) : QString();
    ui_.kind_counts[k]->setText(text);
  }
  const ShownProgress shown = ShownProgressOf(values);
  // The bar holds its numbers in 0..32767; the text below it shows the true figures.
  const int maximum = BarValue(shown.total);
  ui_.progress_bar->setRange(0, std::max(maximum, 1));  // 0..0 would show the busy animation
  ui_.progress_bar->setValue(std::min(BarValue(shown.done), maximum));
  // Counters at zero: no crawl yet, or a new one just begun.
  if (values.total || values.position) ui_.progress_text->setText(QString("%1/%2").arg(shown.done).arg(shown.total));
  else ui_.progress_text->clear();
}

void CrawlWindow::ShowRunning(bool running) {
  ui_.start_button->setText(Lit(running ? kStopCaption : kStartCaption));
}

bool CrawlWindow::TopMost() const {
  if (QWindow* w = windowHandle()) return w->flags().testFlag(Qt::WindowStaysOnTopHint);
  return windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

void CrawlWindow::SetTopMost(bool on) {
  // On the platform window the attribute changes in place; the widget flag would hide
  // and re-create the window.
  if (QWindow* w = windowHandle()) w->setFlag(Qt::WindowStaysOnTopHint, on);
  else setWindowFlag(Qt::WindowStaysOnTopHint, on);
}

void CrawlWindow::closeEvent(QCloseEvent* event) {
  if (CloseQuery()) event->accept();
  else event->ignore();
}

}  // namespace sg::ui
