/*
 * Reads WARC records from a file held whole in memory, either plain or as gzip members when it
 * starts with the gzip magic bytes. Fill moves the file into pending_ a step at a time, inflating
 * through one zlib stream that is reset at each member's end, and compacts the consumed front of
 * pending_. Next skips line ends between records, finds the CRLF blank line that ends the header
 * block, and parses WARC-Type and Content-Length apart from the other fields. It then fills until
 * the whole block is held and copies it out. Open or OpenBytes must come before Next, and a
 * nullopt with an empty error marks a clean end.
 */
#include "archive/warc_reader.h"

#include <zlib.h>

#include <cstdlib>

#include "base/fs.h"
#include "base/text.h"

namespace sg::archive {

// The longest header block of one record that is looked for before the record is
// called malformed; blocks themselves are bounded only by their Content-Length.
constexpr std::size_t kMaxRecordHead = 1 << 20;
// Bytes of the plain file, or of inflated output, added by one Fill.
constexpr std::size_t kStep = 256 * 1024;

struct WarcReader::Inflater {
  z_stream z{};
  bool ended = false;
  Inflater() { inflateInit2(&z, 15 + 16); }
  ~Inflater() { inflateEnd(&z); }
};

WarcReader::WarcReader() = default;
WarcReader::~WarcReader() = default;

bool WarcReader::Open(std::string_view path, std::string& error) {
  auto bytes = fs::ReadWhole(path);
  if (!bytes) {
    error = "cannot read " + fs::ShownPath(path);
    return false;
  }
  OpenBytes(std::move(*bytes));
  return true;
}

void WarcReader::OpenBytes(std::string bytes) {
  file_ = std::move(bytes);
  file_at_ = 0;
  pending_.clear();
  pending_at_ = 0;
  inflater_.reset();
  // Only the first two bytes decide: a file that starts with the gzip magic is read as gzip
  // throughout.
  if (file_.size() >= 2 && static_cast<unsigned char>(file_[0]) == 0x1f && static_cast<unsigned char>(file_[1]) == 0x8b)
    inflater_ = std::make_unique<Inflater>();
}

bool WarcReader::Fill() {
  // The consumed front is erased only once it is at least half of pending_, for example 600 of
  // 1000 bytes, so each compaction moves about as many bytes as it drops at most.
  if (pending_at_ > 0 && pending_at_ >= pending_.size() / 2) {
    pending_.erase(0, pending_at_);
    pending_at_ = 0;
  }
  if (!inflater_) {
    if (file_at_ >= file_.size()) return false;
    const std::size_t n = std::min(kStep, file_.size() - file_at_);
    pending_.append(file_, file_at_, n);
    file_at_ += n;
    return true;
  }
  z_stream& z = inflater_->z;
  const std::size_t before = pending_.size();
  char buffer[kStep];
  // Inflation repeats until some output appears, because a round can consume input, such as a
  // member's header, without producing any.
  while (pending_.size() == before) {
    if (file_at_ >= file_.size()) return false;
    z.next_in = reinterpret_cast<Bytef*>(file_.data() + file_at_);
    // avail_in is capped at 1 GiB to fit zlib's field; used is measured from next_in, so input
    // left untaken is offered again on the next round.
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(file_.size() - file_at_, 1 << 30));
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    const int rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t used = static_cast<std::size_t>(reinterpret_cast<char*>(z.next_in) - (file_.data() + file_at_));
    file_at_ += used;
    pending_.append(buffer, sizeof buffer - z.avail_out);
    if (rc == Z_STREAM_END) {
      inflateReset(&z);  // the next member, if any
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      file_at_ = file_.size();  // a broken stream ends the file
      return pending_.size() != before;
    } else if (used == 0 && z.avail_out != 0) {
      file_at_ = file_.size();  // a cut member
      return pending_.size() != before;
    }
  }
  return true;
}

std::optional<WarcRecord> WarcReader::Next(std::string& error) {
  error.clear();
  // Records are separated by two line ends; tolerate more blank lines between them.
  std::size_t head_end = std::string::npos;
  while (true) {
    while (pending_at_ < pending_.size() && (pending_[pending_at_] == '\r' || pending_[pending_at_] == '\n'))
      ++pending_at_;
    // Only CRLF line ends are accepted in a WARC head, unlike the HTTP parsing, which also takes
    // bare LF.
    head_end = pending_.find("\r\n\r\n", pending_at_);
    if (head_end != std::string::npos) break;
    if (pending_.size() - pending_at_ > kMaxRecordHead) {
      error = "record " + std::to_string(records_ + 1) + ": no end of its header block";
      return std::nullopt;
    }
    // The file has run out: leftover bytes mean a cut record, while none mean a clean end with
    // error left empty.
    if (!Fill()) {
      if (pending_at_ < pending_.size()) error = "record " + std::to_string(records_ + 1) + ": cut short";
      return std::nullopt;
    }
  }
  const std::string_view head(pending_.data() + pending_at_, head_end - pending_at_);
  if (!StartsWith(head, "WARC/")) {
    error = "record " + std::to_string(records_ + 1) + ": does not start with a WARC version line";
    return std::nullopt;
  }
  WarcRecord record;
  std::size_t length = 0;
  bool has_length = false;
  // The version line is skipped, so a head made of that line alone yields no fields.
  std::string_view rest = head.substr(std::min(head.size(), head.find("\r\n") == std::string_view::npos ? head.size() : head.find("\r\n") + 2));
  while (!rest.empty()) {
    const std::size_t end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string name(line.substr(0, colon));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      const std::string lower = ToLowerAscii(name);
      // Names match without case. WARC-Type and Content-Length go to their own members, and every
      // other field is kept in order under its name as written.
      if (lower == "warc-type") {
        record.type = std::string(value);
      } else if (lower == "content-length") {
        const std::string text(value);
        char* stop = nullptr;
        const unsigned long long n = std::strtoull(text.c_str(), &stop, 10);
        // The length must be 1 to 15 digits, so it cannot overflow; "12a" or an empty value ends
        // reading with an error.
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || *stop != '\0' ||
            text.size() > 15) {
          error = "record " + std::to_string(records_ + 1) + ": bad Content-Length";
          return std::nullopt;
        }
        length = static_cast<std::size_t>(n);
        has_length = true;
      } else {
        record.fields.emplace_back(std::move(name), std::string(value));
      }
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  if (!has_length) {
    error = "record " + std::to_string(records_ + 1) + ": no Content-Length";
    return std::nullopt;
  }
  // The offset is counted from pending_at_, which Fill moves back along with the text when it
  // erases the front; pending_at_ 10 and head_end 50 give 44.
  const std::size_t block_at = head_end + 4 - pending_at_;
  while (pending_.size() - pending_at_ < block_at + length) {
    if (!Fill()) {
      error = "record " + std::to_string(records_ + 1) + ": its block is cut short";
      return std::nullopt;
    }
  }
  record.block = pending_.substr(pending_at_ + block_at, length);
  pending_at_ += block_at + length;
  ++records_;
  return record;
}

}  // namespace sg::archive
