// Content classification, link rewriting for offline use, and announced content types.
#include "store/content.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <vector>

#include "base/text.h"
#include "store/path_map.h"

namespace sg {
namespace {

bool EndsWithFolded(std::string_view name, std::string_view lower_suffix) {
  if (name.size() < lower_suffix.size()) return false;
  std::string_view tail = name.substr(name.size() - lower_suffix.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != lower_suffix[i]) return false;
  }
  return true;
}

// Which spellings of the scheme occur at all, and which of them are followed by a
// script-escaped "\/\/". A replacement only ever inserts "/" or "\/", so a text without
// "Http:" can never come to hold "Http://" later: the passes for absent spellings are
// skipped, which leaves the result exactly as if they had run.
struct SchemeSpellings {
  bool lower = false;  // http:
  bool title = false;  // Http:
  bool upper = false;  // HTTP:
  bool escaped_lower = false;  // http:\/\/ (and the same for the other two)
  bool escaped_title = false;
  bool escaped_upper = false;
};

// A stretch of the body, [begin, end), in which no replacement may start.
struct Span {
  std::size_t begin;
  std::size_t end;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Letters, digits, '-', '_', '.', and every byte of a double-byte character: what an
// XML name (and so a namespace prefix) is made of, and ':' between prefix and name.
bool IsNameByte(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_' ||
         u == '.' || u == ':' || u >= 0x80;
}

bool EqualsFolded(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != lower[i]) return false;
  }
  return true;
}

// How far the checks below look around one link, so that a hostile page of links
// costs a bounded amount of work per link.
constexpr std::size_t kLookAround = 1024;

// The end of an attribute value that starts at value (its closing quote, or for an
// unquoted value the first space or '>'); value + 1 when none lies within reach, which
// still covers the link at the value's start.
std::size_t ValueEnd(std::string_view body, std::size_t value, char quote) {
  const std::size_t limit = std::min(body.size(), value + kLookAround);
  for (std::size_t i = value; i < limit; ++i) {
    const char c = body[i];
    if (quote ? c == quote : (IsSpace(c) || c == '>')) return i;
  }
  return value + 1;
}

// A namespace declaration whose value starts at link: xmlns="..." or xmlns:name='...',
// with the spaces the XML grammar allows around '=', either quote (a script-escaped
// \" too), or no quote as HTML allows. The span covers the value.
std::optional<Span> NamespaceValueAt(std::string_view body, std::size_t link) {
  std::size_t i = link;
  char quote = 0;
  if (i > 0 && (body[i - 1] == '"' || body[i - 1] == '\'')) {
    quote = body[--i];
    if (i > 0 && body[i - 1] == '\\') --i;
  }
  const std::size_t floor = link > kLookAround ? link - kLookAround : 0;
  while (i > floor && IsSpace(body[i - 1])) --i;
  if (i == 0 || body[i - 1] != '=') return std::nullopt;
  --i;
  while (i > floor && IsSpace(body[i - 1])) --i;
  const std::size_t name_end = i;
  while (i > floor && IsNameByte(body[i - 1])) --i;
  // The whole name must be in view, and nothing of a name may stand before it: a
  // trail byte that looks like 'x' has its lead byte there.
  if (i > 0 && IsNameByte(body[i - 1])) return std::nullopt;
  const std::string_view name = body.substr(i, name_end - i);
  const bool declares = EqualsFolded(name, "xmlns") ||
                        (name.size() > 6 && EqualsFolded(name.substr(0, 6), "xmlns:") &&
                         name.find(':', 6) == std::string_view::npos);
  if (!declares) return std::nullopt;
  return Span{link, ValueEnd(body, link, quote)};
}

// A quoted W3C namespace identifier as scripts pass it to createElementNS and its kin.
std::optional<Span> NamespaceLiteralAt(std::string_view body, std::size_t link) {
  static constexpr std::string_view kIdentifiers[] = {
      "http://www.w3.org/2000/svg",         "http://www.w3.org/1999/xhtml",
      "http://www.w3.org/1999/xlink",       "http://www.w3.org/1998/Math/MathML",
      "http://www.w3.org/XML/1998/namespace", "http://www.w3.org/2000/xmlns/",
  };
  if (link == 0) return std::nullopt;
  const char quote = body[link - 1];
  if (quote != '"' && quote != '\'' && quote != '`') return std::nullopt;
  for (std::string_view id : kIdentifiers) {
    if (body.substr(link, id.size()) != id) continue;
    const std::string_view after = body.substr(link + id.size(), 2);
    if ((!after.empty() && after[0] == quote) || (after.size() == 2 && after[0] == '\\' && after[1] == quote))
      return Span{link, link + id.size()};
  }
  return std::nullopt;
}

// Every <!DOCTYPE ...> declaration (any letter case), with its internal subset when it
// has one ("[ <!ENTITY ns "http://..."> ]"), as spans.
void AddDoctypeSpans(std::string_view body, std::vector<Span>& spans) {
  // Found by their '!', which is rarer than '<' and never the second byte of a
  // character (neither is '<'), so a plain byte search is both fast and right here.
  const char* const data = body.data();
  for (std::size_t from = 1; from < body.size();) {
    const void* bang = std::memchr(data + from, '!', body.size() - from);
    if (!bang) break;
    const std::size_t p = static_cast<std::size_t>(static_cast<const char*>(bang) - data) - 1;
    from = p + 2;
    if (body[p] != '<' || !EqualsFolded(body.substr(p + 2, std::min<std::size_t>(7, body.size() - p - 2)), "doctype"))
      continue;
    std::size_t end = npos;
    std::size_t subset = npos;
    // Walked a character at a time: '[' and ']' are also trail bytes of double-byte ones.
    for (std::size_t i = p + 9; i < body.size(); ++i) {
      const char c = body[i];
      if (IsGbkLead(static_cast<unsigned char>(c)) && i + 1 < body.size()) {
        ++i;
      } else if (c == '>') {
        end = i + 1;
        break;
      } else if (c == '[') {
        subset = i;
        break;
      }
    }
    if (subset != npos) {
      // The subset ends at the ']' that a '>' follows; a broken one at the first '>'.
      const std::size_t close = Find(body, "]", subset);
      std::size_t gt = close == npos ? npos : Find(body, ">", close);
      if (gt == npos) gt = Find(body, ">", subset);
      end = gt == npos ? npos : gt + 1;
    }
    if (end == npos) end = body.size();  // an unterminated declaration runs to the end
    spans.push_back({p, end});
    from = std::max(from, end);
  }
}

struct BodyScan {
  SchemeSpellings has;
  std::vector<Span> kept;  // sorted, not overlapping
};

BodyScan ScanBody(std::string_view body) {
  BodyScan scan;
  SchemeSpellings& s = scan.has;
  // "http:" and "Http:" both hold "ttp:"; "HTTP:" holds "TTP:". Byte-level presence is
  // enough for the spellings: it only decides whether a pass may be skipped.
  auto each = [&](std::string_view needle, auto&& on_hit) {
    const char* p = body.data();
    const char* end = body.data() + body.size();
    while (p < end) {
      const void* hit = ::memmem(p, static_cast<std::size_t>(end - p), needle.data(), needle.size());
      if (!hit) break;
      const char* h = static_cast<const char*>(hit);
      if (h > body.data()) on_hit(static_cast<std::size_t>(h - body.data()) - 1);
      p = h + 1;
    }
  };
  auto look_at = [&](std::size_t link) {
    if (auto span = NamespaceValueAt(body, link)) scan.kept.push_back(*span);
    else if (auto literal = NamespaceLiteralAt(body, link)) scan.kept.push_back(*literal);
  };
  auto escaped = [&](std::size_t link) { return body.substr(link + 5, 4) == "\\/\\/"; };
  each("ttp:", [&](std::size_t link) {
    const char first = body[link];
    if (first == 'h') {
      s.lower = true;
      s.escaped_lower = s.escaped_lower || escaped(link);
      look_at(link);
    } else if (first == 'H') {
      s.title = true;
      s.escaped_title = s.escaped_title || escaped(link);
      look_at(link);
    }
  });
  each("TTP:", [&](std::size_t link) {
    if (body[link] != 'H') return;
    s.upper = true;
    s.escaped_upper = s.escaped_upper || escaped(link);
    look_at(link);
  });
  if (!s.lower && !s.title && !s.upper) return scan;
  AddDoctypeSpans(body, scan.kept);
  if (scan.kept.empty()) return scan;
  std::sort(scan.kept.begin(), scan.kept.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::vector<Span> merged;
  for (const Span& span : scan.kept) {
    if (!merged.empty() && span.begin <= merged.back().end) merged.back().end = std::max(merged.back().end, span.end);
    else merged.push_back(span);
  }
  scan.kept = std::move(merged);
  return scan;
}

// ReplaceAllFrom that leaves alone every match starting inside a kept span (or running
// into one), and moves the spans along with the bytes the replacements remove. Every
// replacement is shorter than its needle, so the text is compacted in place: what is
// written never reaches the bytes still to be searched.
void ReplaceOutside(std::string& text, std::size_t from, std::string_view needle, std::string_view replacement,
                    std::vector<Span>& kept) {
  if (kept.empty()) {
    ReplaceAllFrom(text, from, needle, replacement);
    return;
  }
  std::size_t p = Find(text, needle, from);
  if (p == npos) return;
  InPlaceReplacer shrink(text);
  std::size_t next = 0;  // first span not yet moved
  auto move_span = [&] {
    kept[next] = {kept[next].begin - shrink.Removed(), kept[next].end - shrink.Removed()};
    ++next;
  };
  while (p != npos) {
    while (next < kept.size() && kept[next].end <= p) move_span();
    if (next < kept.size() && kept[next].begin < p + needle.size()) {
      p = Find(text, needle, std::max(p + 1, kept[next].end));
      continue;
    }
    shrink.Replace(p, needle.size(), replacement);
    p = Find(text, needle, shrink.Read());
  }
  while (next < kept.size()) move_span();
  shrink.Finish();
}

// The rewriting itself, on the bytes in out that scan was made of; a pass whose scheme
// spelling the body lacks is skipped.
void RewriteLinksInPlace(std::string& out, std::string_view site_host, BodyScan scan) {
  const SchemeSpellings& has = scan.has;
  std::vector<Span>& kept = scan.kept;
  // The first three lines, at most 600 bytes, stay as they are: they hold the document
  // type declaration and namespace addresses. A chained search that follows a failed
  // one starts again from the beginning, so a page with a single CR LF is protected up
  // to that line end, and one with two line ends is not protected at all. Namespace
  // values and document type declarations are kept wherever they stand (kept spans),
  // which also covers files with other line ends.
  std::size_t p1 = Find(out, "\r\n");
  std::size_t p2 = Find(out, "\r\n", p1 == npos ? 0 : p1 + 2);
  std::size_t p3 = Find(out, "\r\n", p2 == npos ? 0 : p2 + 2);
  std::size_t protect = p3 == npos ? 0 : std::min<std::size_t>(p3, 599);

  struct Prefix {
    std::string_view text;
    bool present;
  };
  // Script-escaped links to the site's own hosts ("http:\/\/host\/path", as JSON and
  // escaped script strings hold them) become "\/path". They go first: their
  // replacement cannot form a plain link for the passes below.
  const std::string host_escaped = std::string(site_host) + "\\/";
  const Prefix kEscapedSiteHostPrefixes[] = {
      {"http:\\/\\/", has.escaped_lower},     {"Http:\\/\\/", has.escaped_title},
      {"HTTP:\\/\\/", has.escaped_upper},     {"Http:\\/\\/www.", has.escaped_title},
      {"http:\\/\\/www.", has.escaped_lower}, {"http:\\/\\/WWW.", has.escaped_lower},
      {"HTTP:\\/\\/WWW.", has.escaped_upper},
  };
  for (const auto& prefix : kEscapedSiteHostPrefixes)
    if (prefix.present) ReplaceOutside(out, 0, std::string(prefix.text) + host_escaped, "\\/", kept);

  const std::string host_slash = std::string(site_host) + "/";
  const Prefix kSiteHostPrefixes[] = {
      {"http://", has.lower},     {"Http://", has.title},     {"HTTP://", has.upper}, {"Http://www.", has.title},
      {"http://www.", has.lower}, {"http://WWW.", has.lower}, {"HTTP://WWW.", has.upper},
  };
  for (const auto& prefix : kSiteHostPrefixes)
    if (prefix.present) ReplaceOutside(out, 0, std::string(prefix.text) + host_slash, "/", kept);

  // The same for links to the site's own hosts over https, and for scheme-relative ones
  // ("//host/path"), which a page served over https uses as often: both become root-relative.
  // The scheme-relative pass goes last, so that it sees only what no scheme precedes.
  // A "//host/" right after a colon belongs to a scheme this code does not rewrite
  // ("hTTp://host/", "ftp://host/"): it is kept whole.
  auto keep_after_colon = [&](const std::string& needle) {
    std::vector<Span> tails;
    for (std::size_t p = Find(out, needle); p != npos; p = Find(out, needle, p + 1)) {
      if (p > 0 && out[p - 1] == ':') tails.push_back({p - 1, p + needle.size()});
    }
    if (tails.empty()) return;
    kept.insert(kept.end(), tails.begin(), tails.end());
    std::sort(kept.begin(), kept.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    std::vector<Span> merged;
    for (const Span& span : kept) {
      if (!merged.empty() && span.begin <= merged.back().end) merged.back().end = std::max(merged.back().end, span.end);
      else merged.push_back(span);
    }
    kept.swap(merged);
  };
  // Every pattern below names the site's host: a page that no longer names it (the
  // common case once its http links are done) is spared some thirty passes.
  if (!site_host.empty() && Find(out, site_host) != npos) {
    for (const char* www : {"", "www.", "WWW."}) {
      for (const char* scheme : {"https:\\/\\/", "Https:\\/\\/", "HTTPS:\\/\\/"}) {
        ReplaceOutside(out, 0, std::string(scheme) + www + host_escaped, "\\/", kept);
      }
      const std::string relative = std::string("\\/\\/") + www + host_escaped;
      keep_after_colon(relative);
      ReplaceOutside(out, 0, relative, "\\/", kept);
    }
    for (const char* www : {"", "www.", "WWW."}) {
      for (const char* scheme : {"https://", "Https://", "HTTPS://"}) {
        ReplaceOutside(out, 0, std::string(scheme) + www + host_slash, "/", kept);
      }
      const std::string relative = std::string("//") + www + host_slash;
      keep_after_colon(relative);
      ReplaceOutside(out, 0, relative, "/", kept);
    }
  }

  const Prefix kSchemes[] = {{"http://", has.lower}, {"Http://", has.title}, {"HTTP://", has.upper}};
  for (const auto& scheme : kSchemes)
    if (scheme.present) ReplaceOutside(out, protect, scheme.text, "/", kept);
}

std::string RewriteLinksWith(std::string_view body, std::string_view site_host, BodyScan scan) {
  std::string out(body);
  RewriteLinksInPlace(out, site_host, std::move(scan));
  return out;
}

}  // namespace

bool IsMediaName(std::string_view name) {
  static constexpr std::string_view kFour[] = {".swf", ".jpg", ".gif", ".png", ".bmp", ".tif",
                                               ".mp4", ".flv", ".exe", ".mp3", ".wav"};
  for (auto e : kFour)
    if (EndsWithFolded(name, e)) return true;
  return EndsWithFolded(name, ".mpeg") || EndsWithFolded(name, ".js");
}

namespace {

// Media are stored as they came, unless the type says text, script or style sheet.
bool KeptAsMedia(std::string& request_path, std::string_view content_type) {
  bool media = IsMediaName(FileNamePart(request_path));
  if (!content_type.empty() &&
      (Contains(content_type, "javascrip") || Contains(content_type, "text") || Contains(content_type, "/css")))
    media = false;
  return media;
}

}  // namespace

RewriteScreen::RewriteScreen(std::string& request_path, std::string_view content_type, std::string_view site_host)
    : site_host_(site_host), media_(KeptAsMedia(request_path, content_type)) {}

namespace {

// True when the bytes hold "http:", "Http:" or "HTTP:", the scheme spellings that the
// link scan acts on. One pass over the colons: they are rare in binary bodies.
bool HasHttpScheme(std::string_view v) {
  const char* p = v.data();
  const char* end = v.data() + v.size();
  while (p < end) {
    const char* colon = static_cast<const char*>(std::memchr(p, ':', static_cast<std::size_t>(end - p)));
    if (!colon) return false;
    if (colon - v.data() >= 4) {
      const std::string_view s(colon - 4, 4);
      if (s == "http" || s == "Http" || s == "HTTP") return true;
    }
    p = colon + 1;
  }
  return false;
}

// Whether a scheme spelling ends with the colon at c, or the host starts at i.
bool SchemeColonAt(std::string_view v, std::size_t c) {
  if (c < 4) return false;
  const std::string_view s = v.substr(c - 4, 4);
  return s == "http" || s == "Http" || s == "HTTP";
}
bool HostAt(std::string_view v, std::size_t i, std::string_view host) {
  return v.size() - i >= host.size() && std::memcmp(v.data() + i, host.data(), host.size()) == 0;
}

// HasHttpScheme or the host anywhere in v. A large body passes here whole, so both are
// looked for in one pass, sixteen byte pairs at a time where the processor allows: a
// pair "p:"/"P:" or the host's first two bytes marks a place to check in full.
bool SchemeOrHost(std::string_view v, std::string_view host) {
  if (host.size() < 2) {
    return HasHttpScheme(v) || (!host.empty() && ::memmem(v.data(), v.size(), host.data(), host.size()));
  }
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i colon = _mm_set1_epi8(':');
  const __m128i lower_p = _mm_set1_epi8('p');
  const __m128i upper_p = _mm_set1_epi8('P');
  const __m128i host0 = _mm_set1_epi8(host[0]);
  const __m128i host1 = _mm_set1_epi8(host[1]);
  for (; i + 17 <= v.size(); i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v.data() + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v.data() + i + 1));
    const __m128i scheme =
        _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(a, lower_p), _mm_cmpeq_epi8(a, upper_p)), _mm_cmpeq_epi8(b, colon));
    const __m128i named = _mm_and_si128(_mm_cmpeq_epi8(a, host0), _mm_cmpeq_epi8(b, host1));
    unsigned marks = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(scheme, named)));
    while (marks != 0) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(marks));
      if (SchemeColonAt(v, at + 1) || HostAt(v, at, host)) return true;
      marks &= marks - 1;
    }
  }
#endif
  for (; i + 1 < v.size(); ++i) {
    if (v[i + 1] == ':' && SchemeColonAt(v, i + 1)) return true;
    if (v[i] == host[0] && HostAt(v, i, host)) return true;
  }
  return false;
}

}  // namespace

void RewriteScreen::Feed(std::string_view piece) {
  if (Done() || piece.empty()) return;
  // A scheme or a host that the text search finds is there byte for byte too.
  const std::size_t keep = std::max<std::size_t>(site_host_.size(), 5) - 1;
  std::string joined;
  if (!tail_.empty()) {
    joined = tail_;
    joined.append(piece.substr(0, keep));
  }
  for (std::string_view v : {piece, std::string_view(joined)}) {
    if (v.empty() || may_change_) continue;
    if (SchemeOrHost(v, site_host_)) may_change_ = true;
  }
  // The last keep bytes of everything so far: a match may span several short pieces.
  if (piece.size() >= keep) {
    tail_.assign(piece.substr(piece.size() - keep));
  } else {
    tail_.append(piece);
    if (tail_.size() > keep) tail_.erase(0, tail_.size() - keep);
  }
}

bool RewriteForStore(std::string& body, std::string_view request_path, std::string_view content_type,
                     std::string_view site_host) {
  std::string path(request_path);
  if (KeptAsMedia(path, content_type)) return false;
  // Most pages name neither: one quick pass tells, before the scan proper.
  if (!SchemeOrHost(body, site_host)) return false;
  BodyScan scan = ScanBody(body);
  const bool any_http = scan.has.lower || scan.has.title || scan.has.upper;
  if (!any_http) {
    // Only the host is named, maybe in no link at all: the rare case keeps a copy to
    // compare with.
    if (site_host.empty() || Find(body, site_host) == npos) return false;
    std::string out = RewriteLinksWith(body, site_host, std::move(scan));
    if (out == body) return false;
    body.swap(out);
    return true;
  }
  RewriteLinksInPlace(body, site_host, std::move(scan));
  return true;
}

std::string RewriteLinks(std::string_view body, std::string_view site_host) {
  return RewriteLinksWith(body, site_host, ScanBody(body));
}

namespace {

// Pages that a server script makes: what they send is HTML unless a header says otherwise.
bool IsServerPageExtension(std::string_view dotted_extension) {
  static constexpr std::string_view kPages[] = {".php", ".php3", ".php4", ".php5", ".phtml", ".asp",
                                                ".aspx", ".jsp", ".cgi", ".shtml", ".cfm"};
  const std::string lower = ToLowerAscii(dotted_extension);
  for (std::string_view page : kPages)
    if (lower == page) return true;
  return false;
}

// Whether text, after blanks, begins with a tag of that name (case ignored), closed by
// a blank, '>' or '/'.
bool BeginsWithTag(std::string_view text, std::string_view tag) {
  if (text.size() <= tag.size() || ToLowerAscii(text.substr(0, tag.size())) != tag) return false;
  const char after = text[tag.size()];
  return after == ' ' || after == '>' || after == '/' || after == '\t' || after == '\r' || after == '\n';
}

}  // namespace

std::string ContentTypeOfName(std::string_view file_name, const ContentTypeSource* types) {
  const ContentTypeSource& source = types ? *types : BuiltInContentTypes();
  const std::size_t dot = RFind(file_name, ".");
  if (dot == npos) return {};
  const std::string_view extension = file_name.substr(dot);
  std::string type = source.ContentTypeOf(extension);
  if (type.empty() && extension == ".js") type = "application/x-javascript";
  if (type.empty() && IsServerPageExtension(extension)) type = "text/html";
  return type;
}

std::string SniffContentType(std::string_view body) {
  const std::string_view head = body.substr(0, 512);
  struct Magic {
    std::string_view bytes;
    std::string_view type;
  };
  static constexpr Magic kMagic[] = {
      {"\x89PNG\r\n\x1a\n", "image/png"}, {"GIF87a", "image/gif"},         {"GIF89a", "image/gif"},
      {"\xFF\xD8\xFF", "image/jpeg"},       {"%PDF-", "application/pdf"},
  };
  for (const Magic& m : kMagic)
    if (StartsWith(head, m.bytes)) return std::string(m.type);
  if (head.size() >= 12 && StartsWith(head, "RIFF") && head.substr(8, 4) == "WEBP") return "image/webp";

  std::string_view text = head;
  if (StartsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                           text.front() == '\n' || text.front() == '\f'))
    text.remove_prefix(1);
  if (BeginsWithTag(text, "<svg")) return "image/svg+xml";
  if (StartsWith(text, "<?xml")) return Contains(ToLowerAscii(text), "<svg") ? "image/svg+xml" : "text/xml";
  static constexpr std::string_view kHtmlTags[] = {"<!doctype html", "<html", "<head",  "<body", "<title",
                                                   "<script",        "<style", "<div",  "<table", "<iframe",
                                                   "<p",             "<a",     "<br",   "<h1",   "<font", "<b"};
  for (std::string_view tag : kHtmlTags)
    if (BeginsWithTag(text, tag)) return "text/html";
  if (StartsWith(text, "<!--")) return "text/html";

  // Text has no control bytes besides the blanks and line ends (ESC for ISO-2022 text).
  for (char c : head) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f' && b != 0x1b) return "application/octet-stream";
  }
  return "text/plain";
}

std::string ContentTypeFor(std::string_view file_name, std::string_view request_path,
                           const ContentTypeSource* types, std::string_view body) {
  std::string type = ContentTypeOfName(file_name, types);
  if (type.empty() || file_name == "index.html") {
    if (Contains(request_path, ".css")) type = "text/css";
    else if (Contains(request_path, ".js")) type = "application/x-javascript";
    else if (Contains(request_path, ".asp")) type = "text/html";
  }
  // "text" alone is no media type; a browser would guess from the bytes anyway, so
  // they are looked at here.
  if (type.empty()) type = SniffContentType(body);
  return type;
}

std::string ContentTypeFor(const StoreContext& ctx, std::string_view file_name, std::string_view request_path,
                           std::string_view body) {
  return ContentTypeFor(file_name, request_path, ctx.content_types, body);
}

}  // namespace sg
