// Where library code says what went wrong (or what it did) without printing it itself:
// the program installs a sink at start (the command line prints to stderr with its own
// name, the window logs or shows), tests install a recording one. Texts are GBK.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sg {

enum class ReportLevel { Error, Warning, Info, Debug };

class ReportSink {
 public:
  virtual ~ReportSink() = default;
  // Called from any thread; an implementation serialises what it shares.
  virtual void Report(ReportLevel level, std::string_view text) = 0;
};

// Prints "<program>: <text>" (UTF-8) to stderr, one line per report; Debug and Info only
// when the verbosity allows them.
class StderrReportSink : public ReportSink {
 public:
  explicit StderrReportSink(std::string program, ReportLevel most_detailed = ReportLevel::Warning)
      : program_(std::move(program)), most_detailed_(most_detailed) {}
  void Report(ReportLevel level, std::string_view text) override;
  void SetMostDetailed(ReportLevel level) { most_detailed_ = level; }

 private:
  std::string program_;
  ReportLevel most_detailed_;
  std::mutex mutex_;
};

// Keeps every report; for tests.
class RecordingReportSink : public ReportSink {
 public:
  struct Entry {
    ReportLevel level;
    std::string text;
  };
  void Report(ReportLevel level, std::string_view text) override;
  std::vector<Entry> Entries() const;
  bool Contains(std::string_view fragment) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// The process's sink: what the program installed, else a stderr sink named "sitegrab".
// The sink must outlive every thread that reports; null restores the default.
void SetReportSink(ReportSink* sink);
ReportSink& CurrentReportSink();

// Reports to the process's sink.
void Report(ReportLevel level, std::string_view text);
inline void ReportError(std::string_view text) { Report(ReportLevel::Error, text); }
inline void ReportWarning(std::string_view text) { Report(ReportLevel::Warning, text); }
inline void ReportInfo(std::string_view text) { Report(ReportLevel::Info, text); }

// Installs a sink for the life of a scope (a test, a program's main) and restores the
// one before it at the end.
class ScopedReportSink {
 public:
  explicit ScopedReportSink(ReportSink* sink);
  ~ScopedReportSink();
  ScopedReportSink(const ScopedReportSink&) = delete;
  ScopedReportSink& operator=(const ScopedReportSink&) = delete;

 private:
  ReportSink* previous_;
};

}  // namespace sg
