// The surface frames are drawn on: a resizable, high-density-aware window
// when a display is available, otherwise (or with VEXLOR_HEADLESS=1) an
// offscreen surface. Either way frames are drawn into one canvas in memory
// (ARGB8888) by the runtime's own fills and SDL's software renderer, so
// drawing, screenshots and sprite textures take the same path; a window
// shows the canvas through its own renderer, one texture upload a frame.
//
// Sizes: the logical size is the window's size in its own units (the
// coordinate system of the command frame and of pointer positions); the
// drawable size is the canvas in pixels. Headless, the drawable size is the
// logical size times a density (VEXLOR_HEADLESS_SCALE or
// vexlor_headless_set_size), or the fixed size of a recording.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexlor_graphics {

enum class DisplayKind { closed, window, headless };

struct SafeArea {
  float x;
  float y;
  float width;
  float height;
};

struct Display {
  DisplayKind kind = DisplayKind::closed;
  SDL_Window* window = nullptr;
  SDL_Surface* canvas = nullptr;            // the drawn frame, ARGB8888
  SDL_Renderer* renderer = nullptr;         // SDL's software renderer on the canvas
  SDL_Renderer* window_renderer = nullptr;  // shows the canvas in the window
  SDL_Texture* window_texture = nullptr;    // the canvas's copy there
  std::string title;
  std::string backend_name;
  int logical_width = 0;
  int logical_height = 0;
  int drawable_width = 0;
  int drawable_height = 0;
  float headless_scale = 1.0f;
  bool safe_area_set = false;
  SafeArea safe_area{};
  int32_t generation = 1;          // changes with every change of the metrics
  int32_t density_generation = 1;  // changes with every change of the density
  bool resized = false;            // the metrics changed since the last host frame
  bool focused = true;
  bool minimized = false;
  bool quit_requested = false;
  bool frame_drawn = false;  // the canvas holds a drawn frame
  // The window shows the canvas as last drawn; false when it must be shown
  // again (a new canvas or texture, exposed, restored).
  bool window_current = false;
  uint64_t overlay_generation = 0;  // of the overlay the window shows
  uint64_t presents = 0;  // frames shown in the window
  int recording_fps = 0;
  int recording_width = 0;
  int recording_height = 0;
};

// The window manager's frame around a window, in window units.
struct WindowBorders {
  int top = 0;
  int left = 0;
  int bottom = 0;
  int right = 0;
};

// A window's place and size (its inside, without the frame).
struct WindowFit {
  int x;
  int y;
  int width;
  int height;
};

// The largest size of the asked-for shape (never larger than asked) whose
// window, frame included, fits the usable area, centred there.
WindowFit fit_window(int width, int height, const SDL_Rect& usable, const WindowBorders& borders);
// The fitted size placed at (x, y), moved only as far as needed to keep the
// framed window inside the usable area (to its top left corner when it
// cannot fit).
WindowFit keep_window_inside(const WindowFit& fit, int x, int y, const SDL_Rect& usable,
                             const WindowBorders& borders);

struct ScreenMode {
  int width;
  int height;
  int refresh_rate;  // 0 when unknown
};

// The process-wide display. Every function below expects the runtime lock.
const Display& display();

// Opens the window or the offscreen surface; on an open display changes its
// title and size instead.
bool display_open(int width, int height, std::string_view title);
// A new logical size (window units), at the same density.
bool display_resize(int width, int height);
// Headless: a new logical size and density (0.25 to 8). With a window the
// density is the screen's, so only the size changes.
bool display_set_headless_size(int width, int height, float scale);
// Recording draws on a fixed-size offscreen surface: fps > 0 and a size in
// pixels, or all three 0 to stop. Refused while a window is open.
bool display_set_recording(int fps, int width_px, int height_px);
void display_set_safe_area(const SafeArea& area);
void display_clear_safe_area();
SafeArea display_safe_area();

// The logical-to-pixel scale on each axis.
float display_scale_x();
float display_scale_y();

// Window events from the event pump; re-reads the metrics.
void display_handle_window_event(const SDL_WindowEvent& event);
void display_request_quit();
void display_renderer_reset();
// Re-reads the window's size and pixel size; a change moves the generation
// counters and rebuilds the canvas.
void display_sync_metrics();
// Called once the host frame reported the metrics.
void display_end_host_frame();

// Readies the canvas for a frame, no clip set; false when closed.
bool display_begin_frame();
// Finishes the drawing (and shows the canvas in the window).
void display_finish_frame();
// True while the window shows the canvas as last drawn, so a frame that
// would draw the same need not be drawn or shown again; always false
// headless.
bool display_shows_last_frame();
// Shows the last drawn frame in the window again, with the overlay as it is
// now; false headless or before the first frame.
bool display_show_again();
// Frames shown in the window so far.
uint64_t display_presents();
// A copy of the last drawn frame (ARGB8888), or null when there is none.
SDL_Surface* display_copy_canvas();
// Shows a line of figures in the window's title, or the plain title for an
// empty line (nothing headless).
void display_show_status(std::string_view status);

// The desktop mode of the screen the window is on; headless, the canvas.
ScreenMode display_screen_mode();
// Raises and focuses the window; false headless.
bool display_focus_window();
// Desktop fullscreen on or off; false headless or when refused.
bool display_set_fullscreen(bool on);
bool display_is_fullscreen();

}  // namespace vexlor_graphics
