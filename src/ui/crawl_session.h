// The one crawl of the program as the windows see it: the crawl object (its queues,
// locks, counters and workers), which crawl window started the running crawl, and the
// relay that carries the workers' counter changes to every open crawl window.
#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "base/notifier.h"
#include "browser/browser_crawl.h"
#include "crawler/crawl_job.h"
#include "shell/settings_archive.h"
#include "sysint/power.h"

namespace sg::ui {

class CrawlWindow;

class CrawlSession : public QObject {
 public:
  // notifier: the crawl's message boxes ("下载完成！", the batch messages), on the UI
  // thread. power_off: null never switches anything off.
  // archive: the web archive the crawls write as the settings name it, shared with the
  // capture proxy (it outlives the session); null: one of the session's own.
  CrawlSession(Notifier& notifier, sysint::PowerControl* power_off, shell::SettingsArchive* archive = nullptr);
  ~CrawlSession() override;

  // A window that opens while no crawl runs and no other crawl window is open gets a
  // fresh crawl object: its counters start at 0 and its completion timer is on. A window
  // that opens beside another one shares the crawl object, and never replaces it.
  void Attach(CrawlWindow* window);
  void Detach(CrawlWindow* window);

  // The open crawl windows, oldest first.
  std::vector<CrawlWindow*> Windows() const;

  crawler::CrawlJob& Job() { return *job_; }
  bool Running() const { return job_->Running(); }

  // The window whose button started the running crawl: its timer runs the completion test.
  CrawlWindow* Owner() const { return owner_; }
  void SetOwner(CrawlWindow* window) { owner_ = window; }

  // The politeness pause of the workers, for every crawl object made from now on too.
  void SetDelayMs(int ms);

  // Pages of the next crawl shown by a headless browser (on) or fetched (off). UI thread,
  // before the start: the browser ends with the program's main thread. False when the
  // browser could not start, with the message for the user in error (GBK): no chromium
  // on PATH, or the reason it did not start.
  bool UseBrowser(bool on, const StoreContext& site, int pages, std::string& error);
  // The archive file the settings name ("warc") for the next crawl: every exchange of
  // it is written there. UI thread, before the start; false with a reason (UTF-8) when
  // the file cannot be written.
  bool FollowArchive(std::string& error);
  // Ends the browser of a crawl that has stopped or completed.
  void EndBrowser();

  // Tells every window the crawl started or stopped, so their buttons agree.
  void RunningChanged();
  // Ends the running crawl (the program is closing).
  void Shutdown();

 private:
  // The crawl's boxes: a box shown on the UI thread first brings every window's button in
  // line with the crawl, so "下载完成！" appears over windows that already read "分析并下载".
  class Boxes : public Notifier {
   public:
    Boxes(CrawlSession& session, Notifier& real) : session_(session), real_(real) {}
    using Notifier::Show;
    MsgAnswer Show(const Message& message) override;

   private:
    CrawlSession& session_;
    Notifier& real_;
  };

  void NewJob();
  std::unique_ptr<browser::BrowserCrawl> browser_;  // while a crawl with the browser runs
  // Runs on a worker thread under ProgressLock: keeps the newest values and posts one
  // queued call to the UI thread unless one is on its way already.
  void OnProgress(const crawler::ProgressSnapshot& values);
  void DeliverProgress();

  Boxes boxes_;
  sysint::PowerControl* power_off_;
  shell::SettingsArchive own_archive_{"crawl"};  // before job_: the workers record into it
  shell::SettingsArchive& archive_;
  std::unique_ptr<crawler::CrawlJob> job_;
  std::vector<QPointer<CrawlWindow>> windows_;
  QPointer<CrawlWindow> owner_;
  int delay_ms_ = crawler::CrawlJob::kDefaultDelayMs;

  std::mutex latest_mutex_;
  crawler::ProgressSnapshot latest_;
  std::atomic<bool> delivery_pending_{false};
};

}  // namespace sg::ui
