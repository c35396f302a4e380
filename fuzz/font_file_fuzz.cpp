// Fuzzes the graphics runtime's font loading with whole files: the first byte
// picks the size the font is opened at (from 1 to past the runtime's limit),
// the rest is the file, TrueType or anything else. What opens measures a
// text, prepares a text run, replaces it with another, and draws both the run
// and an inline text in a frame the runtime must draw; then the font is
// released, and with it every text it made.
// Seeds: the game's own font (./fuzz.sh puts it in the corpus).
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "asset_fuzz_runtime.hpp"

namespace {

using namespace asset_fuzz;

constexpr int32_t font_sizes[] = {20, 1, 8, 36, 120, 1024, 1025, 0, -5};

const AssetFile& font_file() {
  static const AssetFile file = start_runtime();
  return file;
}

bool finite_size(float value) { return std::isfinite(value) && value >= 0.0f; }

void use_font(int32_t font) {
  check(finite_size(ASSET_FUZZ_ENTRY(measure_text)(font, "Quillfen Maze 3")));
  const int32_t run = ASSET_FUZZ_ENTRY(gfx_cache_text)(font, "BREWING A NEW MAZE");
  const int32_t replaced = ASSET_FUZZ_ENTRY(gfx_replace_text)(run, font, "Press R to retry \xc3\xa9\xe2\x80\x94");
  for (int32_t id : {run, replaced}) {
    if (id <= 0) continue;
    check(finite_size(ASSET_FUZZ_ENTRY(gfx_measure_text_cached)(id)));
    check(finite_size(ASSET_FUZZ_ENTRY(gfx_measure_text_cached_height)(id)));
  }
  GxfFrameBuilder frame;
  frame.clear_color(0, 0, 0, 1);
  frame.draw(GXF_DRAW_TEXT, frame.inline_text(font, "MODERATE 22 x 18", {4, 10, 1, 1, 1, 1}));
  if (replaced > 0) frame.draw(GXF_DRAW_TEXT, frame.text_run(font, replaced, {4, 60, 1, 0.8f, 0.4f, 1}));
  draw(frame, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  font_file();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const AssetFile& file = font_file();
  const int32_t font_size = font_sizes[data[0] % std::size(font_sizes)];
  file.write(data + 1, size - 1);

  const int32_t font = ASSET_FUZZ_ENTRY(load_font)(file.name.c_str(), font_size);
  check(font <= 0 || (font_size >= 1 && font_size <= 1024));
  if (font > 0) {
    use_font(font);
    ASSET_FUZZ_ENTRY(gfx_release_font)(font);
  }
  check_nothing_held();
  return 0;
}
