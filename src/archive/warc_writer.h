// Writes the exchanges of a crawl or a capture into WARC 1.1 files: a warcinfo record
// at the start of each file, then a request and a response record per exchange, one
// gzip member per record when the file name ends in ".gz". One writer is shared by all
// threads; each record pair goes in whole under its lock, or not at all. A response
// handed over piece by piece (StartResponse) waits in a spool beside the archive until
// it has ended, and goes from there into its record: memory stays flat however large
// the response.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "archive/record_spool.h"
#include "archive/warc_record.h"
#include "net/http_fetcher.h"

namespace sg::archive {

struct WarcWriterOptions {
  std::string path;                               // the first file (core path text)
  std::uint64_t max_size = std::uint64_t{1} << 30;  // a file that reached it is followed by the next
  std::string software = "sitegrab";
  std::string operation;                          // "crawl", "capture": said in the warcinfo record
  bool cdxj = false;  // each file gets its CDXJ index beside it ("FILE.cdxj") when it is closed
};

// The name of file number index: the first is path itself; the next ones carry
// "-00001", "-00002", ... before ".warc" (or at the end when the name lacks it).
std::string WarcFileName(std::string_view path, unsigned index);

// The records of one exchange: a request record that names the response record it
// goes with, and the response record. Split out so that tests can look at the fields.
std::vector<WarcRecord> ExchangeRecords(const WireExchange& exchange, const std::string& date);

// The record of a 304 answer to a conditional request: a revisit of the server-not-
// modified profile whose block is the response head.
WarcRecord RevisitRecord(const WireExchange& exchange, const std::string& date, std::string_view refers_to_date);

class WarcWriter : public WireRecorder {
 public:
  // Creates the first file; null with error set when it cannot be written.
  static std::unique_ptr<WarcWriter> Open(const WarcWriterOptions& options, std::string& error);
  ~WarcWriter() override;  // closes the last file (and writes its index)

  // Any thread: a request and a response record.
  void Record(const WireExchange& exchange) override;
  // Any thread: a response taken piece by piece; its Finish writes the record pair.
  std::unique_ptr<WireResponse> StartResponse() override;
  // Any thread: a revisit record for a 304, and the request record before it.
  void RecordRevisit(const WireExchange& exchange, std::string_view refers_to_date = {});
  // Any thread: records made elsewhere, written next to each other.
  void Write(const std::vector<WarcRecord>& records);

  // The files written so far, the first first.
  std::vector<std::string> Files() const;
  std::uint64_t Exchanges() const;
  // The first write failure (the file and the system's text); empty while none.
  std::string Error() const;

 private:
  class Spooled;
  // One record as it goes into the file: bytes, then the spool's bytes (if any), then
  // after. record gives the index line (its block needs to hold the head only).
  struct Encoded {
    const WarcRecord* record = nullptr;
    std::string bytes;
    const Spool* spool = nullptr;
    std::string_view after;
    std::uint64_t Size() const;
  };

  explicit WarcWriter(WarcWriterOptions options) : options_(std::move(options)) {}
  bool StartFile();  // with mu_ held
  void FinishFile();  // with mu_ held: the index of the file being closed
  std::string Encode(const WarcRecord& record) const;
  // Writes the records of one exchange next to each other; a pair that cannot be
  // written whole is cut off again.
  void WriteEncoded(const std::vector<Encoded>& records);
  // The records of an exchange whose response waits in spool.
  void WriteSpooled(const WireExchange& exchange, const Spool& spool, ResponseDigests& digests);

  WarcWriterOptions options_;
  std::string folder_;  // of the archive: spools are made there
  bool gzip_ = false;
  mutable std::mutex mu_;
  int fd_ = -1;
  std::uint64_t size_ = 0;  // bytes in the current file
  std::uint64_t exchanges_in_file_ = 0;
  std::vector<std::string> files_;
  std::uint64_t exchanges_ = 0;
  std::string error_;
  std::vector<std::string> cdxj_lines_;  // of the current file
};

}  // namespace sg::archive
