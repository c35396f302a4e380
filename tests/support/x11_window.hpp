// What the X server itself says of a window, past SDL and the graphics
// runtime: its size and the pixels it shows, and its frame's place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace x11_window {

struct Shot {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0xAARRGGBB, alpha 0xFF, row by row
};

struct Geometry {
  int x = 0;  // the window's inside, on the screen
  int y = 0;
  int width = 0;
  int height = 0;
  int frame_left = 0;  // the window manager's frame around it
  int frame_right = 0;
  int frame_top = 0;
  int frame_bottom = 0;
};

// The first top-level window whose title is exactly this; 0 when none.
unsigned long find(const std::string& title);
// The window's contents as the X server holds them; empty when unreadable.
Shot shoot(unsigned long window);
Geometry geometry(unsigned long window);
// Asks the window manager, as a player's desktop would, to resize the
// window, to minimise it and to show it again.
void resize(unsigned long window, int width, int height);
void minimize(unsigned long window);
void restore(unsigned long window);
// Asks the window manager to close the window, as its close button does.
void close_window(unsigned long window);

// The screen's usable area as the window manager publishes it
// (_NET_WORKAREA), or the whole screen.
Geometry work_area();

}  // namespace x11_window
