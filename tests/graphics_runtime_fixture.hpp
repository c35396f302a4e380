// The graphics runtime as a host sees it: the built libvexlor_graphics.so
// opened with dlopen and its functions resolved by name with the types of
// graphics_abi.h; small command frames built record by record; the last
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

// Opened once: the static is set by the lambda on the first call only. RTLD_NOW binds every symbol
// at open time, so a library with an unresolvable dependency fails here and not at some later
// call. RTLD_LOCAL keeps its symbols out of the global namespace, so they are reached only through
// dlsym on this handle. If dlopen fails, the dlerror text is thrown and the static stays unset, so
// the next call tries again. The handle is never closed.
inline void* graphics_runtime_handle() {
  static void* handle = [] {
    void* opened = dlopen(QUILLFEN_GRAPHICS_RUNTIME_PATH, RTLD_NOW | RTLD_LOCAL);
    if (opened == nullptr) throw std::runtime_error(dlerror());
    return opened;
  }();
  return handle;
}

// Function must be the exact pointer type of the export, because dlsym returns an untyped address
// and reinterpret_cast checks nothing. A missing name throws with that name in the message, which
// is how a test reports which export is absent.
template <class Function>
Function resolve(const char* name) {
  void* address = dlsym(graphics_runtime_handle(), name);
  if (address == nullptr) throw std::runtime_error(std::string("the graphics runtime does not export ") + name);
  return reinterpret_cast<Function>(address);
}

// The functions the tests call.
struct GraphicsRuntime {
  // Each member initializer resolves its symbol when a GraphicsRuntime is constructed, in
  // declaration order. The first missing export throws out of the constructor, so either every
  // pointer below is set or no object exists. decltype of the member makes the requested type the
  // member's own typedef, so name and type cannot drift apart.
  vexlor_graphics_runtime_abi_version_fn abi_version =
      resolve<decltype(abi_version)>("vexlor_graphics_runtime_abi_version");
  vexlor_graphics_release_id_fn release_id = resolve<decltype(release_id)>("vexlor_graphics_release_id");
  vexlor_graphics_build_fingerprint_fn build_fingerprint =
      resolve<decltype(build_fingerprint)>("vexlor_graphics_build_fingerprint");
  vexlor_init_window_fn init_window = resolve<decltype(init_window)>("vexlor_init_window");
  vexlor_set_asset_root_fn set_asset_root = resolve<decltype(set_asset_root)>("vexlor_set_asset_root");
  vexlor_host_get_frame_fn host_get_frame = resolve<decltype(host_get_frame)>("vexlor_host_get_frame");
  vexlor_host_bulk_init_fn host_bulk_init = resolve<decltype(host_bulk_init)>("vexlor_host_bulk_init");
  vexlor_host_bulk_apply_requests_fn apply_requests =
      resolve<decltype(apply_requests)>("vexlor_host_bulk_apply_requests");
  vexlor_host_set_performance_metrics_fn set_performance_metrics =
      resolve<decltype(set_performance_metrics)>("vexlor_host_set_performance_metrics");
  vexlor_host_performance_metrics_enabled_fn metrics_enabled =
      resolve<decltype(metrics_enabled)>("vexlor_host_performance_metrics_enabled");
  vexlor_host_set_performance_metrics_enabled_fn set_metrics_enabled =
      resolve<decltype(set_metrics_enabled)>("vexlor_host_set_performance_metrics_enabled");
  vexlor_host_get_latest_performance_metrics_v1_fn latest_metrics =
      resolve<decltype(latest_metrics)>("vexlor_host_get_latest_performance_metrics_v1");
  vexlor_gfx_submit_u8_fn submit = resolve<decltype(submit)>("vexlor_gfx_submit_u8");
  vexlor_gfx_set_sprite_atlas_page_size_fn set_page_size =
      resolve<decltype(set_page_size)>("vexlor_gfx_set_sprite_atlas_page_size");
  vexlor_set_recording_config_fn set_recording_config =
      resolve<decltype(set_recording_config)>("vexlor_set_recording_config");
  vexlor_test_get_render_submission_state_fn submission_state =
      resolve<decltype(submission_state)>("vexlor_test_get_render_submission_state");
  vexlor_gfx_notify_file_changed_fn notify_file_changed =
      resolve<decltype(notify_file_changed)>("vexlor_gfx_notify_file_changed");
  vexlor_host_get_window_placement_fn window_placement =
      resolve<decltype(window_placement)>("vexlor_host_get_window_placement");
  vexlor_host_apply_window_placement_fn apply_window_placement =
      resolve<decltype(apply_window_placement)>("vexlor_host_apply_window_placement");
  vexlor_host_focus_window_fn focus_window = resolve<decltype(focus_window)>("vexlor_host_focus_window");
  vexlor_host_get_monitor_usable_bounds_fn monitor_bounds =
      resolve<decltype(monitor_bounds)>("vexlor_host_get_monitor_usable_bounds");
  vexlor_sleep_ms_fn sleep_ms = resolve<decltype(sleep_ms)>("vexlor_sleep_ms");
  vexlor_gfx_load_sprite_fn load_sprite = resolve<decltype(load_sprite)>("vexlor_gfx_load_sprite");
  vexlor_gfx_set_next_sprite_atlas_policy_v3_fn set_next_policy =
      resolve<decltype(set_next_policy)>("vexlor_gfx_set_next_sprite_atlas_policy_v3");
  vexlor_load_font_fn load_font = resolve<decltype(load_font)>("vexlor_load_font");
  vexlor_gfx_release_font_fn release_font = resolve<decltype(release_font)>("vexlor_gfx_release_font");
  vexlor_gfx_cache_text_fn cache_text = resolve<decltype(cache_text)>("vexlor_gfx_cache_text");
  vexlor_gfx_measure_text_cached_fn measure_cached =
      resolve<decltype(measure_cached)>("vexlor_gfx_measure_text_cached");
  vexlor_gfx_measure_text_cached_height_fn measure_cached_height =
      resolve<decltype(measure_cached_height)>("vexlor_gfx_measure_text_cached_height");
  vexlor_gfx_release_sprite_fn release_sprite = resolve<decltype(release_sprite)>("vexlor_gfx_release_sprite");
  vexlor_gfx_dump_bmp_fn dump_bmp = resolve<decltype(dump_bmp)>("vexlor_gfx_dump_bmp");
  vexlor_gfx_dump_png_fn dump_png = resolve<decltype(dump_png)>("vexlor_gfx_dump_png");
  vexlor_host_schedule_screenshot_fn schedule_screenshot =
      resolve<decltype(schedule_screenshot)>("vexlor_host_schedule_screenshot");
  vexlor_host_focus_game_window_fn focus_game_window =
      resolve<decltype(focus_game_window)>("vexlor_host_focus_game_window");
  vexlor_gfx_poll_reload_fn poll_reload = resolve<decltype(poll_reload)>("vexlor_gfx_poll_reload");
  vexlor_clipboard_load_ascii_fn clipboard_load = resolve<decltype(clipboard_load)>("vexlor_clipboard_load_ascii");
  vexlor_clipboard_save_ascii_fn clipboard_save = resolve<decltype(clipboard_save)>("vexlor_clipboard_save_ascii");
  vexlor_open_external_url_fn open_url = resolve<decltype(open_url)>("vexlor_open_external_url");
  vexlor_window_set_fullscreen_fn set_fullscreen = resolve<decltype(set_fullscreen)>("vexlor_window_set_fullscreen");
  vexlor_window_is_fullscreen_fn is_fullscreen = resolve<decltype(is_fullscreen)>("vexlor_window_is_fullscreen");
  vexlor_window_wait_while_minimized_fn wait_while_minimized =
      resolve<decltype(wait_while_minimized)>("vexlor_window_wait_while_minimized");
  vexlor_audio_set_master_volume_fn set_master_volume =
      resolve<decltype(set_master_volume)>("vexlor_audio_set_master_volume");
  vexlor_headless_set_key_fn set_key = resolve<decltype(set_key)>("vexlor_headless_set_key");
  vexlor_headless_pointer_fn pointer = resolve<decltype(pointer)>("vexlor_headless_pointer");
  vexlor_headless_set_size_fn set_size = resolve<decltype(set_size)>("vexlor_headless_set_size");
  vexlor_headless_set_safe_area_fn set_safe_area = resolve<decltype(set_safe_area)>("vexlor_headless_set_safe_area");
  vexlor_headless_clear_safe_area_fn clear_safe_area =
      resolve<decltype(clear_safe_area)>("vexlor_headless_clear_safe_area");
  vexlor_asset_request_sprite_fn request_sprite = resolve<decltype(request_sprite)>("vexlor_asset_request_sprite");
  vexlor_asset_request_sprite_with_policy_v3_fn request_sprite_with_policy =
      resolve<decltype(request_sprite_with_policy)>("vexlor_asset_request_sprite_with_policy_v3");
  vexlor_asset_request_audio_fn request_audio = resolve<decltype(request_audio)>("vexlor_asset_request_audio");
  vexlor_asset_task_poll_fn task_poll = resolve<decltype(task_poll)>("vexlor_asset_task_poll");
  vexlor_asset_task_take_handle_fn task_take_handle =
      resolve<decltype(task_take_handle)>("vexlor_asset_task_take_handle");
  vexlor_asset_task_cancel_fn task_cancel = resolve<decltype(task_cancel)>("vexlor_asset_task_cancel");
  vexlor_headless_set_reproducible_asset_tasks_fn set_reproducible_asset_tasks =
      resolve<decltype(set_reproducible_asset_tasks)>("vexlor_headless_set_reproducible_asset_tasks");
  vexlor_audio_load_wav_fn audio_load_wav = resolve<decltype(audio_load_wav)>("vexlor_audio_load_wav");
  vexlor_audio_play_fn audio_play = resolve<decltype(audio_play)>("vexlor_audio_play");
  vexlor_audio_stop_fn audio_stop = resolve<decltype(audio_stop)>("vexlor_audio_stop");
  vexlor_audio_release_fn audio_release = resolve<decltype(audio_release)>("vexlor_audio_release");
  vexlor_gfx_sprite_atlas_query_v1_fn atlas_query = resolve<decltype(atlas_query)>("vexlor_gfx_sprite_atlas_query_v1");
  vexlor_gfx_sprite_atlas_stage_plan_v1_fn atlas_stage_plan =
      resolve<decltype(atlas_stage_plan)>("vexlor_gfx_sprite_atlas_stage_plan_v1");
  vexlor_gfx_sprite_atlas_commit_plan_v1_fn atlas_commit_plan =
      resolve<decltype(atlas_commit_plan)>("vexlor_gfx_sprite_atlas_commit_plan_v1");
  vexlor_runtime_record_write_fn record_write = resolve<decltype(record_write)>("vexlor_runtime_record_write");
  vexlor_runtime_record_restore_fn record_restore = resolve<decltype(record_restore)>("vexlor_runtime_record_restore");
};

// Built on the first call and shared by every later one. If construction throws, the static stays
// unbuilt and the next call retries from the start. Everything in the tests, TestFrame::submit
// included, reaches the library through this.
inline const GraphicsRuntime& gfx() {
  static const GraphicsRuntime runtime;
  return runtime;
}

// ---- command frames -------------------------------------------------------

struct SpriteRecord {
  // The only field with no default, so a designated initializer should always name it. With
  // designated initializers an omitted image becomes 0, but a default-initialized SpriteRecord
  // leaves it indeterminate.
  int32_t image;
  // Every bit is set. The value is stored as the sprite's second word after a cast to int32_t.
  uint32_t colour = 0xFFFFFFFFu;
  float x = 0, y = 0, width = 0, height = 0;
  float source_x = 0, source_y = 0, source_width = 0, source_height = 0;
  float origin_x = 0, origin_y = 0;
  float scale_x = 1, scale_y = 1;
  float rotation = 0;
  // Copied into the sprite's batch as its clip. clip_rect hands out indices from 0 up, so -1 is
  // never one of them.
  int32_t clip = -1;
};

// A complete version 8 frame, drawn in the order its records are added.
class TestFrame {
 public:
  // The vectors are value-initialized, so every record count in the header starts at 0 and every
  // unused slot is zero. The header is magic, version 8 and the complete flag. clear_to later ORs
  // in its own flag, so it must come after this.
  TestFrame() : i32(GXF_I32_COUNT), f32(GXF_F32_COUNT), u8(GXF_U8_COUNT) {
    i32[GXF_WORD_MAGIC] = GXF_MAGIC;
    i32[GXF_WORD_VERSION] = 8;
    i32[GXF_WORD_FLAGS] = GXF_FLAG_COMPLETE;
  }

  TestFrame& clear_to(float red, float green, float blue, float alpha = 1.0f) {
    // The flag is ORed in, so flags already set are kept.
    i32[GXF_WORD_FLAGS] |= GXF_FLAG_CLEAR_COLOR;
    set_floats(GXF_F32_CLEAR_COLOR, {red, green, blue, alpha});
    return *this;
  }
  TestFrame& rect(float x, float y, float width, float height, float red, float green, float blue, float alpha = 1.0f) {
    // The post-increment yields the index before counting, so the first rect is 0. Upper rects are
    // laid out downward from GXF_F32_UPPER_RECT_0: rect c starts GXF_RECT_FLOATS * c floats below
    // it. The third rect (c = 2) therefore sits two rect widths below the first. Lower rects grow
    // the other way.
    const int32_t c = i32[GXF_WORD_UPPER_RECTS]++;
    set_floats(GXF_F32_UPPER_RECT_0 - GXF_RECT_FLOATS * c, {x, y, width, height, red, green, blue, alpha});
    return draw(GXF_DRAW_UPPER_RECT, c);
  }
  TestFrame& lower_rect(float x, float y, float width, float height, float red, float green, float blue,
                        float alpha = 1.0f) {
    // Lower rects grow upward from GXF_F32_LOWER_RECTS, with rect k at GXF_RECT_FLOATS * k past
    // it. Nothing checks k against the vector size, so a frame holds only as many as that layout
    // has room for.
    const int32_t k = i32[GXF_WORD_LOWER_RECTS]++;
    set_floats(GXF_F32_LOWER_RECTS + GXF_RECT_FLOATS * k, {x, y, width, height, red, green, blue, alpha});
    return draw(GXF_DRAW_LOWER_RECT, k);
  }
  // A batch of one sprite.
  TestFrame& sprite(const SpriteRecord& s) {
    const int32_t k = i32[GXF_WORD_SPRITES]++;
    // Two words per sprite: the image handle, then the colour bits reinterpreted as int32_t. The
    // thirteen floats follow in their own table at the same index k.
    i32[GXF_I32_SPRITES + GXF_SPRITE_WORDS * k] = s.image;
    i32[GXF_I32_SPRITES + GXF_SPRITE_WORDS * k + 1] = static_cast<int32_t>(s.colour);
    set_floats(GXF_F32_SPRITES + GXF_SPRITE_FLOATS * k,
               {s.x, s.y, s.width, s.height, s.source_x, s.source_y, s.source_width, s.source_height, s.origin_x,
                s.origin_y, s.scale_x, s.scale_y, s.rotation});
    // Each call adds a batch of its own, holding the first sprite index, a count of 1 and the
    // clip. The draw entry names the batch b, not the sprite k. The two indices match only while
    // every sprite goes through this method.
    const int32_t b = i32[GXF_WORD_BATCHES]++;
    int32_t* batch = &i32[GXF_I32_BATCHES + GXF_BATCH_WORDS * b];
    batch[0] = k;
    batch[1] = 1;
    batch[2] = s.clip;
    return draw(GXF_DRAW_BATCH, b);
  }
  TestFrame& text(int32_t font, std::string_view bytes, float x, float y, float red, float green, float blue,
                  float alpha = 1.0f) {
    // Strings are packed one after another into u8 at the running byte count. The count advances
    // by the length plus 1, and that spare byte stays zero, so each string is followed by a NUL.
    // For example, "abc" fills bytes 0 to 2, byte 3 stays 0, and the next string starts at 4. The
    // entry's length excludes that byte, and an empty string still advances the count by 1.
    const int32_t offset = i32[GXF_WORD_TEXT_BYTES];
    std::memcpy(&u8[static_cast<size_t>(offset)], bytes.data(), bytes.size());
    i32[GXF_WORD_TEXT_BYTES] = offset + static_cast<int32_t>(bytes.size()) + 1;
    return text_entry(font, offset, static_cast<int32_t>(bytes.size()), {x, y, red, green, blue, alpha});
  }
  TestFrame& text_run(int32_t font, int32_t run, float x, float y, float red, float green, float blue,
                      float alpha = 1.0f) {
    // The run number is stored negated in the offset word, with length 0. Run 3, for example,
    // becomes offset -3, while the byte strings written by text always have offsets of 0 or more.
    return text_entry(font, -run, 0, {x, y, red, green, blue, alpha});
  }
  // A clip rectangle of its own, without a draw list entry (for a batch).
  int32_t clip_rect(float x, float y, float width, float height) {
    // Indices count up from 0 in the order clips are added. The returned index is what
    // SpriteRecord::clip takes, and what push_clip puts in its draw entry.
    const int32_t e = i32[GXF_WORD_CLIPS]++;
    set_floats(GXF_F32_CLIPS + GXF_CLIP_FLOATS * e, {x, y, width, height});
    return e;
  }
  TestFrame& push_clip(float x, float y, float width, float height) {
    // Adds a clip record and a push entry naming it. The window test draws a rect between this and
    // pop_clip and finds its part outside the clip left undrawn.
    return draw(GXF_DRAW_CLIP_PUSH, clip_rect(x, y, width, height));
  }
  // A pop names no record, so its index is 0.
  TestFrame& pop_clip() { return draw(GXF_DRAW_CLIP_POP, 0); }
  // Records only: the frame is drawn in record order.
  TestFrame& without_draw_list() {
    // Only the count is reset; the records and their counts stay. Every record adder appends a
    // draw entry, so this must come after the last record. Anything added later starts a new list
    // from entry 0.
    i32[GXF_WORD_DRAWS] = 0;
    return *this;
  }
  TestFrame& draw(int32_t kind, int32_t index) {
    // << binds tighter than |, so this is (kind << GXF_DRAW_KIND_SHIFT) | index. The index must
    // fit below the shift, or its high bits land in the kind. If the shift were 24, for example,
    // kind 2 with index 5 would pack as 0x02000005.
    i32[GXF_I32_DRAWS + i32[GXF_WORD_DRAWS]++] = kind << GXF_DRAW_KIND_SHIFT | index;
    return *this;
  }
  // const, so the same frame can be submitted more than once. The runtime's return value is not
  // looked at.
  void submit() const { gfx().submit(i32.data(), f32.data(), u8.data()); }

  // Public, so a test can set header words or records that the builders do not cover.
  std::vector<int32_t> i32;
  std::vector<float> f32;
  std::vector<uint8_t> u8;

 private:
  void set_floats(int32_t at, std::initializer_list<float> values) {
    // Consecutive floats from at, with no bound check against f32's size.
    for (float value : values) f32[at++] = value;
  }
  TestFrame& text_entry(int32_t font, int32_t offset, int32_t length, std::initializer_list<float> values) {
    // Shared by text and text_run. It writes three words (font, offset, length) and six floats
    // (position, then RGBA) at the next text index, then appends the draw entry.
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
  // The return value of the first, counting atlas_query call.
  int32_t counting_result = 0;
  // The return value of the second call, the one that fills the vectors.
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
    // A linear search that returns the first resident with that handle. A missing handle throws
    // with the handle in the message.
    for (const NativeAtlasResidentV1& r : residents)
      if (r.handle == handle) return r;
    throw std::runtime_error("no resident " + std::to_string(handle));
  }
  const NativeAtlasPageV1& page(uint32_t index) const {
    // Looks up by the page_index field, not by position in the vector.
    for (const NativeAtlasPageV1& p : pages)
      if (p.page_index == index) return p;
    throw std::runtime_error("no page " + std::to_string(index));
  }
};

// The atlas read as its protocol is used: the counts, then the records.
inline AtlasSnapshot atlas_snapshot() {
  AtlasSnapshot s;
  uint32_t resident_count = 0, page_count = 0, pair_count = 0;
  // First call: null buffers with capacity 0, only to learn the three counts.
  s.counting_result =
      gfx().atlas_query(&s.token, &s.renderer_generation, &s.asset_generation, &s.flags, &s.stage_peak_cap_bytes,
                        nullptr, 0, &resident_count, nullptr, 0, &page_count, nullptr, 0, &pair_count);
  // The vectors keep these first counts. The second call passes them as capacities and overwrites
  // the count variables with what it reports, so if the counts change between the calls, the
  // vector sizes and the reported counts differ. The token, generations, flags and peak are also
  // overwritten, so the snapshot carries the second call's values.
  s.residents.resize(resident_count);
  s.pages.resize(page_count);
  s.pairs.resize(pair_count);
  s.filling_result =
      gfx().atlas_query(&s.token, &s.renderer_generation, &s.asset_generation, &s.flags, &s.stage_peak_cap_bytes,
                        s.residents.data(), resident_count, &resident_count, s.pages.data(), page_count, &page_count,
                        s.pairs.data(), pair_count, &pair_count);
  return s;
}

// The last drawn frame, through the runtime's own dump.
inline Picture last_frame() {
  // Always the same file, so each call replaces the previous dump. A return other than 1 throws,
  // so read_picture never opens a stale file.
  const std::string path = (test_folder() / "last_frame.bmp").string();
  if (gfx().dump_bmp(path.c_str()) != 1) throw std::runtime_error("the runtime wrote no frame");
  return read_picture(path);
}
