// What the statistics server answers to each request, from the request's decoded query
// values; kept apart from the HTTP library so that the answers are tested byte for byte.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "hub/stats_db.h"

namespace sg::hub {

inline constexpr std::size_t kMaxHost = 262;        // a 253-byte name, ":" and a port
inline constexpr std::size_t kMaxMail = 320;
inline constexpr std::size_t kMaxFeedbackText = 8000;

// A host as reported: ASCII letters lower-cased; empty when it cannot be a host (empty,
// too long, or holding a byte below "!" or one of ",|/\" that would break the list).
std::string CleanHost(const std::string& host);

// "/c.asp": "s" (list page), else "nr" (site report), else "k" (site count).
std::string AnswerCounter(const std::map<std::string, std::string>& query, StatsDb& db, std::int64_t day);
// "/M.asp": "mail" and "nr"; "1" when stored, "0" otherwise. The text is cut to
// kMaxFeedbackText bytes (at a character boundary) and kept as given.
std::string AnswerFeedback(const std::map<std::string, std::string>& query, StatsDb& db, const std::string& from,
                           std::int64_t at);

}  // namespace sg::hub
