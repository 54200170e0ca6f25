/*
 * Inflates gzip bodies through zlib in bounded steps and streams each output chunk to a caller's
 * writer. It stops with a final state at the stream's end, on a zlib error, at the output cap or
 * on a refused write. CapFor turns a body's input size into that cap. Stream wraps the zlib state
 * so that a failed init shows as Broken from construction on, and Finish turns a stream still
 * Running into Broken.
 */
#include "capture/gzip_decoder.h"

#include <zlib.h>

namespace sg {

std::uint64_t GunzipLimits::CapFor(std::uint64_t input_size) const {
  // A max_ratio of zero counts as one, so the division below never divides by zero.
  const std::uint64_t ratio = max_ratio ? max_ratio : 1;
  // Comparing against max_output / ratio keeps input_size * ratio from overflowing. With the
  // defaults, 2,097,152 input bytes exceed 1,073,741 and get max_output, while 10,000 bytes get
  // 10,000,000.
  if (input_size == 0 || input_size > max_output / ratio) return max_output;
  return input_size * ratio < max_output ? input_size * ratio : max_output;
}

struct GzipDecoder::Stream {
  z_stream z{};
  bool ok = false;
  Stream() { ok = inflateInit2(&z, 16 + MAX_WBITS) == Z_OK; }  // 16: gzip framing only
  ~Stream() {
    if (ok) inflateEnd(&z);
  }
};

GzipDecoder::GzipDecoder(std::uint64_t cap) : z_(std::make_unique<Stream>()), cap_(cap) {
  if (!z_->ok) state_ = State::Broken;
}

GzipDecoder::~GzipDecoder() = default;

GzipDecoder::State GzipDecoder::Feed(std::string_view in, const std::function<bool(std::string_view)>& write) {
  unsigned char out[8192];
  z_stream& z = z_->z;
  while (state_ == State::Running) {
    const std::size_t step = in.size() < 8192 ? in.size() : 8192;
    // zlib takes a non-const pointer here but only reads through it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(step);
    z.next_out = out;
    z.avail_out = sizeof out;
    const int rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t used = step - z.avail_in;
    in.remove_prefix(used);
    const std::size_t got = sizeof out - z.avail_out;
    if (got > 0) {
      // The cap is checked before the chunk is written, so a chunk that would pass it is never
      // written and produced_ never exceeds cap_.
      if (produced_ + got > cap_) {
        state_ = State::OverCap;
        break;
      }
      produced_ += got;
      if (!write(std::string_view(reinterpret_cast<char*>(out), got))) {
        state_ = State::WriteFailed;
        break;
      }
    }
    if (rc == Z_STREAM_END) {
      state_ = State::Ended;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      state_ = State::Broken;
    } else if (used == 0 && got == 0) {
      break;  // everything given has been taken and written out: wait for more
    }
  }
  return state_;
}

GzipDecoder::State GzipDecoder::Finish() {
  if (state_ == State::Running) state_ = State::Broken;
  return state_;
}

}  // namespace sg
