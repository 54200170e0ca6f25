// The batch tab's generator: a numbered series of page addresses from a template.
#include <string>

#include "base/text.h"
#include "crawler/crawl_job.h"
#include "crawler/link_resolve.h"
#include "net/request_target.h"

namespace sg::crawler {

void CrawlJob::AddBatchAddresses(BatchInputs& inputs) {
  std::int64_t first = ReadInteger(inputs.start);
  std::int64_t last = ReadInteger(inputs.end);
  // The difference of two saturated 64-bit readings still fits in 128 bits. A series
  // longer than kMaxBatch would hold the window's thread for hours; it is refused
  // like an empty one (an end below the start).
  __int128 count = static_cast<__int128>(last) - first + 1;
  // A box without a digit reads as 0; an empty box is taken for a slip, not for 0.
  const bool has_numbers = inputs.start.find_first_of("0123456789") != std::string::npos &&
                           inputs.end.find_first_of("0123456789") != std::string::npos;
  if (!has_numbers || count <= 0 || count > kMaxBatch) {
    Show(G("开始或结束 输入不正确"));
    return;
  }
  if (inputs.address_template.compare(0, 4, "http") != 0) inputs.address_template.insert(0, "http://");

  bool queued_any = false;
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(count); ++i) {
    // Each address as the address bar would send it: ASCII, the path escaped from UTF-8.
    std::string address = WireAddressOfTyped(ReplacedAll(inputs.address_template, "{*}", std::to_string(first + i)));
    if (!IsFetchableAddress(address)) continue;  // "http://mailto:a1@b": no host to ask
    CrawlEntry entry;
    entry.url = std::move(address);
    entry.depth = inputs.no_further_scan ? kBatchNoScanDepth : 1;
    if (!pages_.AppendIfNew(entry)) continue;  // queued already
    progress_.CountQueued(entry.url);
    queued_any = true;
  }
  if (queued_any) SignalWork();
  Show(G("执行完毕"));
}

}  // namespace sg::crawler
