#include "ui/window_rules.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "ui/qt_text.h"

namespace sg::ui {
namespace {

TEST(WindowRules, SlideEndsWithSeventyFivePixelsOrLessOnScreen) {
  struct Case { int left, width; int steps; };
  const Case cases[] = {
      {225, 573, 15},  // 225 - 15*50 = -525: -525 + 573 - 75 < 0
      {0, 573, 10},
      {-498, 573, 1},  // already docked: one step further, like the program does
      {-600, 573, 0},
  };
  for (const Case& c : cases) {
    auto lefts = SlideLefts(c.left, c.width);
    ASSERT_EQ(static_cast<int>(lefts.size()), c.steps) << c.left;
    for (size_t i = 0; i < lefts.size(); ++i) EXPECT_EQ(lefts[i], c.left - 50 * static_cast<int>(i + 1));
    if (!lefts.empty()) {
      EXPECT_LT(lefts.back() + c.width - 75, 0);
    }
  }
  EXPECT_EQ(DockedLeft(573), -498);
  EXPECT_EQ(SideBarLeft(573, 119), 444);
}

TEST(WindowRules, RestoredWindowIsCentred) {
  EXPECT_EQ(CentredTopLeft(QRect(0, 0, 1024, 768), QSize(573, 433)), QPoint(225, 167));
  EXPECT_EQ(CentredTopLeft(QRect(0, 0, 800, 600), QSize(573, 433)), QPoint(113, 83));
  // A second screen to the right: centred on that screen.
  EXPECT_EQ(CentredTopLeft(QRect(1024, 0, 1024, 768), QSize(573, 433)), QPoint(1249, 167));
  // A window larger than the screen: truncated toward zero, not rounded down.
  EXPECT_EQ(CentredTopLeft(QRect(0, 0, 500, 400), QSize(573, 433)), QPoint(-36, -16));
}

TEST(WindowRules, ClipboardAddresses) {
  struct Case { const char* text; bool taken; };
  const Case cases[] = {
      {"http://www.example.com/a.html", true},
      {"www.example.net", true},
      {"example.com", true},
      {"https://www.example.org/", false},  // neither rule: https, no www., no .com at the end
      {"ftp://example.com/x", false},
      {"http://127.0.0.1:4416/index.html", false},
      {"www.127.0.0.1.com", false},
      {"", false},
      {"just some text", false},
      {"HTTP://WWW.EXAMPLE.ORG", false},  // the rules are case-sensitive
      {"www.例子.中国", true},
  };
  for (const Case& c : cases) {
    std::string gbk = G(c.text);
    auto got = AddressFromClipboard(gbk);
    EXPECT_EQ(got.has_value(), c.taken) << c.text;
    if (got) {
      EXPECT_EQ(*got, gbk);
    }
  }
}

TEST(QtText, GbkCrossesTheBoundaryBothWays) {
  std::string gbk = G("澄岚整站下载工具V7.6");
  EXPECT_EQ(FromGbk(gbk), QString::fromUtf8("澄岚整站下载工具V7.6"));
  EXPECT_EQ(ToGbk(FromGbk(gbk)), gbk);
  EXPECT_EQ(Lit("第一行\r\n第二行"), QString::fromUtf8("第一行\n第二行"));
  // "\" is a trail byte of some characters; it must survive as part of them.
  std::string with_trail = G("表\\");
  EXPECT_EQ(FromGbk(with_trail), QString::fromUtf8("表\\"));
}

}  // namespace
}  // namespace sg::ui
