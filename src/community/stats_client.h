// The four calls to the statistics server: the list of sites others are downloading,
// the site report at capture start, the site's download count, and the feedback.
// Each is one GET whose answer is code page 936 text; a failed call reads as empty.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sg::community {

// address -> body of a successful answer, empty on any failure.
using Fetch = std::function<std::string(const std::string& address)>;
// The real one: a plain GET through the program's fetcher.
Fetch DefaultFetch(int timeout_seconds = 10);

// "http://" and the configured server, without a trailing "/"; a value that names its
// scheme keeps it. Empty stays empty (the calls are switched off).
std::string StatsBase(std::string_view configured);

// Every byte but ASCII letters, digits and "-._~" becomes %XX (upper-case hex), so a
// value cannot add keys to the query and double-byte text travels as its GBK bytes.
std::string PercentEncode(std::string_view bytes);

std::string ListPageAddress(std::string_view base, int page, unsigned long long ticks);
std::string SiteReportAddress(std::string_view base, std::string_view host);
std::string SiteCountAddress(std::string_view base, std::string_view host);
std::string FeedbackAddress(std::string_view base, std::string_view mail, std::string_view text);

struct ListRow {
  std::string address;
  std::string count;
  bool operator==(const ListRow&) const = default;
};
// Records split at "|||||"; a record becomes a row only when it splits at "," into
// exactly two parts. Rows keep the answer's order.
std::vector<ListRow> ParseDownloadList(std::string_view answer);

// "此网站已有" answer "下载。", or empty for an empty answer.
std::string PopularityText(std::string_view answer);

enum class FeedbackOutcome { NeedMail, NeedText, Accepted, Failed };
// Sends nothing when the e-mail or the text is empty; Accepted only for the answer "1".
FeedbackOutcome SubmitFeedback(std::string_view base, std::string_view mail, std::string_view text,
                               const Fetch& fetch);
// "可能是发信服务器有问题。你可以稍后再试。或发邮件到QQ：" and the contact address; without
// a contact the text ends after "稍后再试。".
std::string FeedbackFailureText(std::string_view contact);

// The three background calls, each one request; a failure reads as an empty answer.
void ReportSite(std::string_view base, std::string_view site_host, const Fetch& fetch);
// The page's rows; ticks are the milliseconds since the system started.
std::vector<ListRow> FetchDownloadList(std::string_view base, int page, const Fetch& fetch);
// The count answer for the host (lower-cased, port kept) of the address box's text.
std::string QuerySiteCount(std::string_view base, std::string_view address_box, const Fetch& fetch);

// The popularity label shows only the answer to the latest question: every request
// takes a ticket, and an answer whose ticket is no longer the latest is dropped.
class LatestTicket {
 public:
  std::uint64_t Take() { return ++latest_; }
  bool IsLatest(std::uint64_t ticket) const { return latest_.load() == ticket; }

 private:
  std::atomic<std::uint64_t> latest_{0};
};

}  // namespace sg::community
