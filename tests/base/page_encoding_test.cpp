/*
 * Checks how PageEncodingOf picks GBK or UTF-8 from a Content-Type header and the start of a page,
 * and how IsValidUtf8 and IsValidGbk judge the same byte strings. The rows give the order: a
 * leading three-byte prefix outranks the header, a header charset naming GBK or UTF-8 outranks the
 * page, then the first meta charset near the start decides, and GBK is chosen when nothing does.
 */
#include "base/page_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace sg {
namespace {

TEST(PageEncodingOf, BomThenHeaderThenMetaElseGbk) {
  // 1100 spaces push the meta element beyond the part of the page that is looked at, so that row
  // falls back to GBK.
  const std::string filler(1100, ' ');
  struct Row {
    const char* content_type;
    std::string page;
    TextEncoding expected;
  };
  // An iso-8859-1 header is passed over in favour of the meta, gb2312 and GB18030 count as GBK, an
  // unknown first meta (big5) is not overruled by a later one, and in CSS only an @charset at the
  // very start counts.
  const Row rows[] = {
      {"text/html", "<p>", TextEncoding::Gbk},
      {"text/html; charset=UTF-8", "<p>", TextEncoding::Utf8},
      {"text/html;charset=\"utf8\"", "<p>", TextEncoding::Utf8},
      {"text/html; charset=gb2312", "<meta charset=utf-8>", TextEncoding::Gbk},
      {"text/html; charset=iso-8859-1", "<meta charset=utf-8>", TextEncoding::Utf8},
      {"", "\xEF\xBB\xBF<meta charset=gbk>", TextEncoding::Utf8},
      {"text/html; charset=gbk", "\xEF\xBB\xBF<p>", TextEncoding::Utf8},
      {"", "<html><head><META CHARSET='UTF-8'>", TextEncoding::Utf8},
      {"", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">", TextEncoding::Utf8},
      {"", "<meta http-equiv=Content-Type content=\"text/html; charset=GB18030\">", TextEncoding::Gbk},
      {"", "<meta name=description content=x><meta charset=\"utf-8\">", TextEncoding::Utf8},
      {"", "<meta charset=big5><meta charset=utf-8>", TextEncoding::Gbk},
      {"", "<p>charset=utf-8</p>", TextEncoding::Gbk},
      {"", filler + "<meta charset=utf-8>", TextEncoding::Gbk},
      {"text/css", "@charset \"UTF-8\";\na { background: url(图.png) }", TextEncoding::Utf8},
      {"text/css", "a{} @charset \"UTF-8\";", TextEncoding::Gbk},
  };
  // Only the first 80 bytes of a page go into a failure message, which keeps the filler row
  // readable.
  for (const Row& r : rows)
    EXPECT_EQ(PageEncodingOf(r.content_type, r.page), r.expected) << r.content_type << " | " << r.page.substr(0, 80);
}

TEST(IsValidUtf8, RefusesWhatNoEncoderWrites) {
  struct Row {
    const char* bytes;
    bool utf8;
    bool gbk;
  };
  const Row rows[] = {
      {"plain", true, true},
      {"\xE4\xB8\xAD\xE6\x96\x87", true, true},  // 中文 in UTF-8, which also pairs up as GBK
      {"\xD6\xD0\xCE\xC4", false, true},          // 中文 in GBK
      {"\xE4\xB8", false, true},                  // cut short
      {"\xC0\xAF", false, true},                  // over-long '/'
      {"\xED\xA0\x80", false, false},             // a surrogate; ED A0 pairs, 80 is left alone
      {"\xF4\x90\x80\x80", false, false},         // above U+10FFFF; 80 leads no GBK pair
      {"\xFF", false, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(IsValidUtf8(r.bytes), r.utf8) << r.bytes;
    EXPECT_EQ(IsValidGbk(r.bytes), r.gbk) << r.bytes;
  }
}

}  // namespace
}  // namespace sg
