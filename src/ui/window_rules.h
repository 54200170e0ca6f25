// The small rules of the main window that need no widget: where the docked window
// goes, where a restored window goes, and which clipboard texts count as an address.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>
#include <string>
#include <vector>

namespace sg::ui {

inline constexpr int kDockedHeight = 272;
inline constexpr int kDockedVisible = 75;  // pixels of the docked window left on the screen
inline constexpr int kSlideStep = 50;
inline constexpr int kSideBarMargin = 10;

// The left edges the window passes while it slides off to the left: 50 pixels at a
// time, until left + width - 75 < 0.
std::vector<int> SlideLefts(int left, int width);
// The left edge of the docked window: only the 75 rightmost pixels stay on the screen.
int DockedLeft(int width);
// Where the side bar goes inside the docked window.
int SideBarLeft(int window_width, int side_bar_width);
// The top-left corner that centres a window on the screen (each half truncated toward
// zero, as screen width / 2 - window width / 2 is).
QPoint CentredTopLeft(const QRect& screen, QSize window);

// The clipboard pick-up: a text that begins with "http://" or "www." or ends in ".com"
// is an address; one that contains "127.0.0.1" (our own servers) is never taken.
std::optional<std::string> AddressFromClipboard(const std::string& gbk);

}  // namespace sg::ui
