// The crawl window "分析下载网站所有页面": the start/stop button with the thread and
// depth boxes, the power-off box, the "下载信息" tab with the six kind counters and the
// progress, the "批量下载" tab, and the completion timer. It is made afresh each time it
// is opened and drives the program's one crawl (CrawlSession).
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "crawler/crawl_progress.h"
#include "store/store_context.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;

namespace sg::ui {

class CrawlSession;

// The crawl window's controls, found once when the window is made; the comment after
// each member is its object name.
struct CrawlControls {
  QLabel* threads_label;          // 线程标签
  QLineEdit* threads_box;         // 线程框
  QLabel* depth_label;            // 层次标签
  QLineEdit* depth_box;           // 层次框
  QCheckBox* power_off_box;       // 关机选择框
  QPushButton* start_button;      // 分析按钮: "分析并下载" / "停止分析"
  QTabWidget* tabs;               // 信息选择夹
  // "下载信息", in the order of crawler::Kind: 网页, JS, CSS, 图片, 动画, 其它.
  std::array<QLabel*, crawler::kKindCount> kind_captions;  // 网页标签 ... 其它标签
  std::array<QLabel*, crawler::kKindCount> kind_counts;    // 网页数 ... 其它数
  QProgressBar* progress_bar;     // 进度条
  QLabel* progress_text;          // 进度文本
  // "批量下载".
  QLabel* template_label;         // 地址标签
  QLineEdit* template_box;        // 地址模板框
  QLabel* number_hint;            // 数字提示
  QLabel* first_label;            // 开始标签
  QLineEdit* first_box;           // 开始框
  QLabel* last_label;             // 结束标签
  QLineEdit* last_box;            // 结束框
  QCheckBox* no_further_scan_box; // 不再分析选择框
  QCheckBox* browser_box;         // 浏览器选择框
  QCheckBox* update_box;          // 更新选择框: shown only when the site folder holds a copy
  QPushButton* add_button;        // 添加按钮
  QLabel* notice_label;           // 注意标签
  QTimer* completion_timer;       // 完成时钟
};

// Finds every control of the crawl window's table below window; throws MissingControl
// naming the first one that is missing or of another kind.
CrawlControls ResolveCrawlControls(const QWidget* window);

struct CrawlWindowParts {
  // The main window's address box (GBK): the start address, and where its mended form
  // is written back.
  std::function<std::string()> read_address;
  std::function<void(const std::string&)> write_address;
  // The site values as the last site preparation set them.
  std::function<StoreContext()> site;
  Notifier& notifier;  // the close query
};

class CrawlWindow : public QWidget {
 public:
  static constexpr int kWidth = 525;
  static constexpr int kHeight = 368;
  static constexpr std::int64_t kBarLimit = 32767;  // the progress bar's numbers stop here

  CrawlWindow(std::shared_ptr<CrawlSession> session, CrawlWindowParts parts, QWidget* parent = nullptr);
  ~CrawlWindow() override;

  const CrawlControls& Controls() const { return ui_; }
  QTimer* CompletionTimer() const { return ui_.completion_timer; }

  // The start/stop button.
  void ToggleCrawl();
  // The completion timer's tick.
  void CompletionTick();
  // The close query: true when the window may close (a running crawl is then stopped).
  bool CloseQuery();
  // The "添加" button of the batch tab.
  void AddBatch();

  // Called by the session on the UI thread.
  void ShowProgress(const crawler::ProgressSnapshot& values);
  void ShowRunning(bool running);

  bool TopMost() const;
  void SetTopMost(bool on);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // url.txt, the scheme record and sitepreview into the site folder of a completed crawl.
  void PlaceCopyServer();
  bool ButtonReadsStop() const;
  // The update box is shown while the site folder holds a copy (and no crawl runs).
  void ShowUpdateBox();

  std::shared_ptr<CrawlSession> session_;
  CrawlWindowParts parts_;
  CrawlControls ui_{};
};

// The site folder (core path text) holds a copy made earlier: it has the copy's index
// or the url.txt a finished copy carries.
bool FolderHoldsCopy(const std::string& site_folder);

// The bar's number for a counter: the counter, held at 32767.
int BarValue(std::uint64_t value);

// What the progress bar and its text show: the addresses done and queued, the start
// address included.
struct ShownProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
ShownProgress ShownProgressOf(const crawler::ProgressSnapshot& values);

}  // namespace sg::ui
