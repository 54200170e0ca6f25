// Removal of server-side code blocks from a stored page before the preview sends it.
#include "base/text.h"
#include "store/query_variant.h"

namespace sg {

std::string StripServerCode(std::string_view file_name, std::string_view body) {
  std::string_view open;
  std::string_view close;
  std::string_view ending = file_name.size() >= 3 ? file_name.substr(file_name.size() - 3) : file_name;
  if (ending == "asp") {
    open = "<%";
    close = "%>";
  } else if (ending == "php") {
    open = "<?";
    close = "?>";
  } else {
    return std::string(body);
  }

  // Blocks are removed one at a time, always the first opening marker of what is left
  // and the first closing marker from there on. The text left of a removed block holds
  // no opening marker, except one that the removal itself joins together from its last
  // byte and the next ones; so instead of searching the whole text again, the scan goes
  // on from the join. "out" is what is settled, body[i..] what is still to be scanned.
  std::string out;
  out.reserve(body.size());
  std::size_t i = 0;
  // Double-byte lead bytes that end "out" (they decide whether the first byte of the
  // rest is the second byte of a character), and the run of them before out's last byte
  // (what ends "out" once a join pops that byte). Kept up to date so nothing walks back.
  std::size_t out_trailing_leads = 0;
  std::size_t leads_before_last = 0;
  auto is_lead = [](char c) { return IsGbkLead(static_cast<unsigned char>(c)); };
  auto on_boundary = [&](std::size_t p) {
    std::size_t q = p;
    while (q > i && is_lead(body[q - 1])) --q;
    std::size_t run = p - q + (q == i ? out_trailing_leads : 0);
    return run % 2 == 0;
  };
  auto find_from = [&](std::string_view marker, std::size_t from) {
    std::size_t p = body.find(marker, from);
    while (p != npos && !on_boundary(p)) p = body.find(marker, p + 1);
    return p;
  };
  auto append = [&](std::string_view piece) {
    if (piece.empty()) return;
    std::size_t n = piece.size();
    std::size_t before_last = 0;
    while (before_last + 1 < n && is_lead(piece[n - 2 - before_last])) ++before_last;
    if (before_last + 1 == n) before_last += out_trailing_leads;
    std::size_t trailing = is_lead(piece[n - 1]) ? before_last + 1 : 0;
    leads_before_last = before_last;
    out_trailing_leads = trailing;
    out.append(piece);
  };

  while (true) {
    // A marker joined by the last removal: its first byte ends "out", its second is body[i].
    bool at_join = !out.empty() && out.back() == open[0] && i < body.size() && body[i] == open[1] &&
                   leads_before_last % 2 == 0;
    std::size_t opener = at_join ? i : find_from(open, i);
    if (opener == npos) break;
    std::size_t closer = find_from(close, opener);
    if (closer == npos) break;
    if (at_join) {
      out.pop_back();
      out_trailing_leads = leads_before_last;
      // Each byte is popped at most once, so this walk stays linear overall.
      if (out.empty()) {
        leads_before_last = 0;
      } else if (is_lead(out.back())) {
        leads_before_last = out_trailing_leads - 1;
      } else {
        std::size_t k = 0;
        while (k + 1 < out.size() && is_lead(out[out.size() - 2 - k])) ++k;
        leads_before_last = k;
      }
    } else {
      append(body.substr(i, opener - i));
    }
    i = closer + close.size();
  }
  append(body.substr(i));
  return out;
}

}  // namespace sg
