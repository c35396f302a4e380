// The game's sprite, font, text and asset-task calls in their three modes:
// recorded to the evidence file, served by the embedded host, or passed to
// the graphics runtime's assets table (here the full fake runtime, whose log
// shows the exact arguments it received).
#include "asset_bridge.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "bridge_game_state.hpp"
#include "fake_runtime.hpp"
#include "fnv.hpp"
#include "graphics_runtime.hpp"
#include "hot_render.hpp"
#include "registry.hpp"
#include "text.hpp"

using namespace vexlor;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Installs the assets table from the full fake runtime, so every entry the bridge may call exists
// and every call it makes is logged.
testing::Environment* const assets_table =
    testing::AddGlobalTestEnvironment(new AssetsTableEnvironment(fake_runtime_path("full")));

class AssetBridge : public testing::Test {
 protected:
  void SetUp() override {
    runtime.reset();
    // Clears any embedded host so the fixture starts in table mode; EmbeddedHost installs its own
    // host after this step.
    set_embedded_graphics_host({});
    // Empties the hot-render metadata, so sprite loads carry the all-zero atlas policy unless a
    // test installs an image.
    replace_hot_render_metadata(hot_render_metadata_version, {});
    state.register_all();
  }
  // Removes a host a test installed, so it cannot leak into later tests that expect the table
  // path.
  void TearDown() override { set_embedded_graphics_host({}); }

  FakeRuntime runtime{fake_runtime_path("full")};
  ScopedEnv no_evidence{asset_extern_seam_evidence_variable, std::nullopt};
  GameState state;
};

// ---- Evidence mode -----------------------------------------------------------

class AssetEvidence : public AssetBridge {
 protected:
  std::string lines() const { return read_file(evidence_file); }

  TempDir directory;
  // Members initialise in declaration order, so the directory exists before the path is taken, and
  // the path exists before the variable is set to it.
  std::string evidence_file = directory.file("evidence.tsv");
  // Overrides the base fixture's unset variable; derived members are destroyed first, so the
  // base's ScopedEnv still restores the original value last.
  ScopedEnv evidence{asset_extern_seam_evidence_variable, evidence_file};
};

// Evidence mode answers with a fixed result and writes one tab-separated line: format tag, call
// name, the path as hex bytes, width, height and result.
TEST_F(AssetEvidence, RecordsASpriteLoadInsteadOfServingIt) {
  EXPECT_EQ(vexlor_jit_gfx_load_sprite(literal("a.png"), 32, 16), 101);
  EXPECT_EQ(lines(), "vexlor.asset_extern.v1\tload_sprite\t612e706e67\t32\t16\t101\n");
  EXPECT_EQ(runtime.log(), "");
}

TEST_F(AssetEvidence, RecordsEveryCallWithItsFixedResult) {
  const int32_t font_path = literal("assets/ui.ttf");
  const int32_t text = literal("Hi");
  state.run_handle = 9;
  // Each case pairs a call with the fixed result evidence mode must give and the line it must
  // write; results are held as double so int and float calls share one table.
  const struct {
    std::function<double()> call;
    double result;
    std::string line;
  } cases[] = {
      {[&] { return vexlor_jit_load_font(font_path, 24); }, 202, "load_font\t6173736574732f75692e747466\t24\t202"},
      {[] { return vexlor_jit_font_status(7); }, 3, "font_status\t7\t3"},
      {[] { return vexlor_jit_font_status(0); }, 0, "font_status\t0\t0"},
      {[&] { return vexlor_jit_gfx_cache_text(5, text); }, 303, "cache_text\t5\t4869\t303"},
      {[&] { return vexlor_jit_measure_text(5, text); }, 18.75, "measure_text\t5\t4869\t1100349440"},
      {[] { return vexlor_jit_gfx_measure_text_cached(303); }, 44.5, "measure_text_cached\t303\t1110573056"},
      {[] { return vexlor_jit_gfx_measure_text_cached_height(303); }, 12.25,
       "measure_text_cached_height\t303\t1094975488"},
      {[] { return vexlor_jit_gfx_poll_reload(101); }, 1, "poll_reload\t101\t1"},
      {[] { return vexlor_jit_gfx_poll_reload(7); }, 0, "poll_reload\t7\t0"},
      {[&] { return vexlor_jit_gfx_dump_bmp(literal("f.bmp")); }, 11, "dump_bmp\t662e626d70\t11"},
      {[&] { return vexlor_jit_gfx_dump_png(literal("f.png")); }, 12, "dump_png\t662e706e67\t12"},
  };
  std::string expected;
  // Lines accumulate in call order, so the final compare also checks that the recorder appends
  // each call rather than rewriting the file.
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), c.result) << c.line;
    expected += "vexlor.asset_extern.v1\t" + c.line + "\n";
  }
  EXPECT_EQ(lines(), expected);
  EXPECT_EQ(runtime.log(), "");
}

TEST_F(AssetEvidence, RecordsTextRunsThroughTheirParts) {
  state.run_handle = 9;
  // A replacement writes its own line with the previous id 9 and the new id 404, then the bridge
  // measures width and height of 404, and each measurement is recorded too.
  EXPECT_EQ(vexlor_jit_text_run_replace_from(GameState::run, -1, 0, 5, literal("Go")), 1);
  EXPECT_EQ(state.run_handle, 404);
  EXPECT_EQ(state.run_width, 44.5f);
  EXPECT_EQ(state.run_height, 12.25f);
  EXPECT_EQ(lines(),
            "vexlor.asset_extern.v1\treplace_text\t9\t5\t476f\t404\n"
            "vexlor.asset_extern.v1\tmeasure_text_cached\t404\t1110573056\n"
            "vexlor.asset_extern.v1\tmeasure_text_cached_height\t404\t1094975488\n");
}

TEST_F(AssetEvidence, WritesNothingForUnknownTextsOrTextsThatAreNotUtf8) {
  // A key with no registered text is dropped before the recorder runs, so no line is written and
  // the file is never created.
  EXPECT_EQ(vexlor_jit_gfx_load_sprite(key_of("never registered"), 32, 16), 0);
  EXPECT_EQ(vexlor_jit_load_font(key_of("never registered"), 24), 0);
  EXPECT_EQ(vexlor_jit_measure_text(5, key_of("never registered")), 0.0f);
  // The two-byte sequence here is not valid UTF-8, so the cache call is refused before anything is
  // recorded.
  state.set_text("\xC0\xAF");
  EXPECT_EQ(vexlor_jit_gfx_cache_text(5, GameState::text_handle), 0);
  EXPECT_FALSE(std::filesystem::exists(evidence_file));

  state.run_handle = 9;
  // Unlike the calls above, a replacement does record its invalid bytes, with result 0, and the
  // zero result leaves the run record unchanged.
  EXPECT_EQ(vexlor_jit_text_run_replace_from(GameState::run, -1, 0, 5, GameState::text_handle), 0);
  EXPECT_EQ(lines(), "vexlor.asset_extern.v1\treplace_text\t9\t5\tc0af\t0\n");
  EXPECT_EQ(state.run_handle, 9) << "a refused replacement leaves the record alone";
}

TEST_F(AssetEvidence, ReportsAFileThatCannotBeOpenedAndReturnsZero) {
  const std::string unwritable = directory.file("missing/evidence.tsv");
  // Points the recorder into a directory that does not exist, so opening the file fails with
  // ENOENT.
  ScopedEnv into_missing_directory(asset_extern_seam_evidence_variable, unwritable);
  CaptureStderr();
  EXPECT_EQ(vexlor_jit_gfx_load_sprite(literal("a.png"), 32, 16), 0);
  EXPECT_EQ(vexlor_jit_gfx_measure_text_cached(1), 0.0f);
  const std::string message =
      "asset extern seam recorder failed to open " + unwritable + ": " + std::strerror(ENOENT) + "\n";
  // The message appears once per call, so each attempt to record retries the open and reports its
  // own failure.
  EXPECT_EQ(GetCapturedStderr(), message + message);
  EXPECT_EQ(runtime.log(), "");
}

TEST(AssetEvidenceText, WritesTwoLowercaseDigitsPerByte) {
  EXPECT_EQ(asset_extern_seam_text_hex("abc"), "616263");
  // The explicit length keeps the embedded NUL; each byte becomes two lowercase hex digits, and
  // empty input gives an empty string.
  EXPECT_EQ(asset_extern_seam_text_hex(std::string("\x00\xff\t\n", 4)), "00ff090a");
  EXPECT_EQ(asset_extern_seam_text_hex(""), "");
}

// ---- Embedded host ------------------------------------------------------------

// What the embedded host received, with texts decoded from (start, length).
std::vector<std::string> host_calls;
// Set by the recording host's measure entry, so a test can compare the buffer addresses the bridge
// passed on different calls.
const uint8_t* last_measured_text = nullptr;

// Texts arrive as a start and a length, so they are rebuilt from both rather than read up to a
// NUL.
std::string text_of(const uint8_t* start, size_t length) {
  return std::string(reinterpret_cast<const char*>(start), length);
}

// Each entry logs its arguments and returns a distinct fixed value (61 to 64, 8, 2.5, 30, 10), so
// a test can trace which handle flows into which later call; the lambdas capture nothing and
// report through the globals above.
EmbeddedGraphicsHost recording_host() {
  EmbeddedGraphicsHost host{};
  host.load_sprite = [](const uint8_t* path, size_t length, int32_t width, int32_t height) {
    host_calls.push_back("load_sprite " + text_of(path, length) + " " + std::to_string(width) + "x" +
                         std::to_string(height));
    return 61;
  };
  host.release_sprite = [](int32_t sprite) { host_calls.push_back("release_sprite " + std::to_string(sprite)); };
  host.load_font = [](const uint8_t* path, size_t length, int32_t size) {
    host_calls.push_back("load_font " + text_of(path, length) + " " + std::to_string(size));
    return 62;
  };
  host.font_status = [](int32_t font) {
    host_calls.push_back("font_status " + std::to_string(font));
    return 8;
  };
  host.release_font = [](int32_t font) { host_calls.push_back("release_font " + std::to_string(font)); };
  host.measure_text = [](int32_t font, const uint8_t* text, size_t length) {
    host_calls.push_back("measure_text " + std::to_string(font) + " " + text_of(text, length));
    last_measured_text = text;
    return 2.5f;
  };
  host.cache_text = [](int32_t font, const uint8_t* text, size_t length) {
    host_calls.push_back("cache_text " + std::to_string(font) + " " + text_of(text, length));
    return 63;
  };
  host.replace_text = [](int32_t previous, int32_t font, const uint8_t* text, size_t length) {
    host_calls.push_back("replace_text " + std::to_string(previous) + " " + std::to_string(font) + " " +
                         text_of(text, length));
    return 64;
  };
  host.measure_text_cached = [](int32_t id) {
    host_calls.push_back("measure_text_cached " + std::to_string(id));
    return 30.0f;
  };
  host.measure_text_cached_height = [](int32_t id) {
    host_calls.push_back("measure_text_cached_height " + std::to_string(id));
    return 10.0f;
  };
  host.poll_reload = [](int32_t sprite) {
    host_calls.push_back("poll_reload " + std::to_string(sprite));
    return 1;
  };
  return host;
}

class EmbeddedHost : public AssetBridge {
 protected:
  void SetUp() override {
    // The base SetUp clears the host first, so the recording host must be installed after it.
    AssetBridge::SetUp();
    host_calls.clear();
    set_embedded_graphics_host(recording_host());
  }
};

TEST_F(EmbeddedHost, ServesSpritesFontsAndTextsWithTextsAsStartAndLength) {
  state.sprite_ref = 5;
  // The host loads sprite 61, then the bridge releases the old sprite 5 through the host and
  // stores 61 in the record.
  EXPECT_EQ(vexlor_jit_sprite_load_from(GameState::sprite, -1, 0, literal("a.png"), 32, 16), 1);
  EXPECT_EQ(vexlor_jit_load_font(literal("assets/ui.ttf"), 24), 62);
  EXPECT_EQ(vexlor_jit_font_status(62), 8);
  // Loading a run caches the text as 63, then measures width and height of 63; the replacement
  // passes the previous id 63 in, gets 64, and measures 64.
  EXPECT_EQ(vexlor_jit_text_run_load_from(GameState::run, -1, 0, 62, literal("Hi")), 1);
  EXPECT_EQ(vexlor_jit_text_run_replace_from(GameState::run, -1, 0, 62, literal("Ho")), 1);
  EXPECT_EQ(vexlor_jit_gfx_poll_reload(61), 1);
  vexlor_jit_gfx_release_font(62);
  EXPECT_EQ(host_calls,
            (std::vector<std::string>{
                "load_sprite a.png 32x16", "release_sprite 5", "load_font assets/ui.ttf 24", "font_status 62",
                "cache_text 62 Hi", "measure_text_cached 63", "measure_text_cached_height 63", "replace_text 63 62 Ho",
                "measure_text_cached 64", "measure_text_cached_height 64", "poll_reload 61", "release_font 62"}));
  EXPECT_EQ(state.sprite_ref, 61);
  EXPECT_EQ(state.run_handle, 64);
  EXPECT_EQ(state.run_width, 30.0f);
  EXPECT_EQ(runtime.log(), "") << "nothing reaches the assets table";
}

TEST_F(EmbeddedHost, MeasuresLiteralsInPlaceAndBuffersThroughTheReusedScratch) {
  // A literal is passed to the host where it lives; a text held in a buffer is copied into a
  // scratch area first.
  EXPECT_EQ(vexlor_jit_measure_text(3, literal("hello")), 2.5f);
  state.set_text("longer text");
  EXPECT_EQ(vexlor_jit_measure_text(3, GameState::text_handle), 2.5f);
  const uint8_t* scratch = last_measured_text;
  state.set_text("tiny");
  // The 4-byte text fits in the scratch area that was grown for the 11-byte one, so the same
  // address is passed again.
  EXPECT_EQ(vexlor_jit_measure_text(3, GameState::text_handle), 2.5f);
  EXPECT_EQ(last_measured_text, scratch) << "the scratch buffer is reused, not shrunk";
  EXPECT_EQ(host_calls,
            (std::vector<std::string>{"measure_text 3 hello", "measure_text 3 longer text", "measure_text 3 tiny"}));
  // A key with no registered text gives 0 before the host is asked, which is why the call count
  // stays at three.
  EXPECT_EQ(vexlor_jit_measure_text(3, key_of("never registered")), 0.0f);
  EXPECT_EQ(host_calls.size(), 3u);
  EXPECT_EQ(runtime.log(), "");
}

// A reader of the literal table started while the host measures, and
// whether it got through before the host returned.
std::thread literal_reader;
// Written by the reader thread, so it is atomic; the host resets it before starting the reader.
std::atomic<bool> literal_read{false};
// Starts true, so the test fails if the host's measure entry never runs and never overwrites it.
bool literal_read_during_measure = true;

TEST_F(EmbeddedHost, HoldsTheLiteralTableWhileMeasuringALiteral) {
  const int32_t hello = literal("hello");
  EmbeddedGraphicsHost host = recording_host();
  // The host starts a thread that looks up the same literal, then waits 50 ms and records whether
  // that lookup finished while the host was still measuring.
  host.measure_text = [](int32_t, const uint8_t*, size_t) {
    literal_read = false;
    literal_reader = std::thread([] {
      jit_string_literal_value(key_of("hello"));
      literal_read = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    literal_read_during_measure = literal_read;
    return 1.0f;
  };
  set_embedded_graphics_host(host);
  EXPECT_EQ(vexlor_jit_measure_text(3, hello), 1.0f);
  // The reader can only finish once the bridge releases the literal table after measuring, so it
  // is joined before its result is checked.
  literal_reader.join();
  EXPECT_TRUE(literal_read);
  // The reader was still blocked during the 50 ms wait, which shows the table stays held while the
  // host reads the literal's bytes in place.
  EXPECT_FALSE(literal_read_during_measure);
}

TEST_F(EmbeddedHost, LeavesABufferWithAWideElementToTheAssetsTable) {
  // 300 does not fit in a byte, so this buffer cannot be handed to the host as bytes.
  state.wide_text = {72, 300, 33, 0};
  state.wide_text_length = 3;
  // Registers a literal under the buffer's own id, so the runtime log shows which text the table
  // fallback actually receives.
  upsert_jit_string_literal(GameState::wide_text_handle, "literal of the same id");
  runtime.set_f32("vexlor_measure_text", 7.5f);
  EXPECT_EQ(vexlor_jit_measure_text(3, GameState::wide_text_handle), 7.5f);
  EXPECT_TRUE(host_calls.empty());
  EXPECT_EQ(runtime.log(), "vexlor_measure_text(3,\"literal of the same id\")\n");
}

// A host that serves only sprite loads: every other call it covers gets the
// neutral answer, and none reaches the graphics runtime, whose handles are
// not the host's (a release there would free an unrelated sprite or font).
TEST_F(EmbeddedHost, AnEntryLeftNullAnswersNeutrallyWithoutTheRuntime) {
  EmbeddedGraphicsHost host{};
  host.load_sprite = recording_host().load_sprite;
  set_embedded_graphics_host(host);
  // Every runtime entry for calls the host leaves null is primed with 9, so a call that wrongly
  // reached the runtime would show 9 and a log line.
  for (const char* entry : {"vexlor_gfx_poll_reload", "vexlor_load_font", "vexlor_font_status",
                            "vexlor_gfx_cache_text", "vexlor_gfx_replace_text"})
    runtime.set_i32(entry, 9);
  for (const char* entry :
       {"vexlor_measure_text", "vexlor_gfx_measure_text_cached", "vexlor_gfx_measure_text_cached_height"})
    runtime.set_f32(entry, 9.0f);
  struct Case {
    const char* call;
    std::function<double()> run;
    double neutral;
  };
  const Case cases[] = {
      {"release sprite", [] { return vexlor_jit_gfx_release_sprite(61), 0.0; }, 0.0},
      {"release font", [] { return vexlor_jit_gfx_release_font(62), 0.0; }, 0.0},
      {"poll reload", [] { return vexlor_jit_gfx_poll_reload(61); }, 0},
      {"load font", [] { return vexlor_jit_load_font(literal("assets/ui.ttf"), 24); }, 0},
      {"status of a font", [] { return vexlor_jit_font_status(62); }, 4},
      {"status of no font", [] { return vexlor_jit_font_status(0); }, 0},
      {"measure text", [] { return vexlor_jit_measure_text(62, literal("hello")); }, 0.0},
      {"cache text", [] { return vexlor_jit_gfx_cache_text(62, literal("Hi")); }, 0},
      {"measure cached text", [] { return vexlor_jit_gfx_measure_text_cached(63); }, 0.0},
      {"measure cached text height", [] { return vexlor_jit_gfx_measure_text_cached_height(63); }, 0.0},
      {"replace a text run", [] { return vexlor_jit_text_run_replace_from(GameState::run, -1, 0, 62, literal("Ho")); },
       0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.neutral) << c.call;
  state.sprite_ref = 5;
  // The load itself succeeds through the host, but with no release entry the old sprite 5 is
  // neither released by the host nor passed to the runtime.
  EXPECT_EQ(vexlor_jit_sprite_load_from(GameState::sprite, -1, 0, literal("a.png"), 32, 16), 1);
  EXPECT_EQ(state.sprite_ref, 61) << "the old sprite 5 is the host's to release, not the runtime's";
  EXPECT_EQ(host_calls, std::vector<std::string>{"load_sprite a.png 32x16"});
  EXPECT_EQ(runtime.log(), "");
}

TEST_F(EmbeddedHost, HasNoPartInDumpsAndAssetTasks) {
  runtime.set_i32("vexlor_gfx_dump_bmp", 1);
  // Dumps and asset tasks always use the assets table, even with a host installed; the unprimed
  // audio request is logged and answers 0.
  EXPECT_EQ(vexlor_jit_gfx_dump_bmp(literal("out.bmp")), 1);
  EXPECT_EQ(vexlor_jit_asset_request_audio(literal("a.wav")), 0);
  EXPECT_TRUE(host_calls.empty());
  EXPECT_EQ(runtime.log(), "vexlor_gfx_dump_bmp(\"out.bmp\")\nvexlor_asset_request_audio(\"a.wav\")\n");
}

TEST_F(EmbeddedHost, GivesWayToTheEvidenceRecorder) {
  TempDir directory;
  // With the evidence variable set, the recorder wins over the installed host: the font load
  // returns the evidence value 202.
  ScopedEnv evidence(asset_extern_seam_evidence_variable, directory.file("evidence.tsv"));
  EXPECT_EQ(vexlor_jit_load_font(literal("assets/ui.ttf"), 24), 202);
  EXPECT_TRUE(host_calls.empty());
}

// ---- The assets table -----------------------------------------------------------

TEST_F(AssetBridge, LoadsASpriteWithItsAtlasPolicy) {
  HotRenderRuntimeImage image;
  // Describes one image the atlas policy applies to; the policy arguments are sent in the order 1,
  // group id, group count, group value, param a, param b.
  image.enabled = image.atlas_enabled = true;
  image.count = 5;
  image.image_id = "wall";
  image.path = "assets/wall.png";
  image.group = "walls";
  // 1 << 40 is 1099511627776, the number that appears in the logged policy call.
  image.group_value = 1ull << 40;
  image.width = 32;
  image.height = 16;
  image.group_count = 4;
  image.group_param_a = 7;
  image.group_param_b = 9;
  replace_hot_render_metadata(hot_render_metadata_version, {image});
  runtime.set_i32("vexlor_gfx_load_sprite", 41);

  // The backslash path still matches the image's forward-slash path, so the policy applies, yet
  // the runtime receives the path exactly as given.
  EXPECT_EQ(vexlor_jit_gfx_load_sprite(literal("assets\\wall.png"), 32, 16), 41);
  // Height 17 does not match the image's 16, so this load sends the all-zero policy.
  EXPECT_EQ(vexlor_jit_gfx_load_sprite(literal("assets/wall.png"), 32, 17), 41);
  EXPECT_EQ(runtime.log(), "vexlor_gfx_set_next_sprite_atlas_policy_v3(1," +
                               std::to_string(hot_render_group_id("walls")) +
                               ",4,1099511627776,7,9)\n"
                               "vexlor_gfx_load_sprite(\"assets\\wall.png\",32,16)\n"
                               "vexlor_gfx_set_next_sprite_atlas_policy_v3(0,0,0,0,0,0)\n"
                               "vexlor_gfx_load_sprite(\"assets/wall.png\",32,17)\n");

  // Clears the log so the asset request calls below are checked on their own.
  runtime.reset();
  runtime.set_i32("vexlor_asset_request_sprite_with_policy_v3", 77);
  // A sprite request carries the policy inside a single call instead of using a separate setter
  // before it.
  EXPECT_EQ(vexlor_jit_asset_request_sprite(literal("assets/wall.png"), 32, 16), 77);
  // A width of -32 does not match the image, so the request carries zeros.
  EXPECT_EQ(vexlor_jit_asset_request_sprite(literal("assets/wall.png"), -32, 16), 77);
  EXPECT_EQ(runtime.log(), "vexlor_asset_request_sprite_with_policy_v3(\"assets/wall.png\",32,16,1," +
                               std::to_string(hot_render_group_id("walls")) +
                               ",4,1099511627776,7,9)\n"
                               "vexlor_asset_request_sprite_with_policy_v3(\"assets/wall.png\",-32,16,0,0,0,0,0,0)\n");
}

TEST_F(AssetBridge, PrintsWhyASpriteFailedToLoad) {
  CaptureStderr();
  EXPECT_EQ(vexlor_jit_gfx_load_sprite(literal("missing.png"), 8, 8), 0);
  // 12345 names no text, so the call fails before the runtime and no policy call is logged for it.
  EXPECT_EQ(vexlor_jit_gfx_load_sprite(12345, 8, 8), 0);
  // A text with an embedded NUL cannot become a C string, so it is reported as an unknown handle.
  state.set_text(std::string("a\0b", 3));
  EXPECT_EQ(vexlor_jit_gfx_load_sprite(GameState::text_handle, 8, 8), 0);
  // Invalid bytes are printed with U+FFFD (EF BF BD) in place of the bad byte, but the runtime
  // receives the raw byte.
  state.set_text("bad\xFF.png");
  EXPECT_EQ(vexlor_jit_gfx_load_sprite(GameState::text_handle, 8, 8), 0);
  EXPECT_EQ(GetCapturedStderr(),
            "gfx_load_sprite failed for missing.png\n"
            "gfx_load_sprite failed: unknown string handle 12345\n"
            "gfx_load_sprite failed: unknown string handle " +
                std::to_string(GameState::text_handle) +
                "\n"
                "gfx_load_sprite failed for bad\xEF\xBF\xBD.png\n");
  EXPECT_EQ(runtime.log(),
            "vexlor_gfx_set_next_sprite_atlas_policy_v3(0,0,0,0,0,0)\n"
            "vexlor_gfx_load_sprite(\"missing.png\",8,8)\n"
            "vexlor_gfx_set_next_sprite_atlas_policy_v3(0,0,0,0,0,0)\n"
            "vexlor_gfx_load_sprite(\"bad\xFF.png\",8,8)\n");
}

TEST_F(AssetBridge, FillsASpriteRecordAndReleasesThePreviousSpriteAfterwards) {
  runtime.set_i32("vexlor_gfx_load_sprite", 41);
  state.sprite_ref = 7;
  // Index -1 with length 0 addresses a single record; after the load succeeds, its handle, width
  // and height are all written.
  EXPECT_EQ(vexlor_jit_sprite_load_from(GameState::sprite, -1, 0, literal("a.png"), 32, 16), 1);
  EXPECT_EQ(state.sprite_ref, 41);
  EXPECT_EQ(state.sprite_width, 32);
  EXPECT_EQ(state.sprite_height, 16);

  state.sprites_ref[2] = 9;
  // Index 2 of a length-3 array fills only that slot; the old handle 9 is released only after the
  // new sprite has loaded.
  EXPECT_EQ(vexlor_jit_sprite_load_from(GameState::sprites, 2, 3, literal("a.png"), 4, 5), 1);
  EXPECT_EQ(state.sprites_ref, (std::array<int32_t, 3>{0, 0, 41}));
  EXPECT_EQ(state.sprites_width, (std::array<int32_t, 3>{0, 0, 4}));
  EXPECT_EQ(state.sprites_height, (std::array<int32_t, 3>{0, 0, 5}));
  EXPECT_EQ(runtime.log(),
            "vexlor_gfx_set_next_sprite_atlas_policy_v3(0,0,0,0,0,0)\n"
            "vexlor_gfx_load_sprite(\"a.png\",32,16)\n"
            "vexlor_gfx_release_sprite(7)\n"
            "vexlor_gfx_set_next_sprite_atlas_policy_v3(0,0,0,0,0,0)\n"
            "vexlor_gfx_load_sprite(\"a.png\",4,5)\n"
            "vexlor_gfx_release_sprite(9)\n");
}

TEST_F(AssetBridge, LeavesASpriteRecordAloneWhenNothingWasLoaded) {
  state.sprite_ref = 7;
  // Each case is refused before the runtime is called: width 0, height -1, or an index equal to
  // the length.
  const struct {
    int32_t target, index, length, width, height;
  } refused[] = {
      {GameState::sprite, -1, 0, 0, 16},   // no width
      {GameState::sprite, -1, 0, 32, -1},  // no height
      {GameState::sprites, 3, 3, 32, 16},  // index at the length
  };
  for (const auto& r : refused) {
    EXPECT_EQ(vexlor_jit_sprite_load_from(r.target, r.index, r.length, literal("a.png"), r.width, r.height), 0);
  }
  EXPECT_EQ(runtime.log(), "");
  CaptureStderr();
  // The fake was given no value for the load, so it answers 0; the bridge's failure message is
  // captured to keep it out of the output.
  EXPECT_EQ(vexlor_jit_sprite_load_from(GameState::sprite, -1, 0, literal("a.png"), 32, 16), 0);
  GetCapturedStderr();
  // A failed load leaves the old handle in place and releases nothing, so sprite 7 stays valid.
  EXPECT_EQ(state.sprite_ref, 7);
  EXPECT_EQ(state.sprite_width, 0);
  EXPECT_EQ(runtime.log().find("release"), std::string::npos);
}

TEST_F(AssetBridge, FillsTextRunRecordsFromTheCachedText) {
  runtime.set_i32("vexlor_gfx_cache_text", 21);
  runtime.set_f32("vexlor_gfx_measure_text_cached", 40.0f);
  runtime.set_f32("vexlor_gfx_measure_text_cached_height", 12.0f);
  // Loading a run caches the text under the given font, then stores the cache id together with the
  // width and height measured from it.
  EXPECT_EQ(vexlor_jit_text_run_load_from(GameState::run, -1, 0, 5, literal("PLAY")), 1);
  // Index 1 of a length-4 array, with font 6; the fake gives id 21 again, and only slot 1 changes.
  EXPECT_EQ(vexlor_jit_text_run_load_from(GameState::runs, 1, 4, 6, literal("PLAY")), 1);
  EXPECT_EQ(state.run_font, 5);
  EXPECT_EQ(state.run_handle, 21);
  EXPECT_EQ(state.run_width, 40.0f);
  EXPECT_EQ(state.run_height, 12.0f);
  EXPECT_EQ(state.runs_font, (std::array<int32_t, 4>{0, 6, 0, 0}));
  EXPECT_EQ(state.runs_handle, (std::array<int32_t, 4>{0, 21, 0, 0}));
  EXPECT_EQ(state.runs_width, (std::array<float, 4>{0, 40.0f, 0, 0}));
  EXPECT_EQ(state.runs_height, (std::array<float, 4>{0, 12.0f, 0, 0}));
  EXPECT_EQ(runtime.log(),
            "vexlor_gfx_cache_text(5,\"PLAY\")\nvexlor_gfx_measure_text_cached(21)\n"
            "vexlor_gfx_measure_text_cached_height(21)\n"
            "vexlor_gfx_cache_text(6,\"PLAY\")\nvexlor_gfx_measure_text_cached(21)\n"
            "vexlor_gfx_measure_text_cached_height(21)\n");
}

TEST_F(AssetBridge, RefusesTextRunsWithoutAFontARoomOrAValidText) {
  runtime.set_i32("vexlor_gfx_cache_text", 21);
  // Font 0 is refused, and index 4 at length 4 is out of range; neither reaches the runtime.
  EXPECT_EQ(vexlor_jit_text_run_load_from(GameState::run, -1, 0, 0, literal("PLAY")), 0);
  EXPECT_EQ(vexlor_jit_text_run_load_from(GameState::runs, 4, 4, 5, literal("PLAY")), 0);
  EXPECT_EQ(vexlor_jit_text_run_load_from(GameState::run, -1, 0, 5, key_of("never registered")), 0);
  state.set_text(std::string("a\0b", 3));
  EXPECT_EQ(vexlor_jit_text_run_load_from(GameState::run, -1, 0, 5, GameState::text_handle), 0);
  state.set_text("\xFF");
  EXPECT_EQ(vexlor_jit_text_run_load_from(GameState::run, -1, 0, 5, GameState::text_handle), 0);
  EXPECT_EQ(runtime.log(), "");
  // When the cache returns 0, nothing is measured and the record keeps its zero handle and font.
  runtime.set_i32("vexlor_gfx_cache_text", 0);
  EXPECT_EQ(vexlor_jit_text_run_load_from(GameState::run, -1, 0, 5, literal("PLAY")), 0);
  EXPECT_EQ(state.run_handle, 0);
  EXPECT_EQ(state.run_font, 0);
}

TEST_F(AssetBridge, ReplacesATextRunOnlyWhenTheRuntimeGivesANewId) {
  state.runs_handle[2] = 21;
  // A zero result means the runtime made no new text, so the old id 21 and the old font both stay.
  runtime.set_i32("vexlor_gfx_replace_text", 0);
  EXPECT_EQ(vexlor_jit_text_run_replace_from(GameState::runs, 2, 4, 5, literal("NEW")), 0);
  EXPECT_EQ(state.runs_handle[2], 21);
  EXPECT_EQ(state.runs_font[2], 0);

  runtime.set_i32("vexlor_gfx_replace_text", 22);
  // With a new id 22, the font is updated too, and 22 is measured; the previous id 21 is what the
  // replace call received.
  EXPECT_EQ(vexlor_jit_text_run_replace_from(GameState::runs, 2, 4, 5, literal("NEW")), 1);
  EXPECT_EQ(state.runs_handle[2], 22);
  EXPECT_EQ(state.runs_font[2], 5);
  EXPECT_EQ(runtime.log(),
            "vexlor_gfx_replace_text(21,5,\"NEW\")\n"
            "vexlor_gfx_replace_text(21,5,\"NEW\")\nvexlor_gfx_measure_text_cached(22)\n"
            "vexlor_gfx_measure_text_cached_height(22)\n");
}

TEST_F(AssetBridge, PassesFontsTextsAndTasksThrough) {
  runtime.set_i32("vexlor_load_font", 3);
  runtime.set_i32("vexlor_font_status", 2);
  runtime.set_f32("vexlor_measure_text", 55.5f);
  runtime.set_i32("vexlor_gfx_poll_reload", 1);
  runtime.set_i32("vexlor_gfx_dump_png", 6);
  runtime.set_i32("vexlor_asset_request_audio", 31);
  runtime.set_i32("vexlor_asset_task_poll", VEXLOR_ASSET_TASK_FINISHED);
  runtime.set_i32("vexlor_asset_task_take_handle", 44);
  EXPECT_EQ(vexlor_jit_load_font(literal("assets/ui.ttf"), 24), 3);
  EXPECT_EQ(vexlor_jit_font_status(3), 2);
  EXPECT_EQ(vexlor_jit_measure_text(3, literal("Hello")), 55.5f);
  EXPECT_EQ(vexlor_jit_gfx_poll_reload(41), 1);
  vexlor_jit_gfx_release_sprite(41);
  vexlor_jit_gfx_release_font(3);
  EXPECT_EQ(vexlor_jit_gfx_dump_png(literal("out.png")), 6);
  EXPECT_EQ(vexlor_jit_asset_request_audio(literal("a.wav")), 31);
  EXPECT_EQ(vexlor_jit_asset_task_poll(31), VEXLOR_ASSET_TASK_FINISHED);
  EXPECT_EQ(vexlor_jit_asset_task_take_handle(31), 44);
  vexlor_jit_asset_task_cancel(32);
  EXPECT_EQ(runtime.log(),
            "vexlor_load_font(\"assets/ui.ttf\",24)\nvexlor_font_status(3)\nvexlor_measure_text(3,\"Hello\")\n"
            "vexlor_gfx_poll_reload(41)\nvexlor_gfx_release_sprite(41)\nvexlor_gfx_release_font(3)\n"
            "vexlor_gfx_dump_png(\"out.png\")\nvexlor_asset_request_audio(\"a.wav\")\nvexlor_asset_task_poll(31)\n"
            "vexlor_asset_task_take_handle(31)\nvexlor_asset_task_cancel(32)\n");
}

TEST_F(AssetBridge, PassesNoTextThatCannotBeACString) {
  state.set_text(std::string("x\0y", 3));
  // Each call that takes a text refuses the NUL-containing one before reaching the runtime, as
  // does a request with an unknown key.
  EXPECT_EQ(vexlor_jit_load_font(GameState::text_handle, 24), 0);
  EXPECT_EQ(vexlor_jit_measure_text(3, GameState::text_handle), 0.0f);
  EXPECT_EQ(vexlor_jit_gfx_dump_bmp(GameState::text_handle), 0);
  EXPECT_EQ(vexlor_jit_asset_request_sprite(GameState::text_handle, 8, 8), 0);
  EXPECT_EQ(vexlor_jit_asset_request_audio(key_of("never registered")), 0);
  EXPECT_EQ(runtime.log(), "");
}

TEST(AssetBridgeAliases, AreTheModulesOwnFunctionsNotTheRuntimes) {
  // Each exported name without the jit prefix must be the same function as the bridge's jit entry
  // it aliases.
  const std::pair<void*, void*> aliases[] = {
      {reinterpret_cast<void*>(&vexlor_gfx_poll_reload), reinterpret_cast<void*>(&vexlor_jit_gfx_poll_reload)},
      {reinterpret_cast<void*>(&vexlor_gfx_release_font), reinterpret_cast<void*>(&vexlor_jit_gfx_release_font)},
      {reinterpret_cast<void*>(&vexlor_gfx_cache_text), reinterpret_cast<void*>(&vexlor_jit_gfx_cache_text)},
      {reinterpret_cast<void*>(&vexlor_gfx_measure_text_cached),
       reinterpret_cast<void*>(&vexlor_jit_gfx_measure_text_cached)},
      {reinterpret_cast<void*>(&vexlor_gfx_measure_text_cached_height),
       reinterpret_cast<void*>(&vexlor_jit_gfx_measure_text_cached_height)},
  };
  for (const auto& [alias, function] : aliases) EXPECT_EQ(alias, function);

  FakeRuntime runtime(fake_runtime_path("full"));
  const auto api = vexlor_graphics_assets_api();
  // ASSERT stops the test here, so the dereferences below never see an empty result.
  ASSERT_TRUE(api);
  // The table must hold the runtime's own symbols; if it held the bridge's aliases, a call through
  // the table would loop back into the bridge.
  EXPECT_EQ(reinterpret_cast<void*>((*api)->gfx_cache_text), runtime.symbol("vexlor_gfx_cache_text"));
  EXPECT_NE(reinterpret_cast<void*>((*api)->gfx_cache_text), reinterpret_cast<void*>(&vexlor_gfx_cache_text));
  EXPECT_NE(reinterpret_cast<void*>((*api)->gfx_poll_reload), reinterpret_cast<void*>(&vexlor_gfx_poll_reload));
}

TEST(AssetsTableOnce, GivesConcurrentFirstCallersTheSameTable) {
  std::vector<const VexlorGraphicsAssetsApi*> seen(8, nullptr);
  std::vector<std::thread> threads;
  // Eight threads fetch the table at the same time, each writing into its own slot, so no two
  // threads write the same element.
  for (auto& table : seen) {
    threads.emplace_back([&table] {
      const auto api = vexlor_graphics_assets_api();
      table = api ? *api : nullptr;
    });
  }
  // Joining every thread first makes all slot writes visible before they are compared.
  for (auto& thread : threads) thread.join();
  for (const auto* table : seen) {
    // Every thread must get a non-null table, and it must be the same pointer the first slot
    // received.
    EXPECT_NE(table, nullptr);
    EXPECT_EQ(table, seen.front());
  }
}

}  // namespace
