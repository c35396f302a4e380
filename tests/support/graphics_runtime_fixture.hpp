// The graphics runtime as a host sees it: the built libvexlor_graphics.so
// opened with dlopen and its functions resolved by name with the types of
// vexlor_graphics_abi.h; small command frames built record by record; the last
// drawn frame read back as pixels.
//
// The library is process-wide state, so it is opened once per process; CTest
// runs every test in a process of its own, so each starts from a fresh one.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vexlor_render_trace.h"
#include "vexlor_graphics_abi.h"
#include "graphics_test_images.hpp"
#include "vexlor_graphics_host.h"

inline void* graphics_runtime_handle() {
  static void* handle = [] {
    void* opened = dlopen(QUILLFEN_GRAPHICS_RUNTIME_PATH, RTLD_NOW | RTLD_LOCAL);
    if (opened == nullptr) throw std::runtime_error(dlerror());
    return opened;
  }();
  return handle;
}

template <class Function>
Function resolve(const char* name) {
  void* address = dlsym(graphics_runtime_handle(), name);
  if (address == nullptr) throw std::runtime_error(std::string("the graphics runtime does not export ") + name);
  return reinterpret_cast<Function>(address);
}

// Every function the runtime exports, one field per list entry named as the
// entry (gfx().asset_task_poll is vexlor_asset_task_poll), resolved when the
// fixture is first used.
#define GRAPHICS_RUNTIME_ENTRY(name, result, parameters, need) \
  vexlor_##name##_fn name = resolve<vexlor_##name##_fn>("vexlor_" #name);
struct GraphicsRuntimeIdentity {
  VEXLOR_GRAPHICS_IDENTITY_ENTRIES(GRAPHICS_RUNTIME_ENTRY)
};
struct GraphicsRuntimeWindowTable {
  VEXLOR_GRAPHICS_API_ENTRIES(GRAPHICS_RUNTIME_ENTRY)
};
struct GraphicsRuntimeAssetsTable {
  VEXLOR_GRAPHICS_ASSETS_API_ENTRIES(GRAPHICS_RUNTIME_ENTRY)
};
struct GraphicsRuntimeHostEntries {
  VEXLOR_GRAPHICS_HOST_ENTRIES(GRAPHICS_RUNTIME_ENTRY)
};
#undef GRAPHICS_RUNTIME_ENTRY

struct GraphicsRuntime : GraphicsRuntimeIdentity,
                         GraphicsRuntimeWindowTable,
                         GraphicsRuntimeAssetsTable,
                         GraphicsRuntimeHostEntries {
  using GraphicsRuntimeAssetsTable::load_font;  // in both tables
};

inline const GraphicsRuntime& gfx() {
  static const GraphicsRuntime runtime;
  return runtime;
}

// ---- command frames -------------------------------------------------------

struct SpriteRecord {
  int32_t image;
  uint32_t colour = 0xFFFFFFFFu;
  float x = 0, y = 0, width = 0, height = 0;
  float source_x = 0, source_y = 0, source_width = 0, source_height = 0;
  float origin_x = 0, origin_y = 0;
  float scale_x = 1, scale_y = 1;
  float rotation = 0;
  int32_t clip = -1;
};

// A complete version 8 frame, drawn in the order its records are added.
class TestFrame {
 public:
  TestFrame() : i32(GXF_I32_COUNT), f32(GXF_F32_COUNT), u8(GXF_U8_COUNT) {
    i32[GXF_WORD_MAGIC] = GXF_MAGIC;
    i32[GXF_WORD_VERSION] = 8;
    i32[GXF_WORD_FLAGS] = GXF_FLAG_COMPLETE;
  }

  TestFrame& clear_to(float red, float green, float blue, float alpha = 1.0f) {
    i32[GXF_WORD_FLAGS] |= GXF_FLAG_CLEAR_COLOR;
    set_floats(GXF_F32_CLEAR_COLOR, {red, green, blue, alpha});
    return *this;
  }
  TestFrame& rect(float x, float y, float width, float height, float red, float green, float blue, float alpha = 1.0f) {
    const int32_t c = i32[GXF_WORD_UPPER_RECTS]++;
    set_floats(GXF_F32_UPPER_RECT_0 - GXF_RECT_FLOATS * c, {x, y, width, height, red, green, blue, alpha});
    return draw(GXF_DRAW_UPPER_RECT, c);
  }
  TestFrame& lower_rect(float x, float y, float width, float height, float red, float green, float blue,
                        float alpha = 1.0f) {
    const int32_t k = i32[GXF_WORD_LOWER_RECTS]++;
    set_floats(GXF_F32_LOWER_RECTS + GXF_RECT_FLOATS * k, {x, y, width, height, red, green, blue, alpha});
    return draw(GXF_DRAW_LOWER_RECT, k);
  }
  // A batch of one sprite.
  TestFrame& sprite(const SpriteRecord& s) {
    const int32_t k = i32[GXF_WORD_SPRITES]++;
    i32[GXF_I32_SPRITES + GXF_SPRITE_WORDS * k] = s.image;
    i32[GXF_I32_SPRITES + GXF_SPRITE_WORDS * k + 1] = static_cast<int32_t>(s.colour);
    set_floats(GXF_F32_SPRITES + GXF_SPRITE_FLOATS * k,
               {s.x, s.y, s.width, s.height, s.source_x, s.source_y, s.source_width, s.source_height, s.origin_x,
                s.origin_y, s.scale_x, s.scale_y, s.rotation});
    const int32_t b = i32[GXF_WORD_BATCHES]++;
    int32_t* batch = &i32[GXF_I32_BATCHES + GXF_BATCH_WORDS * b];
    batch[0] = k;
    batch[1] = 1;
    batch[2] = s.clip;
    return draw(GXF_DRAW_BATCH, b);
  }
  TestFrame& text(int32_t font, std::string_view bytes, float x, float y, float red, float green, float blue,
                  float alpha = 1.0f) {
    const int32_t offset = i32[GXF_WORD_TEXT_BYTES];
    std::memcpy(&u8[static_cast<size_t>(offset)], bytes.data(), bytes.size());
    i32[GXF_WORD_TEXT_BYTES] = offset + static_cast<int32_t>(bytes.size()) + 1;
    return text_entry(font, offset, static_cast<int32_t>(bytes.size()), {x, y, red, green, blue, alpha});
  }
  TestFrame& text_run(int32_t font, int32_t run, float x, float y, float red, float green, float blue,
                      float alpha = 1.0f) {
    return text_entry(font, -run, 0, {x, y, red, green, blue, alpha});
  }
  // A clip rectangle of its own, without a draw list entry (for a batch).
  int32_t clip_rect(float x, float y, float width, float height) {
    const int32_t e = i32[GXF_WORD_CLIPS]++;
    set_floats(GXF_F32_CLIPS + GXF_CLIP_FLOATS * e, {x, y, width, height});
    return e;
  }
  TestFrame& push_clip(float x, float y, float width, float height) {
    return draw(GXF_DRAW_CLIP_PUSH, clip_rect(x, y, width, height));
  }
  TestFrame& pop_clip() { return draw(GXF_DRAW_CLIP_POP, 0); }
  // Records only: the frame is drawn in record order.
  TestFrame& without_draw_list() {
    i32[GXF_WORD_DRAWS] = 0;
    return *this;
  }
  TestFrame& draw(int32_t kind, int32_t index) {
    i32[GXF_I32_DRAWS + i32[GXF_WORD_DRAWS]++] = kind << GXF_DRAW_KIND_SHIFT | index;
    return *this;
  }
  void submit() const { gfx().gfx_submit_u8(i32.data(), f32.data(), u8.data()); }

  std::vector<int32_t> i32;
  std::vector<float> f32;
  std::vector<uint8_t> u8;

 private:
  void set_floats(int32_t at, std::initializer_list<float> values) {
    for (float value : values) f32[at++] = value;
  }
  TestFrame& text_entry(int32_t font, int32_t offset, int32_t length, std::initializer_list<float> values) {
    const int32_t n = i32[GXF_WORD_TEXTS]++;
    int32_t* words = &i32[GXF_I32_TEXTS + GXF_TEXT_WORDS * n];
    words[0] = font;
    words[1] = offset;
    words[2] = length;
    set_floats(GXF_F32_TEXTS + GXF_TEXT_FLOATS * n, values);
    return draw(GXF_DRAW_TEXT, n);
  }
};

// ---- the native atlas ----------------------------------------------------------

struct AtlasSnapshot {
  int32_t counting_result = 0;
  int32_t filling_result = 0;
  uint64_t token = 0;
  uint32_t renderer_generation = 0;
  uint64_t asset_generation = 0;
  uint32_t flags = 0;
  uint64_t stage_peak_cap_bytes = 0;
  std::vector<NativeAtlasResidentV1> residents;
  std::vector<NativeAtlasPageV1> pages;
  std::vector<NativeAtlasPairV1> pairs;

  const NativeAtlasResidentV1& resident(int32_t handle) const {
    for (const NativeAtlasResidentV1& r : residents)
      if (r.handle == handle) return r;
    throw std::runtime_error("no resident " + std::to_string(handle));
  }
  const NativeAtlasPageV1& page(uint32_t index) const {
    for (const NativeAtlasPageV1& p : pages)
      if (p.page_index == index) return p;
    throw std::runtime_error("no page " + std::to_string(index));
  }
};

// The atlas read as its protocol is used: the counts, then the records.
inline AtlasSnapshot atlas_snapshot() {
  AtlasSnapshot s;
  uint32_t resident_count = 0, page_count = 0, pair_count = 0;
  s.counting_result = gfx().gfx_sprite_atlas_query_v1(&s.token, &s.renderer_generation, &s.asset_generation, &s.flags,
                                                      &s.stage_peak_cap_bytes, nullptr, 0, &resident_count, nullptr, 0,
                                                      &page_count, nullptr, 0, &pair_count);
  s.residents.resize(resident_count);
  s.pages.resize(page_count);
  s.pairs.resize(pair_count);
  s.filling_result =
      gfx().gfx_sprite_atlas_query_v1(&s.token, &s.renderer_generation, &s.asset_generation, &s.flags,
                                      &s.stage_peak_cap_bytes, s.residents.data(), resident_count, &resident_count,
                                      s.pages.data(), page_count, &page_count, s.pairs.data(), pair_count, &pair_count);
  return s;
}

// The last drawn frame, through the runtime's own dump.
inline Picture last_frame() {
  const std::string path = (test_folder() / "last_frame.bmp").string();
  if (gfx().gfx_dump_bmp(path.c_str()) != 1) throw std::runtime_error("the runtime wrote no frame");
  return read_picture(path);
}
