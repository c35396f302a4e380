/*
 * Tests the wrappers around a table of graphics runtime entries against fake entries that record
 * every call into one global `FakeGraphics`. Each test gets a fresh `fake` from the fixture, plus
 * two tables: `api` with every entry and `bare` with only the required ones. Tests set `fake.code`
 * or other fake fields, call a wrapper, then compare the recorded call names, flattened integer
 * arguments and captured text or buffers. They pin down the exact error texts, which checks run
 * before the runtime is called, which run before the support check, and how out-of-range runtime
 * answers are refused.
 */
#include "graphics_api.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "vexlor_render_trace.h"

using namespace vexlor;
using namespace std::string_literals;

namespace {

// What the fake runtime answers and what it was asked. One per process; the
// fixture resets it.
struct FakeGraphics {
  int32_t code = 1;  // the answer of every entry that returns a code
  // Names of the fake entries called, in order; entries that do not call `record` leave no trace.
  std::vector<std::string> calls;
  // Integer arguments of all recorded calls, joined into one flat list in call order.
  std::vector<int64_t> arguments;
  // The last string an entry received, so tests can see what the wrapper passed after replacing
  // invalid bytes.
  std::string text;
  // Pointers last passed for the integer, float and byte buffers, compared with the test's own
  // buffers to show nothing was copied.
  const void* buffers[3] = {};

  // Values that `copy_slots` writes back to the wrapper, laid out as `set_window_slots` fills
  // them.
  int32_t int_slots[10] = {};
  float float_slots[2] = {};
  // Whether every slot handed in was zero before the fake wrote to it.
  bool slots_were_zero = false;
  std::vector<int32_t> slot_counts;

  // Header, frame count and backend name that the metrics entry writes back; it leaves all other
  // fields as it found them.
  VexlorPerformanceMetricsV1 metrics{};
  // Whether the wrapper handed in the expected byte pattern: bytes 0 to 7 zero, 8 to 79 all 0xFF,
  // 80 to 95 zero.
  bool metrics_prepared = false;
  uint32_t metrics_size_argument = 0;

  int32_t audio_frames_returned = -1;  // -1: return the frames asked for
  VexlorRecordingAudioHealthV1 health{};
  VexlorRecordingAudioDeviceConfigV1 device_config{};
  // Five values the submission-state entry copies out.
  uint32_t submission_state[5] = {};
};

// Global because the fake entries are plain function pointers and cannot capture state.
FakeGraphics fake;

// Appends the call's name and integer arguments to the shared log.
void record(const char* call, std::initializer_list<int64_t> arguments = {}) {
  fake.calls.push_back(call);
  fake.arguments.insert(fake.arguments.end(), arguments);
}

int32_t fake_init_window(int32_t width, int32_t height, const char* title) {
  record("init_window", {width, height});
  fake.text = title;
  return fake.code;
}
int32_t fake_set_asset_root(const char* root) {
  record("set_asset_root");
  fake.text = root;
  return fake.code;
}
void fake_host_get_frame(int32_t* host_i32, float* host_f32) {
  record("host_get_frame");
  fake.buffers[0] = host_i32;
  fake.buffers[1] = host_f32;
}
void fake_host_bulk_init(int32_t version) { record("host_bulk_init", {version}); }
void fake_host_bulk_apply_requests(int32_t seq, int32_t flags, int32_t width, int32_t height) {
  record("host_bulk_apply_requests", {seq, flags, width, height});
}
void fake_host_set_performance_metrics(int32_t module_us, int32_t loop_us) {
  record("host_set_performance_metrics", {module_us, loop_us});
}
int32_t fake_host_performance_metrics_enabled() { return fake.code; }
void fake_host_set_performance_metrics_enabled(int32_t enabled) {
  record("host_set_performance_metrics_enabled", {enabled});
}
int32_t fake_get_latest_performance_metrics_v1(void* record_bytes, uint32_t size) {
  const auto* bytes = static_cast<const unsigned char*>(record_bytes);
  // Checks only the first 96 bytes, the size the tests expect the wrapper to pass.
  fake.metrics_prepared = std::all_of(bytes, bytes + 8, [](unsigned char b) { return b == 0; }) &&
                          std::all_of(bytes + 8, bytes + 80, [](unsigned char b) { return b == 0xFF; }) &&
                          std::all_of(bytes + 80, bytes + 96, [](unsigned char b) { return b == 0; });
  fake.metrics_size_argument = size;
  // Writes the header, the frame count and the name; the rest stays as given.
  auto* metrics = static_cast<VexlorPerformanceMetricsV1*>(record_bytes);
  // Only these fields are written, so the other fields keep whatever pattern the wrapper put
  // there; the test relies on this to see atlas_pages come back as all ones.
  metrics->version = fake.metrics.version;
  metrics->size = fake.metrics.size;
  metrics->frame_count = fake.metrics.frame_count;
  std::memcpy(metrics->backend_name, fake.metrics.backend_name, sizeof metrics->backend_name);
  return fake.code;
}
void fake_gfx_submit_u8(const int32_t* cmd_i32, const float* cmd_f32, const uint8_t* cmd_u8) {
  record("gfx_submit_u8");
  fake.buffers[0] = cmd_i32;
  fake.buffers[1] = cmd_f32;
  fake.buffers[2] = cmd_u8;
}
int32_t fake_set_sprite_atlas_page_size(uint32_t size) {
  record("set_sprite_atlas_page_size", {size});
  return fake.code;
}
// Records the call but answers 0, which the submit test treats as the runtime refusing the query.
int32_t fake_atlas_query(uint64_t*, uint32_t*, uint64_t*, uint32_t*, uint64_t*, NativeAtlasResidentV1*, uint32_t,
                         uint32_t*, NativeAtlasPageV1*, uint32_t, uint32_t*, NativeAtlasPairV1*, uint32_t, uint32_t*) {
  record("atlas_query");
  return 0;
}
// Neither stage nor commit is recorded, so only the query shows up in the atlas step.
int32_t fake_atlas_stage(uint64_t, const NativeAtlasPlanPageV1*, uint32_t, const NativeAtlasPlacementV1*, uint32_t) {
  return 0;
}
int32_t fake_atlas_commit(uint64_t) { return 0; }
int32_t fake_set_recording_config(int32_t fps, int32_t width, int32_t height) {
  record("set_recording_config", {fps, width, height});
  return fake.code;
}
int32_t fake_set_recording_audio_config(int32_t enabled) {
  record("set_recording_audio_config", {enabled});
  return fake.code;
}
int32_t fake_recording_audio_pull(float*, int32_t frames) {
  record("recording_audio_pull", {frames});
  // Echoes the requested frame count unless a test sets a count to return.
  return fake.audio_frames_returned < 0 ? frames : fake.audio_frames_returned;
}
int32_t fake_recording_audio_configure_device(const VexlorRecordingAudioDeviceConfigV1* config) {
  record("recording_audio_configure_device");
  fake.device_config = *config;
  return fake.code;
}
int32_t fake_recording_audio_set_device_state(int32_t connected, int32_t paused) {
  record("recording_audio_set_device_state", {connected, paused});
  return fake.code;
}
uint32_t fake_recording_audio_advance(float*, uint32_t frames) {
  record("recording_audio_advance", {frames});
  return fake.audio_frames_returned < 0 ? frames : uint32_t(fake.audio_frames_returned);
}
int32_t fake_recording_audio_get_health(VexlorRecordingAudioHealthV1* health) {
  // Logs size and version as the wrapper set them, before overwriting the whole record with
  // `fake.health`.
  record("recording_audio_get_health", {health->size, health->version});
  *health = fake.health;
  return fake.code;
}
// Logs `count` but always copies five values, so tests expect the wrapper to ask for exactly five.
int32_t fake_test_get_render_submission_state(uint32_t* values, uint32_t count) {
  record("test_get_render_submission_state", {count});
  std::copy(fake.submission_state, fake.submission_state + 5, values);
  return fake.code;
}
int32_t fake_notify_file_changed(const char* path) {
  record("notify_file_changed");
  fake.text = path;
  // Always answers 0; the test shows the wrapper ignores this answer.
  return 0;
}
int32_t fake_load_font(const char* path, int32_t size) {
  record("load_font", {size});
  fake.text = path;
  return fake.code;
}

void copy_slots(int32_t* int_slots, int32_t int_count, float* float_slots, int32_t float_count) {
  // Checked before copying, so it reflects what the wrapper handed in and not the fake's values.
  fake.slots_were_zero = std::all_of(int_slots, int_slots + int_count, [](int32_t v) { return v == 0; }) &&
                         std::all_of(float_slots, float_slots + float_count, [](float v) { return v == 0.0f; });
  fake.slot_counts = {int_count, float_count};
  // Copies only as many slots as the wrapper asked for, so callers that want fewer get only the
  // first slots.
  std::copy(fake.int_slots, fake.int_slots + int_count, int_slots);
  std::copy(fake.float_slots, fake.float_slots + float_count, float_slots);
}
int32_t fake_get_window_placement(int32_t* int_slots, int32_t int_count, float* float_slots, int32_t float_count) {
  record("get_window_placement");
  copy_slots(int_slots, int_count, float_slots, float_count);
  return fake.code;
}
int32_t fake_apply_window_placement(int32_t x, int32_t y, int32_t width, int32_t height, int32_t flag) {
  record("apply_window_placement", {x, y, width, height, flag});
  return fake.code;
}
int32_t fake_focus_window() {
  record("focus_window");
  return fake.code;
}
int32_t fake_get_monitor_usable_bounds(int32_t x, int32_t y, int32_t* int_slots, int32_t int_count, float* float_slots,
                                       int32_t float_count) {
  record("get_monitor_usable_bounds", {x, y});
  copy_slots(int_slots, int_count, float_slots, float_count);
  return fake.code;
}
void fake_sleep_ms(uint32_t ms) { record("sleep_ms", {ms}); }

// A table with every entry present.
void fill_all_entries(VexlorGraphicsApi& api) {
  api.init_window = fake_init_window;
  api.set_asset_root = fake_set_asset_root;
  api.host_get_frame = fake_host_get_frame;
  api.host_bulk_init = fake_host_bulk_init;
  api.host_bulk_apply_requests = fake_host_bulk_apply_requests;
  api.host_set_performance_metrics = fake_host_set_performance_metrics;
  api.host_performance_metrics_enabled = fake_host_performance_metrics_enabled;
  api.host_set_performance_metrics_enabled = fake_host_set_performance_metrics_enabled;
  api.host_get_latest_performance_metrics_v1 = fake_get_latest_performance_metrics_v1;
  api.gfx_submit_u8 = fake_gfx_submit_u8;
  api.gfx_set_sprite_atlas_page_size = fake_set_sprite_atlas_page_size;
  api.gfx_sprite_atlas_query_v1 = fake_atlas_query;
  api.gfx_sprite_atlas_stage_plan_v1 = fake_atlas_stage;
  api.gfx_sprite_atlas_commit_plan_v1 = fake_atlas_commit;
  api.set_recording_config = fake_set_recording_config;
  api.set_recording_audio_config = fake_set_recording_audio_config;
  api.recording_audio_pull_f32_interleaved = fake_recording_audio_pull;
  api.recording_audio_configure_device_v1 = fake_recording_audio_configure_device;
  api.recording_audio_set_device_state_v1 = fake_recording_audio_set_device_state;
  api.recording_audio_advance_v1 = fake_recording_audio_advance;
  api.recording_audio_get_health_v1 = fake_recording_audio_get_health;
  api.test_get_render_submission_state = fake_test_get_render_submission_state;
  api.gfx_notify_file_changed = fake_notify_file_changed;
  api.load_font = fake_load_font;
  api.host_get_window_placement = fake_get_window_placement;
  api.host_apply_window_placement = fake_apply_window_placement;
  api.host_focus_window = fake_focus_window;
  api.host_get_monitor_usable_bounds = fake_get_monitor_usable_bounds;
  api.sleep_ms = fake_sleep_ms;
}

// A table with only the required entries, as from a runtime that exports
// nothing optional.
void clear_optional_entries(VexlorGraphicsApi& api) {
  api.host_set_performance_metrics_enabled = nullptr;
  api.host_get_latest_performance_metrics_v1 = nullptr;
  api.gfx_set_sprite_atlas_page_size = nullptr;
  api.gfx_sprite_atlas_query_v1 = nullptr;
  api.gfx_sprite_atlas_stage_plan_v1 = nullptr;
  api.gfx_sprite_atlas_commit_plan_v1 = nullptr;
  api.set_recording_config = nullptr;
  api.set_recording_audio_config = nullptr;
  api.recording_audio_pull_f32_interleaved = nullptr;
  api.recording_audio_configure_device_v1 = nullptr;
  api.recording_audio_set_device_state_v1 = nullptr;
  api.recording_audio_advance_v1 = nullptr;
  api.recording_audio_get_health_v1 = nullptr;
  api.test_get_render_submission_state = nullptr;
  api.gfx_notify_file_changed = nullptr;
  api.load_font = nullptr;
  api.host_get_window_placement = nullptr;
  api.host_apply_window_placement = nullptr;
  api.host_focus_window = nullptr;
  api.host_get_monitor_usable_bounds = nullptr;
}

class GraphicsApi : public testing::Test {
 protected:
  GraphicsApi() {
    // Resets the global, because it lives across tests and would carry calls and answers from one
    // test into the next.
    fake = FakeGraphics{};
    fill_all_entries(api);
    fill_all_entries(bare);
    clear_optional_entries(bare);
  }

  // Each table is filled in the constructor, not at declaration.
  VexlorGraphicsApi api;   // every entry present
  VexlorGraphicsApi bare;  // required entries only
};

// Maps success to a fixed text so that an unexpected success shows up readably in the comparison.
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? "(no error)"s : result.error();
}

TEST_F(GraphicsApi, InitWindowPassesTheTitleAsUtf8AndReportsTheAnswer) {
  fake.code = 1;
  // The invalid byte comes back as the bytes shown in the next check, and the two sizes are logged
  // as arguments.
  EXPECT_TRUE(*init_window(api, 405, 900, "Quillfen \xFF Maze"));
  EXPECT_EQ(fake.text, "Quillfen \xEF\xBF\xBD Maze");
  EXPECT_EQ(fake.arguments, (std::vector<int64_t>{405, 900}));
  fake.code = 0;
  // A runtime answer of 0 is a successful call whose value is false, not an error.
  EXPECT_FALSE(*init_window(api, 405, 900, "title"));
  fake.calls.clear();
  // An interior NUL is refused before the runtime is called, so no call is recorded.
  EXPECT_EQ(error_of(init_window(api, 405, 900, "ti\0tle"s)), "window title contains interior NUL byte");
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(GraphicsApi, AssetRootRejectionNamesTheRootAfterReplacement) {
  EXPECT_TRUE(set_asset_root(api, "/srv/assets").ok());
  EXPECT_EQ(fake.text, "/srv/assets");
  fake.code = 0;
  // The rejection message names the root after replacement, the same text the runtime received.
  EXPECT_EQ(error_of(set_asset_root(api, "/srv/\xC3")), "graphics runtime rejected asset root /srv/\xEF\xBF\xBD");
  fake.calls.clear();
  EXPECT_EQ(error_of(set_asset_root(api, "/srv\0/x"s)), "asset root contains an interior NUL byte");
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(GraphicsApi, PassThroughEntriesReceiveTheirArgumentsInOrder) {
  host_bulk_init(api, 3);
  host_bulk_apply_requests(api, 7, 1, 405, 900);
  host_set_performance_metrics(api, 120, 16000);
  sleep_ms(api, 16);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"host_bulk_init", "host_bulk_apply_requests",
                                                  "host_set_performance_metrics", "sleep_ms"}));
  // Each wrapper passes its arguments through unchanged and in order, one flat list across all
  // four calls.
  EXPECT_EQ(fake.arguments, (std::vector<int64_t>{3, 7, 1, 405, 900, 120, 16000, 16}));
}

TEST_F(GraphicsApi, HostFrameNeedsBuffersOfTheWholeBlock) {
  std::vector<int32_t> words(VEXLOR_HOST_I32_WORDS);
  std::vector<float> floats(VEXLOR_HOST_F32_WORDS);
  EXPECT_TRUE(host_get_frame(api, words, floats).ok());
  EXPECT_EQ(fake.buffers[0], words.data());
  EXPECT_EQ(fake.buffers[1], floats.data());

  fake.calls.clear();
  const std::string message = "host frame buffers are smaller than the host frame block (768 words, 64 floats)";
  // Both sizes are checked before the runtime is called, and either buffer one element short fails
  // with the same message.
  EXPECT_EQ(error_of(host_get_frame(api, std::span(words).first(767), floats)), message);
  EXPECT_EQ(error_of(host_get_frame(api, words, std::span(floats).first(63))), message);
  EXPECT_TRUE(fake.calls.empty());
}

struct CommandFrame {
  // Each buffer is sized to a full command frame, the minimum the submit wrapper accepts.
  std::vector<int32_t> i32 = std::vector<int32_t>(GXF_I32_COUNT);
  std::vector<float> f32 = std::vector<float>(GXF_F32_COUNT);
  std::vector<uint8_t> u8 = std::vector<uint8_t>(GXF_U8_COUNT);
};

TEST_F(GraphicsApi, SubmitRunsTheAtlasStepFirstAndAlwaysSubmits) {
  const CommandFrame frame;
  // A step with another query entry makes the next one due; this runtime
  // refuses the query.
  native_atlas_query_due(nullptr);
  // The atlas step runs before the submission and does not fail it, even when the runtime refuses
  // the query.
  EXPECT_TRUE(gfx_submit_u8(api, frame.i32, frame.f32, frame.u8).ok());
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"atlas_query", "gfx_submit_u8"}));
  EXPECT_EQ(fake.buffers[0], frame.i32.data());
  EXPECT_EQ(fake.buffers[1], frame.f32.data());
  EXPECT_EQ(fake.buffers[2], frame.u8.data());

  // The next 63 submissions are not due.
  fake.calls.clear();
  for (int i = 0; i < 63; ++i) EXPECT_TRUE(gfx_submit_u8(api, frame.i32, frame.f32, frame.u8).ok());
  EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "atlas_query"), 0);
  EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "gfx_submit_u8"), 63);

  // Without all three atlas entries there is no atlas step at all, although
  // the 65th step would be due.
  fake.calls.clear();
  // Removing one of the three atlas entries removes the whole step, even at a point where a query
  // would be due.
  api.gfx_sprite_atlas_commit_plan_v1 = nullptr;
  EXPECT_TRUE(gfx_submit_u8(api, frame.i32, frame.f32, frame.u8).ok());
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"gfx_submit_u8"}));
}

TEST_F(GraphicsApi, SubmitNeedsFullCommandFrameBuffers) {
  const CommandFrame frame;
  const std::string message =
      "command frame buffers are smaller than a full command frame (67888 words, 146564 floats, 65536 bytes)";
  // The `bare` table shows the size check comes before anything else; each buffer one element
  // short gives the same message.
  EXPECT_EQ(error_of(gfx_submit_u8(bare, std::span(frame.i32).first(GXF_I32_COUNT - 1), frame.f32, frame.u8)), message);
  EXPECT_EQ(error_of(gfx_submit_u8(bare, frame.i32, std::span(frame.f32).first(GXF_F32_COUNT - 1), frame.u8)), message);
  EXPECT_EQ(error_of(gfx_submit_u8(bare, frame.i32, frame.f32, std::span(frame.u8).first(GXF_U8_COUNT - 1))), message);
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(GraphicsApi, NotifyFileChangedIsQuietWithoutTheEntry) {
  // A missing notify entry counts as success and makes no call.
  EXPECT_TRUE(notify_file_changed(bare, "assets/ui.ttf").ok());
  EXPECT_TRUE(fake.calls.empty());
  fake.code = 0;  // its answer is ignored
  EXPECT_TRUE(notify_file_changed(api, "assets/ui.ttf").ok());
  EXPECT_EQ(fake.text, "assets/ui.ttf");
  // Still refused for an interior NUL, even though the runtime's answer is ignored.
  EXPECT_EQ(error_of(notify_file_changed(api, "assets\0"s)), "changed asset path contains interior NUL byte");
}

TEST_F(GraphicsApi, LoadFontGivesPositiveHandlesOnly) {
  fake.code = 12;
  EXPECT_EQ(*load_font(api, "assets/ui.ttf", 32), 12);
  EXPECT_EQ(fake.arguments, (std::vector<int64_t>{32}));
  // Zero and negative answers are both refusals, and the message names the path after replacement.
  for (const int32_t refused : {0, -1}) {
    fake.code = refused;
    EXPECT_EQ(error_of(load_font(api, "assets/\xFFui.ttf", 32)),
              "graphics runtime rejected font assets/\xEF\xBF\xBDui.ttf");
  }
  EXPECT_EQ(error_of(load_font(api, "a\0b"s, 32)), "font path contains an interior NUL byte");
  // A missing entry gives its own message, unlike a refusal.
  EXPECT_EQ(error_of(load_font(bare, "assets/ui.ttf", 32)), "graphics runtime lacks font loading support");
}

TEST_F(GraphicsApi, AtlasPageSizeWithoutTheEntryAcceptsOnlyTheDefault) {
  // Without the entry only 2048 passes; any other size is an error because the runtime cannot be
  // told.
  EXPECT_TRUE(set_sprite_atlas_page_size(bare, 2048).ok());
  EXPECT_EQ(error_of(set_sprite_atlas_page_size(bare, 4096)),
            "graphics runtime does not support graphics.sprite_atlas_page_size");
  EXPECT_TRUE(set_sprite_atlas_page_size(api, 4096).ok());
  EXPECT_EQ(fake.arguments, (std::vector<int64_t>{4096}));
  // With the entry even 2048 goes to the runtime, so a refusal fails it too.
  fake.code = 0;
  EXPECT_EQ(error_of(set_sprite_atlas_page_size(api, 2048)),
            "graphics runtime rejected graphics.sprite_atlas_page_size");
}

TEST_F(GraphicsApi, AtlasExportsNeedAllThreeEntries) {
  // Gives all three atlas entries together or nothing; the two checks below show that one missing
  // entry makes the whole set absent.
  const auto exports = atlas_exports_v1(api);
  ASSERT_TRUE(exports.has_value());
  EXPECT_EQ(exports->query, fake_atlas_query);
  EXPECT_EQ(exports->stage_plan, fake_atlas_stage);
  EXPECT_EQ(exports->commit_plan, fake_atlas_commit);
  EXPECT_FALSE(atlas_exports_v1(bare).has_value());
  api.gfx_sprite_atlas_stage_plan_v1 = nullptr;
  EXPECT_FALSE(atlas_exports_v1(api).has_value());
}

TEST_F(GraphicsApi, RenderSubmissionStateIsNeverAnError) {
  // Both a missing entry and a 0 answer give an empty result and not an error.
  EXPECT_FALSE(test_render_submission_state(bare).has_value());
  const uint32_t values[5] = {5, 4, 3, 2, 1};
  std::copy(values, values + 5, fake.submission_state);
  fake.code = 0;
  EXPECT_FALSE(test_render_submission_state(api).has_value());
  fake.code = 1;
  EXPECT_EQ(test_render_submission_state(api), (RenderSubmissionState{5, 4, 3, 2, 1}));
  // The last logged argument is the count of values asked for.
  EXPECT_EQ(fake.arguments.back(), 5);
}

void set_window_slots(NativeRect window, NativeRect monitor, NativeScale scale, int32_t maximized, int32_t fullscreen) {
  // Slot order: window x, y, width, height, then monitor x, y, width, height, then the maximized
  // and fullscreen flags.
  const int32_t ints[10] = {window.x,  window.y,      window.width,   window.height, monitor.x,
                            monitor.y, monitor.width, monitor.height, maximized,     fullscreen};
  std::copy(ints, ints + 10, fake.int_slots);
  fake.float_slots[0] = scale.horizontal;
  fake.float_slots[1] = scale.vertical;
}

constexpr NativeRect window_rect{10, 20, 405, 900};
constexpr NativeRect monitor_rect{0, 0, 1920, 1080};

TEST_F(GraphicsApi, WindowPlacementIsBuiltFromTheSlots) {
  set_window_slots(window_rect, monitor_rect, {2.0f, 1.5f}, 1, 0);
  const auto placement = window_placement(api);
  ASSERT_TRUE(placement.ok()) << placement.error();
  // Flags 1 and 0 become true and false; the fake's scale floats become the placement scale.
  EXPECT_EQ(*placement, (NativeWindowPlacement{window_rect, monitor_rect, {2.0f, 1.5f}, true, false}));
  // The wrapper zeroes all ten ints and both floats before the call, and asks for those exact
  // counts.
  EXPECT_TRUE(fake.slots_were_zero);
  EXPECT_EQ(fake.slot_counts, (std::vector<int32_t>{10, 2}));
}

struct BadPlacementCase {
  const char* name;
  NativeRect window;
  NativeRect monitor;
  NativeScale scale;
  const char* message;
};

// Uses the `GraphicsApi` fixture, so each case still gets a fresh fake and both tables.
class WindowPlacementValues : public GraphicsApi, public testing::WithParamInterface<BadPlacementCase> {};

TEST_P(WindowPlacementValues, InvalidValuesFromTheRuntimeAreErrors) {
  const BadPlacementCase& c = GetParam();
  // Both flags are set, so only the rectangles and scale decide the outcome.
  set_window_slots(c.window, c.monitor, c.scale, 1, 1);
  EXPECT_EQ(error_of(window_placement(api)), c.message);
}

constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr const char* bad_window = "graphics runtime returned invalid native window bounds";
constexpr const char* bad_monitor = "graphics runtime returned invalid native monitor bounds";
constexpr const char* bad_scale = "graphics runtime returned invalid native window scale";

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowPlacementValues,
    testing::Values(BadPlacementCase{"WindowWidthZero", {0, 0, 0, 900}, monitor_rect, {1, 1}, bad_window},
                    BadPlacementCase{"WindowHeightNegative", {0, 0, 405, -1}, monitor_rect, {1, 1}, bad_window},
                    BadPlacementCase{"WindowCheckedBeforeMonitor", {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0}, bad_window},
                    BadPlacementCase{"MonitorHeightZero", window_rect, {0, 0, 1920, 0}, {1, 1}, bad_monitor},
                    BadPlacementCase{"MonitorCheckedBeforeScale", window_rect, {0, 0, -5, 5}, {0, 0}, bad_monitor},
                    BadPlacementCase{"ScaleZero", window_rect, monitor_rect, {0.0f, 1}, bad_scale},
                    BadPlacementCase{"ScaleNaN", window_rect, monitor_rect, {1, nan_value}, bad_scale},
                    BadPlacementCase{"ScaleInfinite", window_rect, monitor_rect, {infinity, 1}, bad_scale},
                    BadPlacementCase{"ScaleNegative", window_rect, monitor_rect, {1, -2}, bad_scale}),
    [](const testing::TestParamInfo<BadPlacementCase>& info) { return info.param.name; });

TEST_F(GraphicsApi, WindowPlacementAcceptsSubnormalScaleAndReportsMissingSupport) {
  const float subnormal = std::numeric_limits<float>::denorm_min();
  // The smallest positive subnormal still counts as a valid scale, so the check accepts any
  // positive finite value.
  set_window_slots(window_rect, monitor_rect, {subnormal, subnormal}, 0, 1);
  EXPECT_TRUE(window_placement(api).ok());
  fake.code = 0;
  // With code 0 the read itself fails, so the slot values are no longer checked.
  EXPECT_EQ(error_of(window_placement(api)), "graphics runtime could not read native window placement");
  EXPECT_EQ(error_of(window_placement(bare)), "graphics runtime lacks native window placement support");
}

TEST_F(GraphicsApi, ApplyWindowPlacementChecksTheExtentFirst) {
  // A zero or negative width or height is refused before the support check, so even `bare` gets
  // the extent message and no call is made.
  EXPECT_EQ(error_of(apply_window_placement(bare, {0, 0, 405, 0}, true)),
            "native window placement requires a positive extent");
  EXPECT_EQ(error_of(apply_window_placement(api, {0, 0, -1, 900}, true)),
            "native window placement requires a positive extent");
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_EQ(error_of(apply_window_placement(bare, window_rect, true)),
            "graphics runtime lacks native window placement support");
  EXPECT_TRUE(apply_window_placement(api, window_rect, true).ok());
  // The flag is passed as 1 for true and 0 for false, after the four rectangle values.
  EXPECT_EQ(fake.arguments, (std::vector<int64_t>{10, 20, 405, 900, 1}));
  fake.code = 0;
  EXPECT_EQ(error_of(apply_window_placement(api, window_rect, false)),
            "graphics runtime rejected native window placement");
  EXPECT_EQ(fake.arguments.back(), 0);
}

TEST_F(GraphicsApi, FocusWindowReportsRefusalAndMissingSupport) {
  EXPECT_TRUE(focus_window(api).ok());
  fake.code = 0;
  // A missing entry and a refusal give different messages.
  EXPECT_EQ(error_of(focus_window(api)), "graphics runtime rejected native window focus request");
  EXPECT_EQ(error_of(focus_window(bare)), "graphics runtime lacks native window focus support");
}

TEST_F(GraphicsApi, MonitorBoundsAreCheckedLikeThePlacement) {
  // The monitor bounds read only the first four int slots and the two floats, so the rectangle
  // passed as `window` here is what the wrapper sees.
  set_window_slots(monitor_rect, {}, {1.25f, 1.25f}, 0, 0);
  const auto bounds = monitor_usable_bounds_at(api, 300, 400);
  ASSERT_TRUE(bounds.ok()) << bounds.error();
  EXPECT_EQ(*bounds, (NativeMonitorBounds{monitor_rect, {1.25f, 1.25f}}));
  // The query point is passed through as the only two arguments.
  EXPECT_EQ(fake.arguments, (std::vector<int64_t>{300, 400}));
  EXPECT_TRUE(fake.slots_were_zero);
  EXPECT_EQ(fake.slot_counts, (std::vector<int32_t>{4, 2}));

  // A zero height fails as monitor bounds, and a NaN scale fails as window scale, the same texts
  // the placement uses.
  set_window_slots({0, 0, 1920, 0}, {}, {1, 1}, 0, 0);
  EXPECT_EQ(error_of(monitor_usable_bounds_at(api, 0, 0)), bad_monitor);
  set_window_slots(monitor_rect, {}, {1, nan_value}, 0, 0);
  EXPECT_EQ(error_of(monitor_usable_bounds_at(api, 0, 0)), bad_scale);
  fake.code = 0;
  EXPECT_EQ(error_of(monitor_usable_bounds_at(api, 0, 0)), "graphics runtime could not resolve native monitor bounds");
  EXPECT_EQ(error_of(monitor_usable_bounds_at(bare, 0, 0)), "graphics runtime lacks native monitor bounds support");
}

TEST_F(GraphicsApi, PerformanceMetricsSwitches) {
  // Any nonzero answer counts as enabled.
  fake.code = 2;
  EXPECT_TRUE(host_performance_metrics_enabled(api));
  fake.code = 0;
  EXPECT_FALSE(host_performance_metrics_enabled(api));
  // Without the setter the wrapper returns false and makes no call.
  EXPECT_FALSE(host_set_performance_metrics_enabled(bare, true));
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_TRUE(host_set_performance_metrics_enabled(api, true));
  EXPECT_TRUE(host_set_performance_metrics_enabled(api, false));
  EXPECT_EQ(fake.arguments, (std::vector<int64_t>{1, 0}));
}

void set_backend_name(const char* bytes, size_t length) {
  // Zeroes the whole name field first, so any bytes past `length` are NUL.
  std::memset(fake.metrics.backend_name, 0, sizeof fake.metrics.backend_name);
  std::memcpy(fake.metrics.backend_name, bytes, length);
}

TEST_F(GraphicsApi, LatestMetricsComeBackWholeWithUnwrittenValuesAllOnes) {
  // A missing entry is not an error; it gives a successful empty result.
  const auto absent = host_get_latest_performance_metrics_v1(bare);
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());

  fake.metrics.version = 1;
  fake.metrics.size = 96;
  fake.metrics.frame_count = 600;
  set_backend_name("sdl2-soft", 9);
  const auto metrics = host_get_latest_performance_metrics_v1(api);
  ASSERT_TRUE(metrics.ok()) << metrics.error();
  ASSERT_TRUE(metrics->has_value());
  EXPECT_TRUE(fake.metrics_prepared);
  // The wrapper passes 96 as the record size.
  EXPECT_EQ(fake.metrics_size_argument, 96u);
  EXPECT_EQ((*metrics)->frame_count, 600u);
  // The fake never writes atlas_pages, so the all-ones pattern the wrapper put in comes back as
  // the largest 64-bit value.
  EXPECT_EQ((*metrics)->atlas_pages, UINT64_MAX);
  EXPECT_EQ(backend_name(**metrics), "sdl2-soft");
}

TEST_F(GraphicsApi, LatestMetricsVersionIsCheckedBeforeSize) {
  // Version 2 with a too-small size reports the version, so the version check comes first.
  fake.metrics.version = 2;
  fake.metrics.size = 95;
  EXPECT_EQ(error_of(host_get_latest_performance_metrics_v1(api)),
            "runtime returned performance metrics version 2 (expected 1)");
  fake.metrics.version = 1;
  EXPECT_EQ(error_of(host_get_latest_performance_metrics_v1(api)),
            "runtime returned performance metrics size 95 (expected at least 96)");
  // Sizes above 96 are accepted, since the check only asks for at least 96.
  fake.metrics.size = 200;
  EXPECT_TRUE(host_get_latest_performance_metrics_v1(api).ok());
  fake.code = 0;
  EXPECT_EQ(error_of(host_get_latest_performance_metrics_v1(api)),
            "runtime rejected the v1 performance metrics snapshot request");
}

TEST(PerformanceMetricsBackendName, EndsAtTheFirstNulOrAfterSixteenBytes) {
  VexlorPerformanceMetricsV1 metrics{};
  // The name stops at the first NUL, and bytes after it are dropped.
  std::memcpy(metrics.backend_name, "gl\0stale", 8);
  EXPECT_EQ(backend_name(metrics), "gl");
  // All 16 bytes with no NUL make a 16-character name, so the field is never read past its end.
  std::memcpy(metrics.backend_name, "abcdefghijklmnop", 16);
  EXPECT_EQ(backend_name(metrics), "abcdefghijklmnop");
  // An invalid byte in the name is replaced in the result.
  std::memcpy(metrics.backend_name, "vk\xFF\0", 4);
  EXPECT_EQ(backend_name(metrics), "vk\xEF\xBF\xBD");
}

struct RecordingSwitchCase {
  const char* name;
  // Each case wraps one switch wrapper with its arguments so the same three checks can run for all
  // of them.
  std::function<Status(const VexlorGraphicsApi&)> call;
  // Arguments the fake logs on a successful call; empty where the fake entry logs none.
  std::vector<int64_t> arguments;
  const char* absent_message;
  const char* rejected_message;
};

class RecordingSwitches : public GraphicsApi, public testing::WithParamInterface<RecordingSwitchCase> {};

TEST_P(RecordingSwitches, PassArgumentsAndReportAbsenceAndRefusal) {
  const RecordingSwitchCase& c = GetParam();
  // Runs the wrapper on the full table, then with a refusal, then on `bare`, and compares each
  // result.
  EXPECT_TRUE(c.call(api).ok());
  EXPECT_EQ(fake.arguments, c.arguments);
  fake.code = 0;
  EXPECT_EQ(error_of(c.call(api)), c.rejected_message);
  EXPECT_EQ(error_of(c.call(bare)), c.absent_message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordingSwitches,
    testing::Values(RecordingSwitchCase{"Config",
                                        [](const VexlorGraphicsApi& a) {
                                          return set_recording_config(a, 60, 405, 900);
                                        },
                                        {60, 405, 900},
                                        "graphics runtime lacks typed headless recording configuration support",
                                        "graphics runtime rejected typed recording configuration"},
                    RecordingSwitchCase{"AudioConfig",
                                        [](const VexlorGraphicsApi& a) { return set_recording_audio_config(a, true); },
                                        {1},
                                        "graphics runtime lacks offline recording audio configuration support",
                                        "graphics runtime rejected offline recording audio configuration"},
                    RecordingSwitchCase{
                        "DeviceConfig",
                        [](const VexlorGraphicsApi& a) { return configure_recording_audio_device_v1(a, 512, 48000); },
                        {},
                        "graphics runtime lacks recording audio device simulation v1 support",
                        "graphics runtime rejected recording audio device simulation v1 config"},
                    RecordingSwitchCase{
                        "DeviceState",
                        [](const VexlorGraphicsApi& a) { return set_recording_audio_device_state_v1(a, false, true); },
                        {0, 1},
                        "graphics runtime lacks recording audio device state v1 support",
                        "graphics runtime rejected recording audio device state v1"}),
    [](const testing::TestParamInfo<RecordingSwitchCase>& info) { return info.param.name; });

TEST_F(GraphicsApi, DeviceConfigRecordCarriesSizeVersionAndParameters) {
  ASSERT_TRUE(configure_recording_audio_device_v1(api, 512, 48000).ok());
  // The wrapper fills in the record's size and version itself, as 16 and 1, next to the two
  // parameters.
  EXPECT_EQ(fake.device_config.size, 16u);
  EXPECT_EQ(fake.device_config.version, 1u);
  EXPECT_EQ(fake.device_config.buffer_frames, 512u);
  EXPECT_EQ(fake.device_config.sample_rate, 48000u);
}

TEST_F(GraphicsApi, PullChecksStereoBeforeSupportAndAcceptsAnEmptyBuffer) {
  std::vector<float> samples(8);
  // An odd sample count is refused even on `bare`, so the stereo check comes before the support
  // check.
  EXPECT_EQ(error_of(pull_recording_audio_f32_interleaved(bare, std::span(samples).first(3))),
            "recording audio output must contain stereo samples");
  EXPECT_EQ(error_of(pull_recording_audio_f32_interleaved(bare, samples)),
            "graphics runtime lacks offline recording audio pull support");
  // An empty buffer is a zero-frame pull that still calls the runtime, with 0 as its argument.
  EXPECT_EQ(*pull_recording_audio_f32_interleaved(api, std::span<float>()), 0u);
  EXPECT_EQ(fake.arguments, (std::vector<int64_t>{0}));
  // Eight interleaved samples make four stereo frames.
  EXPECT_EQ(*pull_recording_audio_f32_interleaved(api, samples), 4u);

  fake.audio_frames_returned = 3;
  // Returning fewer frames than asked is an error, and so is returning more.
  EXPECT_EQ(error_of(pull_recording_audio_f32_interleaved(api, samples)),
            "graphics runtime returned 3 recording audio frames, expected 4");
  fake.audio_frames_returned = 5;
  EXPECT_EQ(error_of(pull_recording_audio_f32_interleaved(api, samples)),
            "graphics runtime returned 5 recording audio frames, expected 4");
}

// Answers a negative frame count, which the wrapper must refuse.
int32_t negative_pull(float*, int32_t) { return -1; }

TEST_F(GraphicsApi, PullRefusesANegativeFrameCount) {
  std::vector<float> samples(8);
  api.recording_audio_pull_f32_interleaved = negative_pull;
  EXPECT_EQ(error_of(pull_recording_audio_f32_interleaved(api, samples)),
            "graphics runtime returned -1 recording audio frames, expected 4");
}

TEST_F(GraphicsApi, AdvanceNeedsAtLeastOneStereoFrame) {
  std::vector<float> samples(8);
  // An empty buffer and an odd count are both refused, since advancing needs at least one whole
  // stereo frame.
  for (const size_t count : {size_t{0}, size_t{3}}) {
    EXPECT_EQ(error_of(advance_recording_audio_device_f32_interleaved(api, std::span(samples).first(count))),
              "recording audio device output must contain stereo frames");
  }
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_EQ(error_of(advance_recording_audio_device_f32_interleaved(bare, samples)),
            "graphics runtime lacks recording audio device advance v1 support");
  // Eight samples advance four frames; a runtime answer that differs is an error.
  EXPECT_EQ(*advance_recording_audio_device_f32_interleaved(api, samples), 4u);
  fake.audio_frames_returned = 2;
  EXPECT_EQ(error_of(advance_recording_audio_device_f32_interleaved(api, samples)),
            "graphics runtime advanced 2 virtual recording audio frames, expected 4");
}

// Address space for sample counts beyond the runtime's bounds, never touched.
class HugeSampleBuffer {
 public:
  // Reserves address space with no access and no backing memory; the fake entries ignore the
  // pointer, so the pages are never touched.
  explicit HugeSampleBuffer(size_t floats) : bytes_(floats * sizeof(float)) {
    address_ = mmap(nullptr, bytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  }
  ~HugeSampleBuffer() {
    // Unmaps only a successful mapping.
    if (address_ != MAP_FAILED) munmap(address_, bytes_);
  }
  bool mapped() const { return address_ != MAP_FAILED; }
  // A view of the first `floats` elements, large enough to reach the wrappers' bounds without real
  // memory.
  std::span<float> first(size_t floats) const { return {static_cast<float*>(address_), floats}; }

 private:
  size_t bytes_;
  void* address_;
};

TEST_F(GraphicsApi, FrameCountBoundsDifferForPullAndAdvance) {
  // 4294967296 floats of 4 bytes each need 16 GiB of address space.
  const HugeSampleBuffer samples(size_t{4294967296});
  if (!samples.mapped()) GTEST_SKIP() << "no 16 GiB of address space";

  // 2147483646 samples are 1073741823 frames, which the pull accepts; 2147483648 samples are
  // 1073741824 frames, which it refuses.
  EXPECT_EQ(*pull_recording_audio_f32_interleaved(api, samples.first(2147483646)), 1073741823u);
  EXPECT_EQ(error_of(pull_recording_audio_f32_interleaved(api, samples.first(2147483648))),
            "recording audio pull exceeds runtime frame-count bound");
  // The advance accepts far more: 4294967294 samples give 2147483647 frames, and only 4294967296
  // samples, 2147483648 frames, are refused.
  EXPECT_EQ(*advance_recording_audio_device_f32_interleaved(api, samples.first(2147483648)), 1073741824u);
  EXPECT_EQ(*advance_recording_audio_device_f32_interleaved(api, samples.first(4294967294)), 2147483647u);
  EXPECT_EQ(error_of(advance_recording_audio_device_f32_interleaved(api, samples.first(4294967296))),
            "recording audio device advance exceeds runtime frame-count bound");
  // The advance bound is checked before support, the pull bound after it.
  EXPECT_EQ(error_of(advance_recording_audio_device_f32_interleaved(bare, samples.first(4294967296))),
            "recording audio device advance exceeds runtime frame-count bound");
  // The pull on `bare` reports the missing entry, not the bound, so the pull checks support first.
  EXPECT_EQ(error_of(pull_recording_audio_f32_interleaved(bare, samples.first(2147483648))),
            "graphics runtime lacks offline recording audio pull support");
  // Only the three accepted calls reach the fake, so only their frame counts are logged.
  EXPECT_EQ(fake.arguments, (std::vector<int64_t>{1073741823, 1073741824, 2147483647}));
}

TEST_F(GraphicsApi, HealthNeedsVersionOneAndTheWholeRecord) {
  fake.health.size = 60;
  fake.health.version = 1;
  // Distinct values for three fields show they are copied from the runtime's record into the
  // result.
  fake.health.values.recording_enabled = 100;
  fake.health.values.device_periods = 108;
  fake.health.values.voices_playing = 112;
  const auto health = recording_audio_health_v1(api);
  ASSERT_TRUE(health.ok()) << health.error();
  EXPECT_EQ(health->recording_enabled, 100u);
  EXPECT_EQ(health->device_periods, 108u);
  EXPECT_EQ(health->voices_playing, 112u);
  // The wrapper hands in a record with size 60 and version 0.
  EXPECT_EQ(fake.arguments, (std::vector<int64_t>{60, 0}));

  const std::string message = "graphics runtime could not return recording audio health v1";
  // A wrong version, a size below 60 and a zero answer all give the same message.
  fake.health.version = 2;
  EXPECT_EQ(error_of(recording_audio_health_v1(api)), message);
  fake.health.version = 1;
  fake.health.size = 59;
  EXPECT_EQ(error_of(recording_audio_health_v1(api)), message);
  // A size above 60 passes the size check, so only the zero answer makes this call fail.
  fake.health.size = 64;
  fake.code = 0;
  EXPECT_EQ(error_of(recording_audio_health_v1(api)), message);
  EXPECT_EQ(error_of(recording_audio_health_v1(bare)), "graphics runtime lacks recording audio health v1 support");
}

}  // namespace
