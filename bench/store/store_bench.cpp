// Link rewriting of stored pages and the code page 936 search it rests on.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "base/text.h"
#include "store/content.h"

namespace {

// Every input is cut to exactly this size, so the bytes-per-second figures of all benchmarks
// compare directly.
constexpr std::size_t kPageSize = 1 << 20;
constexpr const char* kSiteHost = "www.example.com";

// A page of about 1 MiB: CR LF lines of ASCII markup and GBK text with links to the
// site host, to other hosts, https links and scheme-relative ones.
std::string MixedPage() {
  const std::string chinese = sg::G("这是一个用于测试的中文段落，包含常见的汉字与标点符号。网站整站下载工具。");
  // Six link forms are used: the site host, another host, https, scheme-relative, the bare domain
  // and an upper-case scheme; n % 6 repeats them in this order.
  const char* links[] = {
      "<a href=\"http://www.example.com/news/2013/a.html\">",
      "<img src=\"http://img.example.net/pics/photo.jpg\">",
      "<a href=\"https://secure.example.org/login\">",
      "<script src=\"//cdn.example.com/lib.js\"></script>",
      "<a href=\"http://example.com/about.html\">",
      "<link href=\"HTTP://WWW.example.com/style.css\">",
  };
  std::string page =
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
      "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n<head><meta charset=\"gbk\"></head>\r\n<body>\r\n";
  std::size_t n = 0;
  // Paragraphs are added until the page reaches at least 1 MiB; the resize below then cuts the
  // last paragraph off part way through.
  while (page.size() < kPageSize) {
    page += "<p class=\"item\">";
    page += chinese;
    page += links[n % 6];
    page += chinese.substr(0, 40);
    page += "</a> some ascii text about the page, with the usual words and tags</p>\r\n";
    ++n;
  }
  page.resize(kPageSize);
  return page;
}

std::string AsciiText() {
  std::string text;
  const char* words = "the quick brown fox jumps over the lazy dog while http clients fetch pages ";
  while (text.size() < kPageSize) text += words;
  text.resize(kPageSize);
  return text;
}

void BM_RewriteForStore(benchmark::State& state) {
  const std::string page = MixedPage();
  for (auto _ : state) {
    // The copy is needed because RewriteForStore changes its argument in place; the cost of the
    // copy is included in each iteration.
    std::string out = page;
    sg::RewriteForStore(out, "/news/index.html", "text/html", kSiteHost);
    // DoNotOptimize keeps the result from being treated as unused and removed.
    benchmark::DoNotOptimize(out.data());
  }
  // Throughput is counted in input bytes: iterations times the page size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_RewriteForStore)->Unit(benchmark::kMillisecond);

void BM_RewriteLinks(benchmark::State& state) {
  const std::string page = MixedPage();
  for (auto _ : state) {
    // RewriteLinks returns a new string, so the page can be reused without copying.
    std::string out = sg::RewriteLinks(page, kSiteHost);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_RewriteLinks)->Unit(benchmark::kMillisecond);

// A needle that does not occur: both searches read the whole text.
const char kNeedle[] = "http://www.example.com/";

void BM_GbkFindAscii(benchmark::State& state) {
  const std::string text = AsciiText();
  for (auto _ : state) {
    // Find and memmem scan the same text for the same needle, so the gap between the two pairs of
    // results is the cost of Find's extra checks.
    std::size_t p = sg::Find(text, kNeedle);
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_GbkFindAscii)->Unit(benchmark::kMicrosecond);

void BM_MemmemAscii(benchmark::State& state) {
  const std::string text = AsciiText();
  for (auto _ : state) {
    // sizeof minus one leaves out the terminating NUL.
    const void* p = ::memmem(text.data(), text.size(), kNeedle, sizeof kNeedle - 1);
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_MemmemAscii)->Unit(benchmark::kMicrosecond);

// The same on the mixed page, where every match candidate is checked for a boundary.
void BM_GbkFindMixed(benchmark::State& state) {
  const std::string text = MixedPage();
  for (auto _ : state) {
    std::size_t p = sg::Find(text, "http://www.example.com/zz");
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_GbkFindMixed)->Unit(benchmark::kMicrosecond);

void BM_MemmemMixed(benchmark::State& state) {
  const std::string text = MixedPage();
  // The same needle as the Find benchmark above, so the two timings pair up.
  const char needle[] = "http://www.example.com/zz";
  for (auto _ : state) {
    const void* p = ::memmem(text.data(), text.size(), needle, sizeof needle - 1);
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_MemmemMixed)->Unit(benchmark::kMicrosecond);

}  // namespace
