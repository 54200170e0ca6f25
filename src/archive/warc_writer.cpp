/*
 * Turns fetched exchanges into WARC records and appends them to a series of files that rotate by
 * size. Record, RecordRevisit and Write build and encode records outside the lock, as gzip members
 * when the path ends in ".gz". WriteEncoded then takes mu_, starts the next file through StartFile
 * when the limit would be passed, writes one exchange's records back to back and collects their
 * CDXJ lines. Streamed responses go through Spooled, which gathers the bytes and digests until
 * Finish passes them to WriteSpooled. Once error_ is set, every later write is dropped.
 */
#include "archive/warc_writer.h"

#include <zlib.h>

#include "archive/cdxj.h"
#include "archive/http_message.h"
#include "base/fs.h"
#include "base/report.h"
#include "base/text.h"

namespace sg::archive {
namespace {

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// One whole gzip member, so that a reader can start at any record.
std::string GzipMember(std::string_view bytes) {
  z_stream z{};
  // A window of 15 plus 16 makes zlib write a gzip header and trailer in place of a zlib wrapper.
  // Each call produces one complete member, and a file of such members back to back is still a
  // valid gzip stream.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // deflateBound plus a margin is meant to let a single Z_FINISH complete the stream. If it does
  // not, rc is not Z_STREAM_END and the result is empty.
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string();
}

// The payload digest is taken of the entity: the body with the transfer coding off and
// any content coding kept, as the response carried it to the client.
std::string PayloadDigest(std::string_view response) {
  auto message = SplitMessage(response);
  if (!message) return {};
  // When PayloadOf yields nothing, the digest is taken of the whole body as split.
  auto payload = PayloadOf(*message, false, response.size());
  return Sha1Digest(payload ? *payload : message->body);
}

// These fields are shared by request, response and revisit records, in this order. WARC-IP-Address
// is left out when the address is unknown.
void AddCommon(WarcRecord& r, const WireExchange& e, const std::string& date, const std::string& id) {
  r.fields.emplace_back("WARC-Record-ID", id);
  r.fields.emplace_back("WARC-Date", date);
  r.fields.emplace_back("WARC-Target-URI", e.address);
  if (!e.ip.empty()) r.fields.emplace_back("WARC-IP-Address", e.ip);
}

WarcRecord RequestRecord(const WireExchange& e, const std::string& date, const std::string& id,
                         const std::string& response_id) {
  WarcRecord request{"request", {}, e.request};
  AddCommon(request, e, date, id);
  // The request points at its response's record ID, so callers must draw the response ID before
  // building the request.
  request.fields.emplace_back("WARC-Concurrent-To", response_id);
  request.fields.emplace_back("WARC-Block-Digest", Sha1Digest(e.request));
  request.fields.emplace_back("Content-Type", "application/http;msgtype=request");
  return request;
}

WarcRecord ResponseRecord(const WireExchange& e, const std::string& date, const std::string& id, std::string block,
                          std::string block_digest, std::string payload_digest) {
  WarcRecord response{"response", {}, std::move(block)};
  AddCommon(response, e, date, id);
  response.fields.emplace_back("WARC-Block-Digest", std::move(block_digest));
  if (!payload_digest.empty()) response.fields.emplace_back("WARC-Payload-Digest", std::move(payload_digest));
  response.fields.emplace_back("Content-Type", "application/http;msgtype=response");
  return response;
}

}  // namespace

// A response on its way into the archive: its bytes wait in a spool beside the archive
// and its digests are taken as they come; Finish writes the record pair from there.
class WarcWriter::Spooled : public WireResponse {
 public:
  // The spool is made in the archive's folder, beside the WARC files.
  explicit Spooled(WarcWriter& writer) : writer_(writer), spool_(writer.folder_) {}
  bool Append(std::string_view piece) override {
    if (failed_) return false;
    // The check comes before the append, so a piece that would take the total past kMaxFetchBody
    // is refused whole, and the response is then left out entirely.
    if (spool_.Size() + piece.size() > kMaxFetchBody) {
      failed_ = true;  // too large to archive, as a fetched body is
      return false;
    }
    if (!spool_.Append(piece)) {
      failed_ = true;
      ReportWarning("a response is left out of the archive: cannot keep it in " + fs::ShownPath(writer_.folder_) +
                    ": " + fs::ErrorText(fs::LastError()));
      return false;
    }
    digests_.Add(piece);
    return true;
  }
  void Finish(const WireExchange& exchange) override {
    // The pair is written only when every Append succeeded. Setting failed_ afterwards turns any
    // second Finish or later Append into a no-op.
    if (!failed_) writer_.WriteSpooled(exchange, spool_, digests_);
    failed_ = true;  // once
  }

 private:
  WarcWriter& writer_;
  Spool spool_;
  ResponseDigests digests_;
  bool failed_ = false;
};

std::string WarcFileName(std::string_view path, unsigned index) {
  // Example: path "out/crawl.warc.gz" with index 3 gives "out/crawl-00003.warc.gz". The search for
  // ".warc" starts after the last slash, so a folder whose name contains ".warc" is not split.
  if (index == 0) return std::string(path);
  char number[16];
  std::snprintf(number, sizeof number, "-%05u", index);
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t name_at = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t dot = path.find(".warc", name_at);
  if (dot == std::string_view::npos) return std::string(path) + number;
  return std::string(path.substr(0, dot)) + number + std::string(path.substr(dot));
}

std::vector<WarcRecord> ExchangeRecords(const WireExchange& e, const std::string& date) {
  // The response ID is drawn first because the request record names it. The request is still
  // returned first, which is the order it is written in.
  const std::string response_id = NewRecordId();
  WarcRecord response = ResponseRecord(e, date, response_id, e.response, Sha1Digest(e.response),
                                       PayloadDigest(e.response));
  WarcRecord request = RequestRecord(e, date, NewRecordId(), response_id);
  return {std::move(request), std::move(response)};
}

WarcRecord RevisitRecord(const WireExchange& e, const std::string& date, std::string_view refers_to_date) {
  auto message = SplitMessage(e.response);
  // When the response splits, the block is its head only. Otherwise the whole response stands as
  // the block.
  WarcRecord revisit{"revisit", {}, message ? message->head : e.response};
  AddCommon(revisit, e, date, NewRecordId());
  revisit.fields.emplace_back("WARC-Profile", "http://netpreserve.org/warc/1.1/revisit/server-not-modified");
  revisit.fields.emplace_back("WARC-Refers-To-Target-URI", e.address);
  if (!refers_to_date.empty()) revisit.fields.emplace_back("WARC-Refers-To-Date", std::string(refers_to_date));
  revisit.fields.emplace_back("WARC-Block-Digest", Sha1Digest(revisit.block));
  revisit.fields.emplace_back("Content-Type", "application/http;msgtype=response");
  return revisit;
}

std::unique_ptr<WarcWriter> WarcWriter::Open(const WarcWriterOptions& options, std::string& error) {
  std::unique_ptr<WarcWriter> w(new WarcWriter(options));
  w->gzip_ = EndsWith(options.path, ".gz");
  const std::size_t slash = options.path.find_last_of("/\\");
  // Examples: "a.warc" gives ".", "/a.warc" gives "/", and "x/y/a.warc" gives "x/y".
  w->folder_ = slash == std::string::npos ? "." : slash == 0 ? "/" : options.path.substr(0, slash);
  // StartFile expects mu_ to be held, so it is taken here even though no other thread can reach
  // the writer yet.
  std::lock_guard lock(w->mu_);
  if (!w->StartFile()) {
    error = w->error_;
    return nullptr;
  }
  return w;
}

WarcWriter::~WarcWriter() {
  std::lock_guard lock(mu_);
  FinishFile();
  if (fd_ >= 0) fs::Close(fd_);
}

void WarcWriter::FinishFile() {
  // This runs only when indexing is on and a file was opened. The lines move into WriteCdxj and
  // the vector is cleared for the next file.
  if (!options_.cdxj || files_.empty()) return;
  WriteCdxj(files_.back() + ".cdxj", std::move(cdxj_lines_));
  cdxj_lines_.clear();
}

std::string WarcWriter::Encode(const WarcRecord& record) const {
  const std::string bytes = RecordBytes(record);
  return gzip_ ? GzipMember(bytes) : bytes;
}

bool WarcWriter::StartFile() {
  FinishFile();
  if (fd_ >= 0) fs::Close(fd_);
  // files_.size() is the index of the file about to open, so the first file (index 0) keeps the
  // path unchanged.
  const std::string name = WarcFileName(options_.path, static_cast<unsigned>(files_.size()));
  fd_ = fs::CreateForWriting(name);
  if (fd_ < 0) {
    error_ = fs::ShownPath(name) + ": " + fs::ErrorText(fs::LastError());
    ReportError("cannot write the archive " + error_);
    return false;
  }
  files_.push_back(name);
  size_ = 0;
  // The per-file counters restart, so the size check in WriteEncoded measures only the new file.
  exchanges_in_file_ = 0;
  const std::size_t slash = name.find_last_of("/\\");
  WarcRecord info{"warcinfo", {}, {}};
  info.fields.emplace_back("WARC-Record-ID", NewRecordId());
  info.fields.emplace_back("WARC-Date", WarcDateNow());
  info.fields.emplace_back("WARC-Filename", slash == std::string::npos ? name : name.substr(slash + 1));
  info.fields.emplace_back("Content-Type", "application/warc-fields");
  info.block = "software: " + options_.software + "\r\nformat: WARC File Format 1.1\r\n";
  if (!options_.operation.empty()) info.block += "description: " + options_.operation + "\r\n";
  const std::string bytes = Encode(info);
  if (!fs::WriteAll(fd_, bytes)) {
    error_ = fs::ShownPath(name) + ": " + fs::ErrorText(fs::LastError());
    ReportError("cannot write the archive " + error_);
    return false;
  }
  // size_ includes the warcinfo record, so rotation and the CDXJ offsets both count it.
  size_ += bytes.size();
  return true;
}

std::uint64_t WarcWriter::Encoded::Size() const {
  return bytes.size() + (spool ? spool->Size() : 0) + after.size();
}

void WarcWriter::Write(const std::vector<WarcRecord>& records) {
  // Compressed outside the lock; only the file writes take turns.
  std::vector<Encoded> encoded;
  // Each Encoded points at its record in records, which outlives the call to WriteEncoded.
  for (const WarcRecord& r : records) encoded.push_back({&r, Encode(r), nullptr, {}});
  WriteEncoded(encoded);
}

void WarcWriter::WriteEncoded(const std::vector<Encoded>& records) {
  std::uint64_t total = 0;
  // Sizes are summed before taking the lock. For spooled records they include the spool's length.
  for (const Encoded& r : records) total += r.Size();
  std::lock_guard lock(mu_);
  // After a failure nothing more is written, so the file stays as it was when the failure was cut
  // off.
  if (!error_.empty()) return;
  // A file that already holds records is followed by the next one; a single exchange
  // larger than the limit still goes in whole.
  if (size_ + total > options_.max_size && exchanges_in_file_ > 0 && !StartFile()) return;
  // Once the file checks are done, each record goes in as its bytes, then the spool copied from
  // its descriptor, then after. A plain spooled response has its head in bytes, its block in the
  // spool, and kRecordEnd in after.
  if (files_.empty() || fd_ < 0) return;
  for (const Encoded& r : records) {
    if (fs::WriteAll(fd_, r.bytes) && (!r.spool || r.spool->CopyTo(fd_)) && fs::WriteAll(fd_, r.after)) continue;
    error_ = fs::ShownPath(files_.back()) + ": " + fs::ErrorText(fs::LastError());
    ReportError("cannot write the archive " + error_);
    // What went in of this exchange is cut off again: the file ends with a whole record.
    static_cast<void>(fs::TruncateTo(fd_, size_));
    return;
  }
  if (options_.cdxj) {
    const std::string& file = files_.back();
    const std::size_t slash = file.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    // The offsets start at the file size before this exchange. Example: with size_ at 1000 and
    // records of 300 and 5000 bytes, the index lines get offsets 1000 and 1300.
    std::uint64_t from = size_;
    for (const Encoded& r : records) {
      if (std::string line = CdxjLine(*r.record, from, r.Size(), name); !line.empty())
        cdxj_lines_.push_back(std::move(line));
      from += r.Size();
    }
  }
  // size_ and the counters change only after every record of the exchange was written.
  size_ += total;
  ++exchanges_;
  ++exchanges_in_file_;
}

void WarcWriter::WriteSpooled(const WireExchange& exchange, const Spool& spool, ResponseDigests& digests) {
  const std::string date = WarcDateNow();
  const std::string response_id = NewRecordId();
  // The index line reads the status and type from the block's head: the head stands in
  // for the block, which stays in the spool.
  const WarcRecord response =
      ResponseRecord(exchange, date, response_id, digests.Head(), digests.BlockDigest(), digests.PayloadDigest());
  const WarcRecord request = RequestRecord(exchange, date, NewRecordId(), response_id);
  // Content-Length is the spool's size, because the block is copied from the spool and is never
  // held in memory.
  const std::string head = RecordHead(response, spool.Size());
  if (!gzip_) {
    // Without gzip the spool is copied straight into the archive, with no second copy made.
    WriteEncoded({{&request, Encode(request), nullptr, {}}, {&response, head, &spool, kRecordEnd}});
    return;
  }
  // The member is made outside the lock, into a spool of its own.
  GzipSpool member(folder_);
  // With gzip, the head, the spooled block and the record end are compressed into one member in a
  // spool of its own. That spool then stands as the whole record, with empty bytes and an empty
  // after.
  if (!member.Add(head) || !spool.ForEach([&](std::string_view piece) { return member.Add(piece); }) ||
      !member.Add(kRecordEnd) || !member.Finish()) {
    ReportWarning("a response is left out of the archive: cannot compress it in " + fs::ShownPath(folder_) + ": " +
                  fs::ErrorText(fs::LastError()));
    return;
  }
  // member must live until WriteEncoded returns, because the Encoded entry points at its output.
  WriteEncoded({{&request, Encode(request), nullptr, {}}, {&response, {}, &member.Out(), {}}});
}

void WarcWriter::Record(const WireExchange& exchange) { Write(ExchangeRecords(exchange, WarcDateNow())); }

std::unique_ptr<WireResponse> WarcWriter::StartResponse() { return std::make_unique<Spooled>(*this); }

void WarcWriter::RecordRevisit(const WireExchange& exchange, std::string_view refers_to_date) {
  const std::string date = WarcDateNow();
  std::vector<WarcRecord> records;
  WarcRecord revisit = RevisitRecord(exchange, date, refers_to_date);
  // A revisit without request bytes is written alone. Otherwise its request record names the
  // revisit's own ID.
  if (!exchange.request.empty()) records.push_back(RequestRecord(exchange, date, NewRecordId(), revisit.Field("WARC-Record-ID")));
  records.push_back(std::move(revisit));
  Write(records);
}

std::vector<std::string> WarcWriter::Files() const {
  std::lock_guard lock(mu_);
  return files_;
}

std::uint64_t WarcWriter::Exchanges() const {
  std::lock_guard lock(mu_);
  return exchanges_;
}

std::string WarcWriter::Error() const {
  std::lock_guard lock(mu_);
  return error_;
}

}  // namespace sg::archive
