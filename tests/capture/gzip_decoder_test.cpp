#include "capture/gzip_decoder.h"

#include <gtest/gtest.h>

#include "gzip.h"

namespace sg {
namespace {

using test::Gzip;

struct Decoded {
  std::string out;
  GzipDecoder::State state;
};

// bytes fed in pieces of step, as a body arrives; the cap as for a whole body.
Decoded Decode(std::string_view bytes, std::size_t step, GunzipLimits limits = {}) {
  GzipDecoder gzip(limits.CapFor(bytes.size()));
  Decoded d;
  for (std::size_t i = 0; i < bytes.size() && gzip.Current() == GzipDecoder::State::Running; i += step) {
    gzip.Feed(bytes.substr(i, step), [&](std::string_view piece) {
      EXPECT_LE(piece.size(), 8192u);
      d.out.append(piece);
      return true;
    });
  }
  d.state = gzip.Finish();
  EXPECT_EQ(gzip.Produced(), d.out.size());
  return d;
}

TEST(GzipDecoderTest, Table) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + " of a page\n";
  const std::string gz = Gzip(text, 9);
  std::string broken = gz;
  broken[broken.size() / 2] ^= 0x55;
  using S = GzipDecoder::State;
  struct Row {
    std::string name;
    std::string bytes;
    S state;
    std::string out;  // checked unless the row says otherwise below
  };
  const Row rows[] = {
      {"whole", gz, S::Ended, text},
      {"not gzip", "plain text, not gzip", S::Broken, ""},
      {"empty", "", S::Broken, ""},
      // Trailing garbage and a second member: the first stream only.
      {"trailing garbage", gz + "garbage", S::Ended, text},
      {"second member", gz + Gzip("second", 9), S::Ended, text},
  };
  for (const Row& r : rows) {
    for (std::size_t step : {std::size_t{1000}, std::size_t{8192}, std::size_t{100000}}) {
      Decoded d = Decode(r.bytes, step);
      EXPECT_EQ(d.state, r.state) << r.name << " step " << step;
      EXPECT_EQ(d.out, r.out) << r.name << " step " << step;
    }
  }
  // Truncated: what was decoded so far, a prefix of the text.
  Decoded part = Decode(std::string_view(gz).substr(0, gz.size() / 2), 8192);
  EXPECT_EQ(part.state, S::Broken);
  EXPECT_FALSE(part.out.empty());
  EXPECT_LT(part.out.size(), text.size());
  EXPECT_EQ(text.compare(0, part.out.size(), part.out), 0);
  // A broken byte in the middle ends decoding without a crash.
  EXPECT_LE(Decode(broken, 8192).out.size(), 2 * text.size());
}

TEST(GzipDecoderTest, BombLimitsAndWriteFailure) {
  std::string zeros(8 << 20, '\0');  // 8 MiB of zeros compress about 1000:1
  const std::string gz = Gzip(zeros, 9);
  GunzipLimits ratio;
  ratio.max_ratio = 100;
  EXPECT_EQ(Decode(gz, 8192, ratio).state, GzipDecoder::State::OverCap) << "past the ratio: undecodable";
  GunzipLimits size;
  size.max_output = 1 << 20;
  EXPECT_EQ(Decode(gz, 8192, size).state, GzipDecoder::State::OverCap) << "past the output cap: undecodable";
  GunzipLimits wide;
  wide.max_ratio = 100000;
  Decoded all = Decode(gz, 8192, wide);
  EXPECT_EQ(all.state, GzipDecoder::State::Ended);
  EXPECT_EQ(all.out.size(), zeros.size());

  GzipDecoder gzip(GunzipLimits{}.CapFor(0));
  EXPECT_EQ(gzip.Feed(Gzip("abc", 9), [](std::string_view) { return false; }), GzipDecoder::State::WriteFailed);
}

TEST(GzipDecoderTest, CapForInput) {
  GunzipLimits l;
  l.max_output = 1000;
  l.max_ratio = 10;
  EXPECT_EQ(l.CapFor(0), 1000u);   // length not known
  EXPECT_EQ(l.CapFor(7), 70u);
  EXPECT_EQ(l.CapFor(100), 1000u);
  EXPECT_EQ(l.CapFor(UINT64_MAX), 1000u);  // never overflows
}

}  // namespace
}  // namespace sg
