// gzip decoding (RFC 1952) as the bytes come: one decoder serves a whole body read back
// from its buffer and a body streamed into the store's file as it arrives.
//
// gzip framing only: a deflate body, with or without its zlib wrapper, does not decode
// and is stored as it came. Decoding ends with the first member; bytes after it (a
// second member, trailing garbage) are ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace sg {

// Limits against a small body that unpacks to a huge one.
struct GunzipLimits {
  std::uint64_t max_output = std::uint64_t{1} << 30;  // 1 GiB
  std::uint64_t max_ratio = 1000;                     // output bytes per input byte

  // The most output allowed for input_size input bytes (0: not known yet, max_output).
  std::uint64_t CapFor(std::uint64_t input_size) const;
};

class GzipDecoder {
 public:
  enum class State {
    Running,      // wants more input
    Ended,        // the end of the gzip stream was reached
    Broken,       // the stream is not gzip, or broke off midway: what came out stands
    OverCap,      // the output passed its cap: the body counts as undecodable
    WriteFailed,  // write returned false
  };

  // Output beyond cap bytes makes the decoder stop with OverCap.
  explicit GzipDecoder(std::uint64_t cap);
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  // Decodes in, taken in steps of at most 8192 bytes; the output goes to write in pieces
  // of at most 8192 bytes (false from write stops). Once the state is no longer Running,
  // further input is ignored.
  State Feed(std::string_view in, const std::function<bool(std::string_view)>& write);
  // The input has ended: a stream still Running was cut short (what came out stands).
  State Finish();

  State Current() const { return state_; }
  std::uint64_t Produced() const { return produced_; }

 private:
  struct Stream;
  std::unique_ptr<Stream> z_;
  std::uint64_t cap_;
  std::uint64_t produced_ = 0;
  State state_ = State::Running;
};

}  // namespace sg
