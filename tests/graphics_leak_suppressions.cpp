// Leaks inside the system libraries under the graphics runtime, not in it,
// named for LeakSanitizer (read only by sanitizer builds): SDL's D-Bus
// connection (screensaver and input method services), and the 16 bytes that
// SDL_image 2.6's SVG loader loses when a document does not parse. And the
// process-wide tables of the copy of the runtime that the asset task test
// unloads on purpose: they are made to live as long as the library, and
// their last references go with its unmapped data.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n"
         "leak:IMG_LoadSizedSVG_RW\n"
         "leak:libvexlor_graphics_copy.so\n";
}
