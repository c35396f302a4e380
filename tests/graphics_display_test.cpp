// The display's arithmetic, linked directly: where a window goes and how
// large it may be on a screen of a given usable size.
#include <gtest/gtest.h>

#include "display.hpp"

namespace {

// Worked case: on a 1366 by 768 screen with a 20-unit title bar and a 5-unit bottom frame, 768 -
// 20 - 5 = 743 units of height remain, so 405 by 900 shrinks to 334 by 743 (405 × 743 / 900,
// rounded down) and is centred at x = (1366 - 334) / 2 = 516, y = 20.
TEST(WindowFit, AWindowTooLargeForTheScreenKeepsItsShapeAndFitsWithItsFrame) {
  using vexlor_graphics::WindowBorders;
  struct Case {
    const char* what;
    SDL_Rect usable;
    WindowBorders borders;
    int width, height;
    vexlor_graphics::WindowFit expected;
  };
  const Case cases[] = {
      {"fits as asked, centred", {0, 0, 1280, 1024}, {20, 1, 5, 1}, 405, 900, {437, 69, 405, 900}},
      {"laptop screen: shrunk to the height", {0, 0, 1366, 768}, {20, 1, 5, 1}, 405, 900, {516, 20, 334, 743}},
      {"a panel takes the top", {0, 32, 1366, 736}, {20, 1, 5, 1}, 405, 900, {523, 52, 319, 711}},
      {"narrow screen: shrunk to the width", {0, 0, 300, 2000}, {0, 0, 0, 0}, 405, 900, {0, 667, 300, 666}},
      {"second monitor to the right", {1280, 0, 1024, 768}, {0, 0, 0, 0}, 400, 300, {1592, 234, 400, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const vexlor_graphics::WindowFit fit = vexlor_graphics::fit_window(c.width, c.height, c.usable, c.borders);
    EXPECT_EQ(fit.x, c.expected.x);
    EXPECT_EQ(fit.y, c.expected.y);
    EXPECT_EQ(fit.width, c.expected.width);
    EXPECT_EQ(fit.height, c.expected.height);
    // Whichever way a window is shrunk, its title bar and bottom frame stay within the usable
    // area.
    EXPECT_GE(fit.y - c.borders.top, c.usable.y) << "title bar on the screen";
    EXPECT_LE(fit.y + fit.height + c.borders.bottom, c.usable.y + c.usable.h) << "bottom on the screen";
  }
}

TEST(WindowFit, AWindowMovedOffTheScreenComesBackJustInside) {
  const SDL_Rect usable{0, 0, 1366, 768};
  const vexlor_graphics::WindowBorders borders{20, 1, 5, 1};
  const vexlor_graphics::WindowFit size{0, 0, 400, 300};
  struct Case {
    int x, y, expected_x, expected_y;
  };
  // Each position is clamped so the frame stays on screen: x = 2000 stops at 1366 - 400 - 1 = 965,
  // y = 900 at 768 - 300 - 5 = 463, and y = -40 at the 20-unit title bar, while a position already
  // inside is kept as given.
  for (const Case& c : {Case{100, 100, 100, 100}, Case{-500, 50, 1, 50}, Case{2000, 900, 965, 463},
                        Case{500, -40, 500, 20}}) {
    const vexlor_graphics::WindowFit kept = vexlor_graphics::keep_window_inside(size, c.x, c.y, usable, borders);
    EXPECT_EQ(kept.x, c.expected_x) << c.x << "," << c.y;
    EXPECT_EQ(kept.y, c.expected_y) << c.x << "," << c.y;
  }
}

}  // namespace
