#include "capture/response_parse.h"

#include <zlib.h>

#include <climits>

#include "base/text.h"

namespace sg {
namespace {

// The start of the first header line named name (any case), npos when none. Only lines
// after the status line count, so that a value that merely contains the name (an
// X-Original-Content-Length, say) is never taken for it.
std::size_t FindLine(std::string_view block, std::string_view name) {
  std::string lower = ToLowerAscii(block);
  std::string needle = "\r\n" + ToLowerAscii(name) + ":";
  std::size_t p = Find(lower, needle);
  return p == npos ? npos : p + 2;
}

}  // namespace

int ParseStatusCode(std::string_view response) {
  if (response.substr(0, 4) != "HTTP") return 0;
  std::size_t s = response.find(' ');
  if (s == std::string_view::npos) return 0;
  if (response.substr(0, s).find("\r\n") != std::string_view::npos) return 0;
  std::size_t t = response.find(' ', s + 1);
  if (t == std::string_view::npos) return 0;
  std::int64_t code = ReadDigits(response.substr(s + 1, t - s - 1));
  return code > INT_MAX ? INT_MAX : static_cast<int>(code);
}

std::size_t FindBodyStart(std::string_view response, std::size_t from) {
  std::size_t p = response.find("\r\n\r\n", from);
  return p == std::string_view::npos ? npos : p + 4;
}

std::string HeaderLineValue(std::string_view header_block, std::string_view name) {
  std::size_t p = FindLine(header_block, name);
  if (p == npos) return {};
  std::size_t start = p + name.size() + 1;
  std::size_t end = header_block.find("\r\n", start);
  if (end == std::string_view::npos) return {};
  std::string value = Trim(header_block.substr(start, end - start));
  // Tabs are blanks in a header value too.
  while (!value.empty() && value.back() == '\t') value.pop_back();
  std::size_t lead = value.find_first_not_of('\t');
  return lead == std::string::npos ? std::string() : value.substr(lead);
}

std::int64_t ParseContentLength(std::string_view header_block) {
  if (FindLine(header_block, "Content-Length") == npos) return -1;
  std::string v = HeaderLineValue(header_block, "Content-Length");
  std::size_t i = 0;
  std::int64_t n = 0;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') {
    if (n > (std::int64_t{1} << 62) / 10) return -1;
    n = n * 10 + (v[i] - '0');
    ++i;
  }
  if (i == 0) return -1;
  if (i < v.size()) {  // only a fraction may follow: "123.0" is 123
    if (v[i] != '.') return -1;
    for (++i; i < v.size(); ++i) {
      if (v[i] < '0' || v[i] > '9') return -1;
    }
  }
  return n;
}

bool IsChunked(std::string_view header_block) {
  std::string v = ToLowerAscii(HeaderLineValue(header_block, "Transfer-Encoding"));
  std::size_t comma = v.rfind(',');
  std::string last = Trim(comma == std::string::npos ? v : v.substr(comma + 1));
  return last == "chunked";
}

std::uint64_t ParseHexSize(std::string_view text) {
  std::uint64_t v = 0;
  for (char c : text) {
    int d = HexDigitValue(c);
    if (d < 0) break;
    if (v > (UINT64_MAX >> 4)) return UINT64_MAX;
    v = (v << 4) | static_cast<std::uint64_t>(d);
  }
  return v;
}

std::string DecodeChunked(std::string_view body) {
  std::string out;
  std::size_t q = body.find("\r\n");
  if (q == std::string_view::npos) return out;
  std::uint64_t size = ParseHexSize(body.substr(0, q));
  while (size != 0) {
    std::size_t data = q + 2;
    if (data >= body.size()) break;
    std::size_t available = body.size() - data;
    if (size >= available) {
      out.append(body.substr(data));
      break;
    }
    out.append(body.substr(data, static_cast<std::size_t>(size)));
    std::size_t next = data + static_cast<std::size_t>(size) + 2;
    if (next > body.size()) break;
    q = body.find("\r\n", next);
    if (q == std::string_view::npos) break;
    size = ParseHexSize(body.substr(next, q - next));
  }
  return out;
}

std::size_t ChunkedDecoder::Feed(std::string_view in, const std::function<void(std::string_view)>& out) {
  std::size_t i = 0;
  while (i < in.size() && state_ != State::Done && state_ != State::Failed) {
    char c = in[i];
    switch (state_) {
      case State::Size: {
        int d = HexDigitValue(c);
        if (d >= 0) {
          if (++digits_ > 16 || size_ > (std::uint64_t{1} << 58)) {
            state_ = State::Failed;
            break;
          }
          size_ = (size_ << 4) | static_cast<std::uint64_t>(d);
          ++i;
        } else if (digits_ == 0) {
          state_ = State::Failed;
        } else if (c == ' ' || c == '\t') {
          state_ = State::SizeBlank;
        } else if (c == ';') {
          state_ = State::Extension;
        } else if (c == '\r') {
          state_ = State::SizeLf;
          ++i;
        } else {
          state_ = State::Failed;
        }
        break;
      }
      case State::SizeBlank:
      case State::Extension:
        if (c == '\r') {
          state_ = State::SizeLf;
        } else if (c == '\n' || ++extra_ > kMaxLineExtra) {
          state_ = State::Failed;
          break;
        } else if (state_ == State::SizeBlank && c == ';') {
          state_ = State::Extension;
        } else if (state_ == State::SizeBlank && c != ' ' && c != '\t') {
          state_ = State::Failed;
          break;
        }
        ++i;
        break;
      case State::SizeLf:
        if (c != '\n') {
          state_ = State::Failed;
          break;
        }
        ++i;
        if (size_ > (std::uint64_t{1} << 62)) {
          state_ = State::Failed;
        } else {
          state_ = size_ == 0 ? State::TrailerStart : State::Data;
        }
        break;
      case State::Data: {
        std::size_t take = in.size() - i;
        if (take > size_) take = static_cast<std::size_t>(size_);
        out(in.substr(i, take));
        i += take;
        size_ -= take;
        if (size_ == 0) state_ = State::DataCr;
        break;
      }
      case State::DataCr:
        state_ = c == '\r' ? State::DataLf : State::Failed;
        ++i;
        break;
      case State::DataLf:
        if (c != '\n') {
          state_ = State::Failed;
          break;
        }
        ++i;
        state_ = State::Size;
        size_ = 0;
        digits_ = 0;
        extra_ = 0;
        break;
      case State::TrailerStart:
        if (c == '\r') {
          state_ = State::FinalLf;
          ++i;
        } else {
          state_ = State::Trailer;
        }
        break;
      case State::Trailer:
        if (c == '\n' || ++trailer_bytes_ > kMaxTrailers) {
          state_ = State::Failed;
          break;
        }
        if (c == '\r') state_ = State::TrailerLf;
        ++i;
        break;
      case State::TrailerLf:
        state_ = c == '\n' ? State::TrailerStart : State::Failed;
        ++i;
        break;
      case State::FinalLf:
        state_ = c == '\n' ? State::Done : State::Failed;
        ++i;
        break;
      case State::Done:
      case State::Failed:
        break;
    }
  }
  return i;
}

GunzipOutcome GunzipSteps(const std::function<std::string_view()>& next_input, std::uint64_t input_size,
                          const std::function<bool(std::string_view)>& write, GunzipLimits limits) {
  GunzipOutcome result;
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return result;  // gzip framing only
  const std::uint64_t ratio_cap =
      input_size > limits.max_output / (limits.max_ratio ? limits.max_ratio : 1) ? limits.max_output
                                                                               : input_size * limits.max_ratio;
  const std::uint64_t cap = ratio_cap < limits.max_output ? ratio_cap : limits.max_output;
  unsigned char out[8192];
  std::string_view pending;
  bool input_ended = false;
  for (;;) {
    if (pending.empty() && !input_ended) {
      pending = next_input();
      if (pending.empty()) input_ended = true;
    }
    std::size_t step = pending.size() < 8192 ? pending.size() : 8192;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pending.data()));
    z.avail_in = static_cast<uInt>(step);
    z.next_out = out;
    z.avail_out = sizeof out;
    int rc = inflate(&z, Z_NO_FLUSH);
    std::size_t used = step - z.avail_in;
    pending.remove_prefix(used);
    std::size_t got = sizeof out - z.avail_out;
    if (got > 0) {
      if (result.produced + got > cap) {
        result.bomb = true;
        break;
      }
      result.produced += got;
      if (!write(std::string_view(reinterpret_cast<char*>(out), got))) {
        result.write_failed = true;
        break;
      }
    }
    if (rc == Z_STREAM_END) {
      result.finished = true;
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;  // a broken stream keeps what came so far
    // No progress: the input ended before the end of the stream (a truncated body).
    if (used == 0 && got == 0) break;
  }
  inflateEnd(&z);
  return result;
}

std::string GunzipBody(std::string_view bytes, GunzipLimits limits) {
  std::string out;
  std::string_view rest = bytes;
  GunzipOutcome r = GunzipSteps(
      [&] {
        std::string_view piece = rest.substr(0, 8192);
        rest.remove_prefix(piece.size());
        return piece;
      },
      bytes.size(),
      [&](std::string_view piece) {
        out.append(piece);
        return true;
      },
      limits);
  if (r.bomb) return {};
  return out;
}

}  // namespace sg
