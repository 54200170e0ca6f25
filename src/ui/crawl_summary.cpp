#include "ui/crawl_summary.h"

#include "base/fs.h"
#include "base/text.h"
#include "ui/qt_text.h"

namespace sg::ui {
namespace {

// A piece of the summary in the window's language, as the notifier takes it.
std::string T(std::string_view utf8) { return ToGbk(Lit(utf8)); }

}  // namespace

std::string CauseText(crawler::Cause cause) {
  using crawler::Cause;
  switch (cause) {
    case Cause::Http: return T("服务器返回错误");
    case Cause::Dns: return T("域名无法解析");
    case Cause::Refused: return T("连接被拒绝");
    case Cause::Reset: return T("连接中断");
    case Cause::Timeout: return T("超时");
    case Cause::Network: return T("网络错误");
    case Cause::Tls: return T("TLS错误");
    case Cause::TooLarge: return T("超过大小限制");
    case Cause::Write: return T("写入失败");
    case Cause::Redirect: return T("重定向被拒绝");
    case Cause::Other: break;
  }
  return T("其它");
}

std::string CompletionText(const crawler::CrawlReport& report, const std::string& log_path) {
  const std::vector<crawler::AddressOutcome> failures = report.Failures();
  if (failures.empty()) return T("下载完成！");
  const auto counts = report.CountsByCause();
  std::string text = T("下载结束，有") + std::to_string(failures.size()) + T("个地址没有下载：");
  std::string sep;
  for (int c = 0; c < crawler::kCauseCount; ++c) {
    if (counts[c] == 0) continue;
    text += sep + CauseText(static_cast<crawler::Cause>(c)) + " " + std::to_string(counts[c]);
    sep = T("，");
  }
  text += "\r\n";
  for (std::size_t i = 0; i < failures.size() && i < kFailuresInBox; ++i)
    text += "\r\n" + failures[i].address + "  " + failures[i].reason;
  if (failures.size() > kFailuresInBox)
    text += "\r\n" + T("……还有") + std::to_string(failures.size() - kFailuresInBox) + T("个");
  if (!log_path.empty()) {
    // A save folder given with a trailing separator doubles it before the site's folder.
    std::string shown = fs::ShownPath(log_path);
    for (std::size_t at; (at = shown.find("//")) != std::string::npos;) shown.erase(at, 1);
    text += "\r\n\r\n" + T("详细记录：") + shown;
  }
  return text;
}

std::string UpdateText(const crawler::CrawlReport& report) {
  using K = crawler::AddressOutcome::Kind;
  // A file the update found in place without asking (a resource met twice) is unchanged too.
  return T("更新：未变 ") + std::to_string(report.CountOf(K::Unchanged) + report.CountOf(K::Present)) + T("，已变 ") +
         std::to_string(report.CountOf(K::Changed)) + T("，新增 ") + std::to_string(report.CountOf(K::Saved)) +
         T("，已删除 ") + std::to_string(report.CountOf(K::Removed)) + T("，失败 ") +
         std::to_string(report.CountOf(K::Failed));
}

}  // namespace sg::ui
