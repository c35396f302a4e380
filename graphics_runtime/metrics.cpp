/*
 * Counts frames always and times them only while enabled, keeping everything in one process-wide
 * record that the exported calls read and change under the runtime lock. Drawing code reports each
 * host frame, each refused frame and each drawn frame. A drawn frame replaces the last frame's
 * counts and, when enabled, adds its draw time to a running total and may refresh the window
 * status line. The host stores its own module and loop timings for that line, turns timing on or
 * off, and copies the figures into records it owns.
 */
#include "metrics.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "asset_tasks.hpp"
#include "atlas_native.hpp"
#include "audio_mixer.hpp"
#include "display.hpp"
#include "exports.hpp"
#include "vexlor_graphics_abi.h"
#include "runtime_lock.hpp"
#include "sprite_store.hpp"
#include "text_cache.hpp"

namespace vexlor_graphics {

namespace {

// show_status returns early until this much steady-clock time has passed since its last refresh,
// so the status line changes at most twice a second.
constexpr auto status_interval = std::chrono::milliseconds(500);

// timed_frames counts only frames drawn while enabled, so the average divides by it rather than by
// submitted_frames, which also counts frames drawn while disabled.
struct RuntimeMetrics {
  bool enabled = false;
  uint64_t host_frames = 0;
  uint64_t submitted_frames = 0;
  uint64_t refused_frames = 0;
  uint64_t timed_frames = 0;
  uint64_t total_draw_us = 0;
  uint64_t last_draw_us = 0;
  uint64_t last_present_us = 0;
  DrawnFrame last_frame{};
  int32_t host_module_us = 0;  // the host's own figures for the last frame
  int32_t host_loop_us = 0;
  std::chrono::steady_clock::time_point last_status{};
};

RuntimeMetrics& metrics() {
  // Allocated with new and never deleted, so no destructor runs at exit and the record stays
  // usable from any later call.
  static RuntimeMetrics& the_metrics = *new RuntimeMetrics;
  return the_metrics;
}

void show_status(RuntimeMetrics& m) {
  const auto now = std::chrono::steady_clock::now();
  if (now - m.last_status < status_interval) return;
  m.last_status = now;
  // snprintf cuts anything past 159 characters and still ends the text with a NUL.
  char status[160];
  std::snprintf(status, sizeof status, "frame %llu  draw %llu us  present %llu us  module %d us  loop %d us",
                static_cast<unsigned long long>(m.submitted_frames), static_cast<unsigned long long>(m.last_draw_us),
                static_cast<unsigned long long>(m.last_present_us), m.host_module_us, m.host_loop_us);
  display_show_status(status);
}

// Fills the v1 record over what the caller prepared, so that the timings
// left out while metrics are disabled keep the caller's all-ones bytes.
void write_metrics_v1(const RuntimeMetrics& m, void* destination) {
  VexlorPerformanceMetricsV1 record;
  // Starting from the caller's bytes keeps whatever the code below leaves unset, such as the three
  // timings while disabled or before any frame was timed.
  std::memcpy(&record, destination, sizeof record);
  record.version = VEXLOR_PERFORMANCE_METRICS_V1_VERSION;
  record.size = sizeof record;
  record.frame_count = m.host_frames;
  record.submitted_frames = m.submitted_frames;
  record.refused_frames = m.refused_frames;
  if (m.enabled && m.timed_frames > 0) {
    record.last_frame_us = m.last_draw_us;
    // Integer division: 3001 us over 4 timed frames gives 750.
    record.average_frame_us = m.total_draw_us / m.timed_frames;
    record.last_present_us = m.last_present_us;
  }
  record.sprites_drawn = m.last_frame.sprites;
  record.texts_rasterised = text_rasterisation_count();
  record.atlas_pages = sprite_page_count();
  // Zeroed first and filled with at most one byte less than the field holds, so the name always
  // ends with a NUL even when it is cut short.
  std::memset(record.backend_name, 0, sizeof record.backend_name);
  const std::string& name = display().backend_name;
  std::memcpy(record.backend_name, name.data(), std::min(name.size(), sizeof record.backend_name - 1));
  std::memcpy(destination, &record, sizeof record);
}

}  // namespace

bool metrics_enabled() { return metrics().enabled; }

// Host frames are counted apart from submitted and refused ones, so a host frame need not lead to
// either.
void metrics_host_frame() { metrics().host_frames += 1; }

void metrics_frame_refused() { metrics().refused_frames += 1; }

void metrics_frame_drawn(const DrawnFrame& frame, uint64_t draw_us, uint64_t present_us) {
  RuntimeMetrics& m = metrics();
  m.submitted_frames += 1;
  m.last_frame = frame;
  // Frame counts and the last frame's figures are kept even while disabled; only the clock-based
  // figures stop.
  if (!m.enabled) return;
  m.timed_frames += 1;
  m.total_draw_us += draw_us;
  m.last_draw_us = draw_us;
  m.last_present_us = present_us;
  show_status(m);
}

}  // namespace vexlor_graphics

using namespace vexlor_graphics;

extern "C" void vexlor_host_set_performance_metrics(int32_t module_us, int32_t loop_us) noexcept {
  RuntimeLock hold(runtime_mutex);
  metrics().host_module_us = module_us;
  metrics().host_loop_us = loop_us;
}

extern "C" int32_t vexlor_host_performance_metrics_enabled() noexcept {
  RuntimeLock hold(runtime_mutex);
  return metrics().enabled ? 1 : 0;
}

extern "C" void vexlor_host_set_performance_metrics_enabled(int32_t enabled) noexcept {
  RuntimeLock hold(runtime_mutex);
  RuntimeMetrics& m = metrics();
  m.enabled = enabled != 0;
  // Clearing the status line stops the window title from showing figures that will no longer be
  // updated.
  if (!m.enabled) display_show_status("");
}

extern "C" int32_t vexlor_host_get_latest_performance_metrics_v1(void* record, uint32_t size) noexcept {
  // A larger buffer is accepted, but only the v1 record's bytes are written into it.
  if (record == nullptr || size < sizeof(VexlorPerformanceMetricsV1)) return 0;
  RuntimeLock hold(runtime_mutex);
  write_metrics_v1(metrics(), record);
  return 1;
}

// Five values: frames drawn, frames refused, and the draw entries, sprites
// and texts of the last frame drawn; a sixth when asked: the frames shown in
// a window.
extern "C" int32_t vexlor_test_get_render_submission_state(uint32_t* values, uint32_t count) noexcept {
  if (values == nullptr || count < 5) return 0;
  RuntimeLock hold(runtime_mutex);
  const RuntimeMetrics& m = metrics();
  // The 64-bit frame counts are cut to their low 32 bits here.
  values[0] = static_cast<uint32_t>(m.submitted_frames);
  values[1] = static_cast<uint32_t>(m.refused_frames);
  values[2] = m.last_frame.draws;
  values[3] = m.last_frame.sprites;
  values[4] = m.last_frame.texts;
  if (count >= 6) values[5] = static_cast<uint32_t>(display_presents());
  return 1;
}

extern "C" int32_t vexlor_atlas_drawing_stats(VexlorAtlasDrawingStatsV1* out) noexcept {
  if (out == nullptr) return 0;
  RuntimeLock hold(runtime_mutex);
  const RuntimeMetrics& m = metrics();
  const std::vector<AtlasPageInfo> pages = sprite_pages();
  const AtlasPlanCounts plans = atlas_plan_counts();
  *out = VexlorAtlasDrawingStatsV1{};
  // The record was zeroed just above, so any field not set here reads zero.
  out->pages_touched = m.last_frame.pages_touched;
  out->texture_switches = m.last_frame.texture_switches;
  out->sprites_drawn = m.last_frame.sprites;
  out->pages = static_cast<uint32_t>(pages.size());
  // Only pages for which rearrangeable holds count as group pages.
  out->group_pages = static_cast<uint32_t>(std::count_if(pages.begin(), pages.end(), rearrangeable));
  out->page_size = sprite_page_size();
  out->frames_drawn = m.submitted_frames;
  out->plans_staged = plans.staged;
  out->plans_committed = plans.committed;
  out->texture_bytes = sprite_texture_bytes();
  return 1;
}

extern "C" int32_t vexlor_live_resources(VexlorLiveResourcesV1* out) noexcept {
  if (out == nullptr) return 0;
  RuntimeLock hold(runtime_mutex);
  const TextTable texts = text_table();
  *out = VexlorLiveResourcesV1{};
  out->sprites = static_cast<uint32_t>(sprite_table().sprites.size());
  out->fonts = static_cast<uint32_t>(texts.fonts.size());
  out->text_runs = static_cast<uint32_t>(texts.runs.size());
  out->inline_texts = inline_text_count();
  out->sounds = static_cast<uint32_t>(graphics_audio::sound_table().sounds.size());
  out->voices = static_cast<uint32_t>(graphics_audio::playing_voice_count());
  out->asset_tasks = static_cast<uint32_t>(asset_task_table().tasks.size());
  out->atlas_pages = sprite_page_count();
  return 1;
}
