#include "base/text.h"

#include <gtest/gtest.h>

#include "base/md5.h"

namespace sg {
namespace {

// "中" in GBK is D6 D0, "\" is 5C; "圽" is 88 5C: a double-byte character whose trail is '\'.
const std::string kTrailBackslash = "\x88\x5C";
// "薃" is 81 41 ... ; a pair whose trail looks like 'A'.
const std::string kTrailA = "\x81\x41";

TEST(GbkSearch, NeverMatchesOnTrailByte) {
  struct Case {
    std::string text, needle;
    std::size_t from, expect;
  } cases[] = {
      {"a" + kTrailBackslash + "\\b", "\\", 0, 3},  // the 5C inside the pair is skipped
      {kTrailA + "A", "A", 0, 2},
      {kTrailA + kTrailA, "A", 0, npos},
      {"abcabc", "bc", 2, 4},
      {"abc", "", 1, 1},
      {"abc", "x", 5, npos},
      {"\xD6\xD0\xCE\xC4", "\xD0\xCE", 0, npos},  // straddles two characters
      {"\xD6\xD0\xCE\xC4", "\xCE\xC4", 0, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(Find(c.text, c.needle, c.from), c.expect) << c.text;
}

TEST(GbkSearch, FindsMatchesAcrossLongTexts) {
  // Matches at, before and straddling the 4 KiB steps of the search.
  const std::size_t kStep = 4096;
  for (std::size_t at : {kStep - 7, kStep - 3, kStep, kStep + 1, 3 * kStep - 2, 5 * kStep - 7}) {
    std::string text(5 * kStep, 'x');
    text.replace(at, 7, "http://");
    EXPECT_EQ(Find(text, "http://"), at);
    EXPECT_EQ(Find(text, "http://", at), at);
    EXPECT_EQ(Find(text, "http://", at + 1), npos);
  }
  std::string lead_before(2 * kStep, 'x');
  lead_before[kStep - 1] = '\x81';  // the 'h' at the step is the second byte of a character
  lead_before.replace(kStep, 7, "http://");
  lead_before += "http://";
  EXPECT_EQ(Find(lead_before, "http://"), 2 * kStep);
}

TEST(GbkSearch, ReverseSearchAndCount) {
  std::string t = "a\\b" + kTrailBackslash + "c";
  EXPECT_EQ(RFind(t, "\\"), 1u);
  EXPECT_EQ(RFind("x/y/z", "/"), 3u);
  EXPECT_EQ(RFind("x/y/z", "/", 2), 1u);
  EXPECT_EQ(RFind("xyz", "/"), npos);
  EXPECT_EQ(Count("aaaa", "aa"), 2u);
  EXPECT_EQ(Count(kTrailA + "A" + kTrailA, "A"), 1u);
}

TEST(GbkReplace, LeftToRightWithoutOverlap) {
  struct Case {
    std::string text, needle, repl, expect;
  } cases[] = {
      {"aaaa", "aa", "b", "bb"},
      {"aaa", "aa", "a", "aa"},          // the replacement is not searched again
      {"////", "//", "/", "//"},
      {"x" + kTrailBackslash + "\\y", "\\", "/", "x" + kTrailBackslash + "/y"},
      {"abc", "", "z", "abc"},
      {"", "a", "b", ""},
      {"xx//ab//", "//", "", "xxab"},  // shrinking, done in place
      {"a.b.", ".", "::", "a::b::"},   // growing
  };
  for (const auto& c : cases) {
    std::string s = c.text;
    ReplaceAll(s, c.needle, c.repl);
    EXPECT_EQ(s, c.expect) << c.text;
  }
  std::string s = "http://a http://b";
  EXPECT_EQ(ReplaceAllFrom(s, 3, "http://", "/"), 1u);
  EXPECT_EQ(s, "http://a /b");
  // A replacement that is part of the text itself is read before anything is moved.
  s = "abcXabc";
  EXPECT_EQ(ReplaceAll(s, "abc", std::string_view(s).substr(3, 1)), 2u);
  EXPECT_EQ(s, "XXX");
}

TEST(GbkText, TrimLowerAndNumbers) {
  EXPECT_EQ(Trim("  \xA1\xA1 ab c\xA1\xA1  "), "ab c");
  EXPECT_EQ(Trim("\xA1\xA1"), "");
  // B0 A1 is a character whose trail is A1: the trailing A1 A1 straddles it and stays.
  EXPECT_EQ(Trim("\xB0\xA1\xA1"), "\xB0\xA1\xA1");
  EXPECT_EQ(Trim("\ta\t"), "\ta\t");  // tabs stay for Trim, go for TrimBlanks
  EXPECT_EQ(TrimBlanks(" \t\xA1\xA1 a b\t \xA1\xA1\t"), "a b");
  EXPECT_EQ(TrimBlanks("\xB0\xA1\xA1\t"), "\xB0\xA1\xA1");
  EXPECT_EQ(ToLowerAscii("AbC" + kTrailA + "Z"), "abc" + kTrailA + "z");
  EXPECT_EQ(ReadDigits(" 8 0x"), 80);
  EXPECT_EQ(ReadDigits("abc"), 0);
  EXPECT_EQ(ReadDigits("99999999999999999999999"), INT64_MAX);
  EXPECT_EQ(ReadInteger("  -12ab"), -12);
  EXPECT_EQ(ReadInteger("+7"), 7);
  EXPECT_EQ(ReadInteger("x1"), 0);
}

TEST(GbkText, ConversionRoundTrip) {
  EXPECT_EQ(G("下载完成！"), "\xCF\xC2\xD4\xD8\xCD\xEA\xB3\xC9\xA3\xA1");
  EXPECT_EQ(GbkToUtf8(G("澄岚整站")), "澄岚整站");
  // Bytes that are not GBK pass through unchanged.
  EXPECT_EQ(GbkToUtf8("a\xFF" "b"), "a\xFF" "b");
}

TEST(Md5, LowercaseHex) {
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
}  // namespace sg
