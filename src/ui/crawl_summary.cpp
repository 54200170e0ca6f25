#include "ui/crawl_summary.h"

#include "base/fs.h"
#include "base/text.h"

namespace sg::ui {

std::string CauseText(crawler::Cause cause) {
  using crawler::Cause;
  switch (cause) {
    case Cause::Http: return G("服务器返回错误");
    case Cause::Dns: return G("域名无法解析");
    case Cause::Refused: return G("连接被拒绝");
    case Cause::Reset: return G("连接中断");
    case Cause::Timeout: return G("超时");
    case Cause::Network: return G("网络错误");
    case Cause::Tls: return G("TLS错误");
    case Cause::TooLarge: return G("超过大小限制");
    case Cause::Write: return G("写入失败");
    case Cause::Redirect: return G("重定向被拒绝");
    case Cause::Other: break;
  }
  return G("其它");
}

std::string CompletionText(const crawler::CrawlReport& report, const std::string& log_path) {
  const std::vector<crawler::AddressOutcome> failures = report.Failures();
  if (failures.empty()) return G("下载完成！");
  const auto counts = report.CountsByCause();
  std::string text = G("下载结束，有") + std::to_string(failures.size()) + G("个地址没有下载：");
  std::string sep;
  for (int c = 0; c < crawler::kCauseCount; ++c) {
    if (counts[c] == 0) continue;
    text += sep + CauseText(static_cast<crawler::Cause>(c)) + " " + std::to_string(counts[c]);
    sep = G("，");
  }
  text += "\r\n";
  for (std::size_t i = 0; i < failures.size() && i < kFailuresInBox; ++i)
    text += "\r\n" + failures[i].address + "  " + failures[i].reason;
  if (failures.size() > kFailuresInBox)
    text += "\r\n" + G("……还有") + std::to_string(failures.size() - kFailuresInBox) + G("个");
  if (!log_path.empty()) {
    // A save folder given with a trailing separator doubles it before the site's folder.
    std::string shown = fs::ShownPath(log_path);
    for (std::size_t at; (at = shown.find("//")) != std::string::npos;) shown.erase(at, 1);
    text += "\r\n\r\n" + G("详细记录：") + shown;
  }
  return text;
}

}  // namespace sg::ui
