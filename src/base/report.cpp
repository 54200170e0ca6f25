/*
 * Routes reports to one process-wide sink held in an atomic pointer. CurrentReportSink uses the
 * installed sink, else a stderr sink named "sitegrab". ScopedReportSink swaps a sink in and puts
 * the previous one back at scope end. Both concrete sinks lock a mutex around each report.
 */
#include "base/report.h"

#include <atomic>
#include <cstdio>

#include "base/text.h"

namespace sg {
namespace {

std::atomic<ReportSink*> installed{nullptr};

ReportSink& DefaultSink() {
  static StderrReportSink sink("sitegrab");
  return sink;
}

}  // namespace

void StderrReportSink::Report(ReportLevel level, std::string_view text) {
  // Levels run Error, Warning, Info, Debug, so any level above most_detailed_ is dropped; the
  // default Warning drops Info and Debug.
  if (static_cast<int>(level) > static_cast<int>(most_detailed_)) return;
  // The line is built and converted before locking, and a single fwrite under the lock keeps lines
  // from different threads from interleaving.
  std::string line = program_ + ": " + GbkToUtf8(text) + "\n";
  std::lock_guard<std::mutex> hold(mutex_);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void RecordingReportSink::Report(ReportLevel level, std::string_view text) {
  std::lock_guard<std::mutex> hold(mutex_);
  entries_.push_back(Entry{level, std::string(text)});
}

std::vector<RecordingReportSink::Entry> RecordingReportSink::Entries() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return entries_;
}

bool RecordingReportSink::Contains(std::string_view fragment) const {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const Entry& e : entries_)
    if (e.text.find(fragment) != std::string::npos) return true;
  return false;
}

void SetReportSink(ReportSink* sink) { installed.store(sink); }

ReportSink& CurrentReportSink() {
  ReportSink* sink = installed.load();
  return sink ? *sink : DefaultSink();
}

void Report(ReportLevel level, std::string_view text) { CurrentReportSink().Report(level, text); }

// exchange installs the sink and returns the previous one in one step; nested scopes must end in
// reverse order.
ScopedReportSink::ScopedReportSink(ReportSink* sink) : previous_(installed.exchange(sink)) {}
ScopedReportSink::~ScopedReportSink() { installed.store(previous_); }

}  // namespace sg
