#include "ui/crawl_session.h"

#include <QThread>
#include <algorithm>

#include "base/text.h"
#include "shell/settings.h"
#include "ui/crawl_summary.h"
#include "ui/crawl_window.h"

namespace sg::ui {

CrawlSession::CrawlSession(Notifier& notifier, sysint::PowerControl* power_off, shell::SettingsArchive* archive)
    : boxes_(*this, notifier), power_off_(power_off), archive_(archive ? *archive : own_archive_) {
  NewJob();
}

CrawlSession::~CrawlSession() {
  // The workers are joined here, before this object stops being a QObject, so the last
  // progress post they make still finds a valid context (and is then dropped with it).
  job_.reset();
  browser_.reset();
}

bool CrawlSession::UseBrowser(bool on, const StoreContext& site, int pages, std::string& error) {
  EndBrowser();
  job_->SetPageRenderer({});
  if (!on) return true;
  if (browser::FindBrowser({}).empty()) {
    error = G("没有找到浏览器 chromium，不能用浏览器分析网站。\n"
              "请先安装 chromium（Debian 软件包 chromium），或者取消“用浏览器分析(脚本网站)”再开始。");
    return false;
  }
  auto made = std::make_unique<browser::BrowserCrawl>();
  browser::BrowserCrawlOptions options;
  options.pages = static_cast<std::size_t>(pages < 1 ? 1 : pages);
  if (!made->Start(site, options, error)) {
    error = G("浏览器没有启动：") + Utf8ToGbk(error);
    return false;
  }
  made->Attach(*job_);
  browser_ = std::move(made);
  return true;
}

bool CrawlSession::FollowArchive(std::string& error) { return archive_.Follow(shell::Settings(), error); }

void CrawlSession::EndBrowser() {
  if (!browser_) return;
  job_->SetPageRenderer({});
  browser_.reset();
}

void CrawlSession::NewJob() {
  job_.reset();
  {
    std::lock_guard lock(latest_mutex_);
    latest_ = {};
  }
  job_ = std::make_unique<crawler::CrawlJob>(&boxes_, power_off_);
  job_->SetDelayMs(delay_ms_);
  // robots.txt and the User-Agent as the settings file says (honoured, and honest, by default).
  const shell::CrawlSettings settings = shell::Settings().Crawl();
  crawler::CrawlIdentity identity;
  identity.robots = settings.robots;
  if (!settings.user_agent.empty()) identity.user_agent = settings.user_agent;
  job_->SetIdentity(std::move(identity));
  job_->SetRecorder(&archive_);
  job_->SetProgressObserver([this](const crawler::ProgressSnapshot& values) { OnProgress(values); });
}

MsgAnswer CrawlSession::Boxes::Show(const Message& message) {
  if (QThread::currentThread() == session_.thread()) session_.RunningChanged();
  // The crawl says "下载完成！" however its addresses went; when some were not saved the
  // window says which and why instead. The crawl has stopped by then, so its report
  // no longer changes.
  if (message.text == G("下载完成！")) {
    Message summary = message;
    const crawler::CrawlReport& report = session_.job_->Outcomes();
    summary.text = CompletionText(report, session_.job_->LogPath());
    if (summary.text != message.text) summary.icon = MsgIcon::Warning;
    if (session_.job_->Updating()) summary.text += "\r\n" + UpdateText(report);
    return real_.Show(summary);
  }
  return real_.Show(message);
}

void CrawlSession::SetDelayMs(int ms) {
  delay_ms_ = ms;
  job_->SetDelayMs(ms);
}

void CrawlSession::Attach(CrawlWindow* window) {
  windows_.erase(std::remove(windows_.begin(), windows_.end(), nullptr), windows_.end());
  if (windows_.empty() && !job_->Running()) NewJob();
  windows_.emplace_back(window);
}

void CrawlSession::Detach(CrawlWindow* window) {
  windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                [window](const QPointer<CrawlWindow>& w) { return !w || w == window; }),
                 windows_.end());
  if (owner_ == window) owner_ = nullptr;
}

std::vector<CrawlWindow*> CrawlSession::Windows() const {
  std::vector<CrawlWindow*> out;
  for (const auto& w : windows_)
    if (w) out.push_back(w);
  return out;
}

void CrawlSession::OnProgress(const crawler::ProgressSnapshot& values) {
  {
    std::lock_guard lock(latest_mutex_);
    latest_ = values;
  }
  // A worker thread (or the batch button): the windows change on the UI thread. One call
  // at a time is on its way; it shows whatever is newest when it runs.
  if (!delivery_pending_.exchange(true))
    QMetaObject::invokeMethod(this, [this] { DeliverProgress(); }, Qt::QueuedConnection);
}

void CrawlSession::DeliverProgress() {
  delivery_pending_ = false;  // before the read: a later change posts again
  crawler::ProgressSnapshot values;
  {
    std::lock_guard lock(latest_mutex_);
    values = latest_;
  }
  for (const auto& w : windows_)
    if (w) w->ShowProgress(values);
}

void CrawlSession::RunningChanged() {
  for (const auto& w : windows_)
    if (w) w->ShowRunning(job_->Running());
}

void CrawlSession::Shutdown() {
  job_->StopCrawl();
  EndBrowser();
  RunningChanged();
}

}  // namespace sg::ui
