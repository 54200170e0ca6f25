/*
 * Turns decoded query maps into the exact reply strings for the counter and feedback requests,
 * with StatsDb for storage. CleanHost filters each host before it is stored or looked up.
 */
#include "hub/stats_answers.h"

#include "base/text.h"

namespace sg::hub {

namespace {

const std::string* Value(const std::map<std::string, std::string>& query, const char* key) {
  auto it = query.find(key);
  return it == query.end() ? nullptr : &it->second;
}

}  // namespace

std::string CleanHost(const std::string& host) {
  if (host.empty() || host.size() > kMaxHost) return {};
  for (char ch : host) {
    auto c = static_cast<unsigned char>(ch);
    // Bytes at or below space, DEL and the list separators are refused. Bytes 0x80 and above pass.
    if (c <= ' ' || c == 0x7F || ch == ',' || ch == '|' || ch == '/' || ch == '\\') return {};
  }
  return ToLowerAscii(host);
}

std::string AnswerCounter(const std::map<std::string, std::string>& query, StatsDb& db, std::int64_t day) {
  if (const std::string* s = Value(query, "s")) {
    std::int64_t page = 0;
    // Digits only; anything else, or a number too long to be a page, reads as page 0
    // or as a page that does not exist.
    if (s->size() > 12) return {};
    for (char c : *s) {
      if (c < '0' || c > '9') {
        page = 0;
        break;
      }
      page = page * 10 + (c - '0');
    }
    std::string answer;
    for (const SiteRow& row : db.Page(page)) {
      // Rows join as host,count with "|||||" between them, e.g. "a.com,5|||||b.org,2". An empty
      // page gives an empty answer.
      if (!answer.empty()) answer += "|||||";
      answer += row.host + "," + std::to_string(row.count);
    }
    return answer;
  }
  if (const std::string* nr = Value(query, "nr")) {
    std::string host = CleanHost(*nr);
    return !host.empty() && db.ReportSite(host, day) ? "1" : "0";
  }
  if (const std::string* k = Value(query, "k")) {
    std::string host = CleanHost(*k);
    if (host.empty()) return {};
    auto count = db.Count(host);
    return count ? std::to_string(*count) : std::string();
  }
  return {};
}

std::string AnswerFeedback(const std::map<std::string, std::string>& query, StatsDb& db, const std::string& from,
                           std::int64_t at) {
  const std::string* mail = Value(query, "mail");
  const std::string* text = Value(query, "nr");
  if (!mail || !text || mail->empty() || text->empty() || mail->size() > kMaxMail) return "0";
  std::string kept = *text;
  if (kept.size() > kMaxFeedbackText) {
    std::size_t cut = kMaxFeedbackText;
    while (cut > 0 && !IsCharBoundary(kept, cut)) --cut;
    kept.resize(cut);
  }
  return db.AddFeedback(*mail, kept, from, at) ? "1" : "0";
}

}  // namespace sg::hub
