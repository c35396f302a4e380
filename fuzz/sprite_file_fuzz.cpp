// Fuzzes the graphics runtime's image decoding with whole files: the first
// byte picks the size a sprite is requested at (from 1 x 1 to sizes past the
// runtime's limit), the rest is the file, PNG or SVG or anything else. The
// file is loaded twice, once by the loading call and once through an asset
// task on the runtime's worker; both must agree, what loaded is drawn in a
// frame the runtime must draw, and both sprites are released again.
// Seeds: the game's own PNG and SVG art (./fuzz.sh puts them in the corpus).
#include <cstddef>
#include <cstdint>

#include "asset_fuzz_runtime.hpp"

namespace {

using namespace asset_fuzz;

struct RequestSize {
  int32_t width;
  int32_t height;
};

constexpr RequestSize request_sizes[] = {
    {64, 64}, {36, 36}, {1, 1}, {512, 512}, {540, 1200}, {2048, 2048}, {8192, 4}, {3, 8192},
    {8193, 64}, {100000, 100000}, {0, 64}, {-1, -1},
};

const AssetFile& sprite_file() {
  static const AssetFile file = start_runtime();
  return file;
}

void draw_sprites(int32_t first, int32_t second) {
  GxfFrameBuilder frame;
  frame.clear_color(0, 0, 0, 1);
  frame.sprite(first, 0xffffffffu, {4, 4, 64, 64, 0, 0, 0, 0, 0, 0, 1, 1, 0});
  frame.sprite(second, 0x80ff80ffu, {40, 90, 96, 32, 0, 0, 0, 0, 48, 16, 1, 1, 30});
  frame.draw(GXF_DRAW_BATCH, frame.batch(0, 2, -1));
  draw(frame, 2);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sprite_file();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const AssetFile& file = sprite_file();
  const RequestSize request = request_sizes[data[0] % std::size(request_sizes)];
  file.write(data + 1, size - 1);

  const int32_t loaded = ASSET_FUZZ_ENTRY(gfx_load_sprite)(file.name.c_str(), request.width, request.height);
  const int32_t task = ASSET_FUZZ_ENTRY(asset_request_sprite)(file.name.c_str(), request.width, request.height);
  const int32_t tasked = finished_task_handle(task);
  check((loaded > 0) == (tasked > 0));
  check(loaded <= 0 || (request.width >= 1 && request.width <= 8192 && request.height >= 1 && request.height <= 8192));
  if (loaded > 0) draw_sprites(loaded, tasked);

  ASSET_FUZZ_ENTRY(gfx_release_sprite)(loaded);
  ASSET_FUZZ_ENTRY(gfx_release_sprite)(tasked);
  check_nothing_held();
  return 0;
}
