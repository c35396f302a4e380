/*
 * Reads and drives X11 windows through Xlib, beneath SDL, so tests can check what the server
 * itself holds. Every public function opens its own display connection through connect(), and the
 * connection closes when it leaves scope. connect() also installs a do-nothing error handler, so
 * no state is kept between calls. find walks the window tree from the root. geometry and work_area
 * read CARDINAL properties through cardinals. resize, minimize, restore and close_window end with
 * XSync so their requests reach the server before the connection closes.
 */
#include "x11_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace x11_window {

namespace {

// unique_ptr never calls its deleter on a null pointer, so a failed XOpenDisplay is not closed.
struct CloseDisplay {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using Connection = std::unique_ptr<Display, CloseDisplay>;

// Windows come and go while the tests look at them; a request about one
// that has just gone fails quietly instead of ending the process.
int ignore_error(Display*, XErrorEvent*) { return 0; }

Connection connect() {
  // The handler is process-wide and stays installed after this connection closes. A null
  // Connection, when no display opens, is what callers test for.
  XSetErrorHandler(ignore_error);
  return Connection(XOpenDisplay(nullptr));
}

// Up to `count` longs of a CARDINAL property; empty when it is not there.
std::vector<long> cardinals(Display* display, Window window, const char* name, long count) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // With only_if_exists True, an atom the server has never seen yields 0, so an absent property
  // returns empty without creating the atom.
  const Atom property = XInternAtom(display, name, True);
  if (property == 0 || XGetWindowProperty(display, window, property, 0, count, False, XA_CARDINAL, &type, &format,
                                          &items, &after, &data) != Success)
    return {};
  std::vector<long> values;
  // For format 32, Xlib hands back each item as a C long even where long is 64 bits, hence the
  // long reads; four _NET_FRAME_EXTENTS items give four longs.
  if (data != nullptr && format == 32) {
    const long* longs = reinterpret_cast<const long*>(data);
    values.assign(longs, longs + items);
  }
  // Freed whether or not the format was 32.
  if (data != nullptr) XFree(data);
  return values;
}

// Depth-first and pre-order: a window whose name matches is returned before its children are
// searched, and any descendant can match, not only top-level ones. Returns 0 when nothing matches.
Window search(Display* display, Window window, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) != 0 && name != nullptr) {
    const bool match = title == name;
    XFree(name);
    if (match) return window;
  }
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // A window that has just gone makes XQueryTree fail, with the error ignored, and its subtree
  // counts as no match.
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return 0;
  Window found = 0;
  // The loop ends at the first child subtree that holds a match.
  for (unsigned int i = 0; i < count && found == 0; ++i) found = search(display, children[i], title);
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

unsigned long find(const std::string& title) {
  const Connection display = connect();
  if (!display) return 0;
  return search(display.get(), DefaultRootWindow(display.get()), title);
}

Shot shoot(unsigned long window) {
  Shot shot;
  const Connection display = connect();
  XWindowAttributes attributes{};
  // On failure the shot stays 0 by 0 with no pixels.
  if (!display || XGetWindowAttributes(display.get(), window, &attributes) == 0) return shot;
  XImage* image = XGetImage(display.get(), window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return shot;
  shot.width = attributes.width;
  shot.height = attributes.height;
  shot.pixels.reserve(static_cast<size_t>(shot.width) * static_cast<size_t>(shot.height));
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x)
      shot.pixels.push_back(0xFF000000u | static_cast<uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
  XDestroyImage(image);
  return shot;
}

Geometry geometry(unsigned long window) {
  Geometry geometry;
  const Connection display = connect();
  XWindowAttributes attributes{};
  if (!display || XGetWindowAttributes(display.get(), window, &attributes) == 0) return geometry;
  Window child = 0;
  // Maps the inside's origin (0,0) to root coordinates, so x and y place the window's inside on
  // the screen.
  XTranslateCoordinates(display.get(), window, attributes.root, 0, 0, &geometry.x, &geometry.y, &child);
  geometry.width = attributes.width;
  geometry.height = attributes.height;
  // The extents come in the order left, right, top, bottom. The frame fields stay 0 unless all
  // four are present.
  const std::vector<long> frame = cardinals(display.get(), window, "_NET_FRAME_EXTENTS", 4);
  if (frame.size() == 4) {
    geometry.frame_left = static_cast<int>(frame[0]);
    geometry.frame_right = static_cast<int>(frame[1]);
    geometry.frame_top = static_cast<int>(frame[2]);
    geometry.frame_bottom = static_cast<int>(frame[3]);
  }
  return geometry;
}

void resize(unsigned long window, int width, int height) {
  const Connection display = connect();
  if (!display) return;
  XResizeWindow(display.get(), window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  // XSync waits until the server has handled the request, before the connection closes at return.
  XSync(display.get(), False);
}

void minimize(unsigned long window) {
  const Connection display = connect();
  if (!display) return;
  // The window manager receives this request through the root window and does the minimising.
  XIconifyWindow(display.get(), window, DefaultScreen(display.get()));
  XSync(display.get(), False);
}

void restore(unsigned long window) {
  const Connection display = connect();
  if (!display) return;
  // Mapping and raising brings an iconified window back on top.
  XMapRaised(display.get(), window);
  XSync(display.get(), False);
}

void close_window(unsigned long window) {
  const Connection display = connect();
  if (!display) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display.get(), "_NET_CLOSE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = 2;  // from a pager or taskbar, as a player's click
  // The message goes to the root with substructure masks, so the window manager, which redirects
  // the root's substructure, receives it.
  XSendEvent(display.get(), DefaultRootWindow(display.get()), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display.get(), False);
}

Geometry work_area() {
  Geometry area;
  const Connection display = connect();
  if (!display) return area;
  const Window root = DefaultRootWindow(display.get());
  // _NET_WORKAREA holds four values per desktop, and reading four takes the first desktop's area.
  const std::vector<long> values = cardinals(display.get(), root, "_NET_WORKAREA", 4);
  if (values.size() == 4) {
    area.x = static_cast<int>(values[0]);
    area.y = static_cast<int>(values[1]);
    area.width = static_cast<int>(values[2]);
    area.height = static_cast<int>(values[3]);
    return area;
  }
  // Fallback: the whole default screen at (0,0).
  area.width = DisplayWidth(display.get(), DefaultScreen(display.get()));
  area.height = DisplayHeight(display.get(), DefaultScreen(display.get()));
  return area;
}

}  // namespace x11_window
