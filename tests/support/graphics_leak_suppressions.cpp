// Leaks inside the system libraries under the graphics runtime, not in it,
// named for LeakSanitizer (read only by sanitizer builds): SDL's D-Bus
// connection (screensaver and input method services), and the 16 bytes that
// SDL_image 2.6's SVG loader loses when a document does not parse.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n"
         "leak:IMG_LoadSizedSVG_RW\n";
}
