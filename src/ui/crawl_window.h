// The crawl window "分析下载网站所有页面": the start/stop button with the thread and
// depth boxes, the power-off box, the "下载信息" tab with the six kind counters and the
// progress, the "批量下载" tab, and the completion timer. It is made afresh each time it
// is opened and drives the program's one crawl (CrawlSession).
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "crawler/crawl_progress.h"
#include "store/store_context.h"

class QTimer;

namespace sg::ui {

class CrawlSession;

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

  template <class T = QWidget>
  T* Control(const char* name) const {
    return findChild<T*>(QString::fromUtf8(name));
  }
  QTimer* CompletionTimer() const { return timer_; }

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
  bool ButtonReadsStop() const;

  std::shared_ptr<CrawlSession> session_;
  CrawlWindowParts parts_;
  QTimer* timer_ = nullptr;
};

// The bar's number for a counter: the counter, held at 32767.
int BarValue(std::uint64_t value);

}  // namespace sg::ui
