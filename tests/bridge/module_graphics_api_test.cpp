// The host's graphics operations as a host uses them: through the table of
// the loaded module, on the fake graphics runtime. Every LoadedModule is a
// fresh copy of the module, so each test sees its own assets table, loaded
// from the runtime the test names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vexlor_render_trace.h"
#include "fake_runtime.hpp"
#include "module_loader.hpp"

namespace {

using namespace std::string_literals;

// The controls of the full fake runtime, kept loaded for the whole process:
// its call log lives in the library, which must outlive every handle that a
// test opens and closes.
const FakeRuntime& full_runtime() {
  // The runtime is created once with new and never deleted, so the library and its call log stay
  // loaded until the process exits. Every test shares this one instance, which is why each test
  // calls reset() before reading the log.
  static const FakeRuntime* const runtime = new FakeRuntime(fake_runtime_path("full"));
  return *runtime;
}

// Host table entries return a null C string on success and an error text on failure. Mapping null
// to "(success)" lets one EXPECT_EQ compare both outcomes as std::string and print readable
// mismatches.
std::string text_of(const char* message) { return message == nullptr ? "(success)" : message; }

// The host's graphics handle on one fake runtime variant.
class HostGraphics {
 public:
  // Keeps a reference to the module's host table and loads the runtime, passing the path's length
  // explicitly. A load error is thrown with the runtime's message, so no object ever holds a null
  // handle.
  HostGraphics(const LoadedModule& module, const std::string& path) : api_(module.host_api()) {
    const char* failed = api_.graphics_load(path.data(), path.size(), &graphics_);
    if (failed != nullptr) throw std::runtime_error(failed);
  }
  // The handle is released exactly once, in the destructor, so a copy would release it twice.
  HostGraphics(const HostGraphics&) = delete;
  HostGraphics& operator=(const HostGraphics&) = delete;
  ~HostGraphics() { api_.graphics_release(graphics_); }

  VexlorGraphics* get() const { return graphics_; }

 private:
  // The reference is bound to the LoadedModule given to the constructor, so that module must
  // outlive this object.
  const VexlorHostApi& api_;
  VexlorGraphics* graphics_ = nullptr;
};

// The runtime's focus entry answers with a code. 1 becomes focused = 0, 2 becomes focused = 1, and
// both 0 and 3 give the rejection text.
TEST(ModuleRuntimeGameWindow, FocusCodeOneIsFalseTwoIsTrueAnythingElseAnError) {
  // The module's asset calls load the runtime named by this variable; ScopedEnv sets it only for
  // this test's scope.
  ScopedEnv library_path("VEXLOR_RUNTIME_LIBRARY_PATH", fake_runtime_path("full"));
  LoadedModule module;
  const FakeRuntime& runtime = full_runtime();
  // Clears the shared call log and the values earlier tests set with set_i32.
  runtime.reset();
  const VexlorHostApi& api = module.host_api();
  int32_t focused = -1;
  runtime.set_i32("vexlor_host_focus_game_window", 1);
  EXPECT_EQ(text_of(api.focus_runtime_game_window(&focused)), "(success)");
  EXPECT_EQ(focused, 0);
  runtime.set_i32("vexlor_host_focus_game_window", 2);
  EXPECT_EQ(text_of(api.focus_runtime_game_window(&focused)), "(success)");
  EXPECT_EQ(focused, 1);
  // Codes on both sides of the accepted range, below 1 and above 2, must each be refused.
  for (const int32_t code : {0, 3}) {
    runtime.set_i32("vexlor_host_focus_game_window", code);
    EXPECT_EQ(text_of(api.focus_runtime_game_window(&focused)),
              "graphics runtime rejected the game-window focus request");
  }
  // Two accepted and two refused codes make four runtime calls. A refusal is decided after the
  // runtime answers, so refused calls are still logged.
  std::string four_calls;
  for (int call = 0; call < 4; ++call) four_calls += "vexlor_host_focus_game_window()\n";
  EXPECT_EQ(runtime.log(), four_calls);
}

TEST(ModuleRuntimeScreenshot, PassesThePathAsUtf8AndReportsRefusal) {
  ScopedEnv library_path("VEXLOR_RUNTIME_LIBRARY_PATH", fake_runtime_path("full"));
  LoadedModule module;
  const FakeRuntime& runtime = full_runtime();
  runtime.reset();
  const VexlorHostApi& api = module.host_api();
  runtime.set_i32("vexlor_host_schedule_screenshot", 1);
  // The byte 0xFF is not valid UTF-8. The log shows it replaced by the UTF-8 replacement character
  // rather than refused, so the runtime always receives valid UTF-8.
  const std::string path = "shots/\xFF.png";
  EXPECT_EQ(text_of(api.schedule_runtime_screenshot(path.data(), path.size())), "(success)");
  EXPECT_EQ(runtime.log(), "vexlor_host_schedule_screenshot(\"shots/\xEF\xBF\xBD.png\")\n");

  // The reset also clears the earlier set_i32 value, so the runtime goes back to refusing, which
  // the "a.png" call below relies on.
  runtime.reset();
  const std::string with_nul = "shots\0.png"s;
  EXPECT_EQ(text_of(api.schedule_runtime_screenshot(with_nul.data(), with_nul.size())),
            "screenshot path contains an interior NUL byte");
  EXPECT_EQ(text_of(api.schedule_runtime_screenshot(nullptr, 3)),
            "graphics runtime call: a text is null with a non-zero length");
  // Both the interior NUL and the null text with a non-zero length are refused by the host before
  // any runtime call, so the log stays empty.
  EXPECT_EQ(runtime.log(), "");
  EXPECT_EQ(text_of(api.schedule_runtime_screenshot("a.png", 5)), "graphics runtime rejected the screenshot path");
}

// The required_only runtime lacks the optional entries, and the host reports them as unsupported
// instead of calling anything.
TEST(ModuleRuntimeAssetsTable, MissingEntriesAreReportedAsUnsupported) {
  ScopedEnv library_path("VEXLOR_RUNTIME_LIBRARY_PATH", fake_runtime_path("required_only"));
  LoadedModule module;
  const VexlorHostApi& api = module.host_api();
  int32_t focused = -1;
  EXPECT_EQ(text_of(api.focus_runtime_game_window(&focused)),
            "the loaded graphics runtime does not support game-window focus requests");
  // "a\0b" would fail the interior-NUL check, yet the unsupported message wins, so support is
  // checked before the path is validated.
  EXPECT_EQ(text_of(api.schedule_runtime_screenshot("a\0b", 3)),
            "the loaded graphics runtime does not support dynamic screenshots");
  // A failed focus request leaves the output untouched.
  EXPECT_EQ(focused, -1);
}

// With an unreadable library path and the DLL variable unset, every asset call gives the same
// load-failure message. The third call shows the failure is reported again rather than replaced by
// another text.
TEST(ModuleRuntimeAssetsTable, AFailedLoadGivesItsMessageEveryTime) {
  ScopedEnv library_path("VEXLOR_RUNTIME_LIBRARY_PATH", "/no/graphics/runtime.so"s);
  ScopedEnv dll_path("VEXLOR_RUNTIME_DLL_PATH", std::nullopt);
  LoadedModule module;
  const VexlorHostApi& api = module.host_api();
  int32_t focused = -1;
  const std::string message = "failed to load vexlor_graphics runtime library for asset calls";
  EXPECT_EQ(text_of(api.focus_runtime_game_window(&focused)), message);
  EXPECT_EQ(text_of(api.schedule_runtime_screenshot("a.png", 5)), message);
  EXPECT_EQ(text_of(api.focus_runtime_game_window(&focused)), message);
}

// Buffers sized exactly to one full command frame and zero-filled by the vector constructors.
struct CommandFrame {
  std::vector<int32_t> i32 = std::vector<int32_t>(GXF_I32_COUNT);
  std::vector<float> f32 = std::vector<float>(GXF_F32_COUNT);
  std::vector<uint8_t> u8 = std::vector<uint8_t>(GXF_U8_COUNT);
};

TEST(ModuleHostGraphics, DrivesAWindowAndSubmitsFramesThroughTheHandle) {
  LoadedModule module;
  const VexlorHostApi& api = module.host_api();
  const FakeRuntime& runtime = full_runtime();
  runtime.reset();
  HostGraphics graphics(module, fake_runtime_path("full"));
  // The handle remembers the canonical form of the path it was loaded from, not the text passed
  // in.
  EXPECT_EQ(api.graphics_path(graphics.get()), canonical_path(fake_runtime_path("full")));

  // With the fake's init answer set to 1, the window reports itself opened.
  runtime.set_i32("vexlor_init_window", 1);
  int32_t opened = -1;
  EXPECT_EQ(text_of(api.graphics_init_window(graphics.get(), 405, 900, "Quillfen Maze 3", 15, &opened)), "(success)");
  EXPECT_EQ(opened, 1);
  // Host input buffers of 768 words and 64 floats are accepted by graphics_host_get_frame.
  std::vector<int32_t> host_i32(768);
  std::vector<float> host_f32(64);
  EXPECT_EQ(text_of(api.graphics_host_get_frame(graphics.get(), host_i32.data(), host_i32.size(), host_f32.data(),
                                                host_f32.size())),
            "(success)");
  const CommandFrame frame;
  EXPECT_EQ(text_of(api.graphics_submit_u8(graphics.get(), frame.i32.data(), frame.i32.size(), frame.f32.data(),
                                           frame.f32.size(), frame.u8.data(), frame.u8.size())),
            "(success)");
  // The first submission is due for the atlas step; the fake refuses the
  // query, and the frame goes through all the same.
  EXPECT_EQ(runtime.log(),
            "vexlor_init_window(405,900,\"Quillfen Maze 3\")\n"
            "vexlor_host_get_frame(i32,f32)\n"
            "vexlor_gfx_sprite_atlas_query_v1(0,0,0)\n"
            "vexlor_gfx_submit_u8(i32,f32,u8)\n");

  runtime.reset();
  // One word short of GXF_I32_COUNT is refused, and the message lists the full sizes the host
  // requires.
  EXPECT_EQ(text_of(api.graphics_submit_u8(graphics.get(), frame.i32.data(), frame.i32.size() - 1, frame.f32.data(),
                                           frame.f32.size(), frame.u8.data(), frame.u8.size())),
            "command frame buffers are smaller than a full command frame (67888 words, 146564 floats, 65536 bytes)");
  // A null buffer with a full count gets the same size message, so null counts as too small.
  EXPECT_EQ(text_of(api.graphics_submit_u8(graphics.get(), nullptr, GXF_I32_COUNT, frame.f32.data(), frame.f32.size(),
                                           frame.u8.data(), frame.u8.size())),
            "command frame buffers are smaller than a full command frame (67888 words, 146564 floats, 65536 bytes)");
  // Both refusals happen in the host; neither reaches the runtime.
  EXPECT_EQ(runtime.log(), "");

  VexlorNativeAtlasExportsV1 exports{};
  // A full runtime provides the atlas exports, and the query pointer handed out is the runtime's
  // own symbol, not a host wrapper.
  EXPECT_EQ(api.graphics_native_atlas_exports_v1(graphics.get(), &exports), 1);
  EXPECT_EQ(reinterpret_cast<void*>(exports.query), runtime.symbol("vexlor_gfx_sprite_atlas_query_v1"));
}

TEST(ModuleHostGraphics, ReportsTheRuntimesAnswersAsErrorTexts) {
  LoadedModule module;
  const VexlorHostApi& api = module.host_api();
  const FakeRuntime& runtime = full_runtime();
  runtime.reset();
  HostGraphics graphics(module, fake_runtime_path("full"));

  VexlorNativeWindowPlacement placement{};
  // After reset, the fake's default answers make each of these calls fail, and each failure comes
  // back as its own error text.
  EXPECT_EQ(text_of(api.graphics_window_placement(graphics.get(), &placement)),
            "graphics runtime could not read native window placement");
  EXPECT_EQ(text_of(api.graphics_apply_window_placement(graphics.get(), {0, 0, 405, 0}, 1)),
            "native window placement requires a positive extent");
  int32_t font = 0;
  EXPECT_EQ(text_of(api.graphics_load_font(graphics.get(), "assets/ui.ttf", 13, 24, &font)),
            "graphics runtime rejected font assets/ui.ttf");
  // Once the fake returns 4, the call succeeds and that return value becomes the font id. The
  // default return after reset was refused.
  runtime.set_i32("vexlor_load_font", 4);
  EXPECT_EQ(text_of(api.graphics_load_font(graphics.get(), "assets/ui.ttf", 13, 24, &font)), "(success)");
  EXPECT_EQ(font, 4);
  runtime.set_i32("vexlor_recording_audio_pull_f32_interleaved", 3);
  std::vector<float> samples(8);
  uint32_t frames = 0;
  // With 8 floats the host expects 4 frames, two values per frame, so a runtime count of 3 is
  // reported as an error.
  EXPECT_EQ(text_of(api.graphics_pull_recording_audio_f32_interleaved(graphics.get(), samples.data(), samples.size(),
                                                                      &frames)),
            "graphics runtime returned 3 recording audio frames, expected 4");
  int32_t present = -1;
  VexlorPerformanceMetricsV1 metrics{};
  EXPECT_EQ(text_of(api.graphics_latest_performance_metrics_v1(graphics.get(), &metrics, &present)),
            "runtime rejected the v1 performance metrics snapshot request");
  EXPECT_EQ(api.graphics_host_set_performance_metrics_enabled(graphics.get(), 1), 1);
}

TEST(ModuleHostGraphics, RuntimeWithOnlyRequiredEntries) {
  LoadedModule module;
  const VexlorHostApi& api = module.host_api();
  HostGraphics graphics(module, fake_runtime_path("required_only"));
  // Without the optional page-size entry, 2048 still succeeds while 4096 is reported unsupported.
  EXPECT_EQ(text_of(api.graphics_set_sprite_atlas_page_size(graphics.get(), 2048)), "(success)");
  EXPECT_EQ(text_of(api.graphics_set_sprite_atlas_page_size(graphics.get(), 4096)),
            "graphics runtime does not support graphics.sprite_atlas_page_size");
  // On a runtime with only the required entries, the optional queries answer 0 rather than
  // failing. Metrics report success with present = 0.
  EXPECT_EQ(api.graphics_native_atlas_exports_v1(graphics.get(), nullptr), 0);
  EXPECT_EQ(api.graphics_host_set_performance_metrics_enabled(graphics.get(), 1), 0);
  int32_t present = -1;
  EXPECT_EQ(text_of(api.graphics_latest_performance_metrics_v1(graphics.get(), nullptr, &present)), "(success)");
  EXPECT_EQ(present, 0);
  EXPECT_EQ(api.graphics_test_render_submission_state(graphics.get(), nullptr), 0);
}

TEST(ModuleHostGraphics, LoadFailuresAndMissingHandlesAreErrors) {
  LoadedModule module;
  const VexlorHostApi& api = module.host_api();
  VexlorGraphics* graphics = nullptr;
  const std::string missing = "/no/such/libvexlor_graphics.so";
  const std::string failure = text_of(api.graphics_load(missing.data(), missing.size(), &graphics));
  // rfind(prefix, 0) == 0 checks only the prefix, because the dynamic loader's reason after the
  // colon varies by system.
  EXPECT_EQ(failure.rfind("failed to load dynamic library /no/such/libvexlor_graphics.so: ", 0), 0u) << failure;
  // A failed load leaves the destination pointer at null.
  EXPECT_EQ(graphics, nullptr);
  const std::string abi3 = fake_runtime_path("abi3");
  // The abi3 fake reports ABI 3 while the host requires 4. The message names the canonicalized
  // path.
  EXPECT_EQ(text_of(api.graphics_load(abi3.data(), abi3.size(), &graphics)),
            "incompatible vexlor graphics runtime " + canonical_path(abi3) + ": expected ABI 4, found 3");
  EXPECT_EQ(text_of(api.graphics_load(nullptr, 4, &graphics)),
            "graphics runtime call: a text is null with a non-zero length");
  // A null destination is refused with its own message, even for a path that would otherwise give
  // the ABI error.
  EXPECT_EQ(text_of(api.graphics_load(abi3.data(), abi3.size(), nullptr)), "graphics handle destination is null");

  int32_t opened = -1;
  // Operations that return texts report a null handle as "not loaded"; query entries return 0 or
  // null; releasing null does nothing.
  EXPECT_EQ(text_of(api.graphics_init_window(nullptr, 405, 900, "t", 1, &opened)), "graphics runtime is not loaded");
  EXPECT_EQ(text_of(api.graphics_submit_u8(nullptr, nullptr, 0, nullptr, 0, nullptr, 0)),
            "graphics runtime is not loaded");
  EXPECT_EQ(api.graphics_host_performance_metrics_enabled(nullptr), 0);
  EXPECT_EQ(api.graphics_path(nullptr), nullptr);
  api.graphics_release(nullptr);
}

TEST(ModuleHostGraphics, BackendNameOfAMetricsRecord) {
  LoadedModule module;
  VexlorPerformanceMetricsV1 metrics{};
  // The fixed-size name field is filled with bytes that hold a NUL in the middle. The name read
  // back stops at the first NUL.
  std::memcpy(metrics.backend_name, "sdl2\0old", 8);
  EXPECT_STREQ(module.host_api().performance_metrics_backend_name(&metrics), "sdl2");
}

}  // namespace
