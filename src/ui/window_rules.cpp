/*
 * Widget-free geometry and text rules for the main window, kept as plain functions over integers,
 * Qt value types and GBK strings.
 */
#include "ui/window_rules.h"

#include "base/text.h"

namespace sg::ui {

// Example: left 100, width 300. The loop tests left + 225 >= 0 before each step, giving 50, 0,
// -50, -100, -150, -200, -250. The last value passes DockedLeft(300) = -225.
std::vector<int> SlideLefts(int left, int width) {
  std::vector<int> lefts;
  while (left + width - kDockedVisible >= 0) {
    left -= kSlideStep;
    lefts.push_back(left);
  }
  return lefts;
}

int DockedLeft(int width) { return -(width - kDockedVisible); }

int SideBarLeft(int window_width, int side_bar_width) { return window_width - side_bar_width - kSideBarMargin; }

QPoint CentredTopLeft(const QRect& screen, QSize window) {
  // (s - w) / 2 in integers truncates toward zero exactly like s / 2.0 - w / 2.0 does.
  return {screen.x() + (screen.width() - window.width()) / 2, screen.y() + (screen.height() - window.height()) / 2};
}

std::optional<std::string> AddressFromClipboard(const std::string& gbk) {
  bool address = StartsWith(gbk, "http://") || StartsWith(gbk, "www.") || EndsWith(gbk, ".com");
  if (!address || Contains(gbk, "127.0.0.1")) return std::nullopt;
  return gbk;
}

}  // namespace sg::ui
