// Reads the records of a WARC file, plain or gzip-compressed (one member per record or
// the whole file in one), written by any tool. Records are read one at a time; the
// decompressed file is never held whole.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "archive/warc_record.h"

namespace sg::archive {

class WarcReader {
 public:
  WarcReader();
  ~WarcReader();
  WarcReader(const WarcReader&) = delete;
  WarcReader& operator=(const WarcReader&) = delete;

  // False with error set when the file cannot be read.
  bool Open(std::string_view path, std::string& error);
  // Takes bytes already in memory (tests, fuzzing).
  void OpenBytes(std::string bytes);
  // The next record; nullopt at the end, or on a malformed record with error set.
  std::optional<WarcRecord> Next(std::string& error);

 private:
  bool Fill();  // more decompressed bytes into pending_; false when none are left
  struct Inflater;
  std::string file_;
  std::size_t file_at_ = 0;
  std::unique_ptr<Inflater> inflater_;
  std::string pending_;
  std::size_t pending_at_ = 0;
  std::uint64_t records_ = 0;
};

}  // namespace sg::archive
