// The game's sound and loading progress: the progress rules, the stream
// record, the three sounds loaded as asset tasks of a fake graphics runtime,
// the cues played through an installed audio host, and the loading verdicts.
#include "audio.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "audio_bridge.hpp"
#include "audio_resources.hpp"
#include "bridge.hpp"
#include "fake_runtime.hpp"
#include "literals.hpp"
#include "state_tables.hpp"
#include "state_tree.hpp"

namespace {

using namespace quillfen;
using namespace vexlor_bridge;
using namespace vexlor_game;
namespace progress = app::audio::progress;

// Registered during static initialization, so gtest sets the assets table up once before any test
// runs. gtest takes ownership of the environment, and the returned pointer is kept only so the
// call happens at namespace scope.
testing::Environment* const assets_table =
    testing::AddGlobalTestEnvironment(new AssetsTableEnvironment(fake_runtime_path("full")));

// The fake runtime the assets table loaded; its asset tasks answer with the
// values a test sets.
const FakeRuntime& runtime() {
  // Built on the first call and shared by every test after that. SetUp resets it so that logged
  // calls and the values set by one test do not reach the next.
  static const FakeRuntime instance(fake_runtime_path("full"));
  return instance;
}

// The audio host: every call as text, and the values it answers with.
struct AudioHost {
  // Each host call is recorded as one text line. Tests compare the whole vector, so both the order
  // and the exact formatting of the arguments matter.
  std::vector<std::string> calls;
  // The value init answers with. A test sets 0 to make starting the stream fail.
  int32_t init_result = 1;
  // The value is_available answers with. 0 gives an active stream without a device.
  int32_t available = 1;
  // The voice that the next play returns. Play hands out 50, then 51, and so on. At 0 or below,
  // play returns 0 and the counter stops moving.
  int32_t next_voice = 50;
};

// The host table's lambdas capture nothing, so they reach this state through a global. SetUp
// replaces it with a fresh AudioHost before each test.
AudioHost audio;

// Uses default stream formatting, so 0.22f prints as "0.22", where std::to_string would give
// "0.220000". This keeps the expected play lines short.
std::string text(float value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

VexlorAudioHostApi audio_host_table() {
  // Value-initialized, so any member not assigned below stays zero.
  VexlorAudioHostApi table{};
  table.init = [](int32_t rate, int32_t channels, int32_t frames) {
    audio.calls.push_back("init " + std::to_string(rate) + " " + std::to_string(channels) + " " +
                          std::to_string(frames));
    return audio.init_result;
  };
  table.shutdown = [] { audio.calls.push_back("shutdown"); };
  table.is_available = [] { return audio.available; };
  // These fixed answers are what the stream test expects to find in the stream record: 48000, 1,
  // 256 and 2.
  table.get_sample_rate = [] { return 48000; };
  table.get_channels = [] { return 1; };
  table.get_queued_frames = [] { return 256; };
  table.get_underruns = [] { return 2; };
  table.release = [](int32_t sound) { audio.calls.push_back("release " + std::to_string(sound)); };
  table.play = [](int32_t sound, int32_t mode, float volume, float pan) {
    audio.calls.push_back("play " + std::to_string(sound) + " " + std::to_string(mode) + " " + text(volume) + " " +
                          text(pan));
    // Post-increment returns the current voice and then advances it. For example, with next_voice
    // at 50 the call returns 50 and leaves 51.
    return audio.next_voice > 0 ? audio.next_voice++ : 0;
  };
  table.stop = [](int32_t voice) { audio.calls.push_back("stop " + std::to_string(voice)); };
  return table;
}

// Mirrors the six audio progress globals in the order audio_progress reads them. The defaulted ==
// lets EXPECT_EQ compare a whole snapshot, and operator<< lets gtest print one when a check fails.
struct Progress {
  int32_t total, loaded, failed, in_progress, percent, displayed;
  bool operator==(const Progress&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Progress& p) {
  return out << "{" << p.total << ", " << p.loaded << ", " << p.failed << ", " << p.in_progress << ", " << p.percent
             << ", " << p.displayed << "}";
}

// A copy of the globals at the moment of the call. Later updates do not change a snapshot already
// taken.
Progress audio_progress() {
  return {progress::total_count,       progress::loaded_count, progress::failed_count,
          progress::in_progress_count, progress::percent,      progress::displayed_percent};
}

// One sound's request, state and handle, read as a unit from its resource namespace by the three
// functions below.
struct Sound {
  int32_t request, state, handle;
  bool operator==(const Sound&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Sound& s) {
  return out << "{request " << s.request << ", state " << s.state << ", handle " << s.handle << "}";
}

Sound start_sound() {
  namespace s = app::audio_resources::start;
  return {s::request, s::state, s::handle};
}
Sound cheese_sound() {
  namespace s = app::audio_resources::cheese;
  return {s::request, s::state, s::handle};
}
Sound ui_sound() {
  namespace s = app::audio_resources::ui;
  return {s::request, s::state, s::handle};
}

// Each search restarts one character past the previous match, so overlapping matches count. For
// example, "aa" occurs twice in "aaa".
int32_t count_of(const std::string& haystack, const std::string& needle) {
  int32_t count = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++count;
  return count;
}

// Writes the resource globals directly, as a finished load would leave them, without running any
// asset task. The request is cleared to 0.
void set_loaded(int32_t& request, int32_t& state, int32_t& handle, int32_t sound) {
  request = 0;
  state = sound_state_loaded;
  handle = sound;
}

// All three sounds loaded as sounds 21, 22, 23, with the stream available.
void load_every_sound() {
  namespace res = app::audio_resources;
  set_loaded(res::start::request, res::start::state, res::start::handle, 21);
  set_loaded(res::cheese::request, res::cheese::state, res::cheese::handle, 22);
  set_loaded(res::ui::request, res::ui::state, res::ui::handle, 23);
  // The cues also check this flag. Without it, even loaded sounds would play nothing.
  app::audio::available = 1;
}

class AudioTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, before its first test.
  static void SetUpTestSuite() { bind_runtime_globals(); }

  void SetUp() override {
    // Restoring this image puts the state it covers back to the same starting point before every
    // test. The ASSERT stops the test if the restore takes fewer bytes than the full image.
    static const std::vector<uint8_t> zero_image(replay_image_size);
    ASSERT_EQ(replay_image_restore(zero_image.data(), replay_image_size), replay_image_size);
    runtime().reset();
    audio = AudioHost{};
    // Installed after audio is replaced, so calls made during the test record into the fresh host.
    vexlor::install_audio_host_api(audio_host_table());
  }

  // Uninstalls the table, so nothing outside these tests calls the recording lambdas.
  void TearDown() override { vexlor::install_audio_host_api(std::nullopt); }
};

// ---------------------------------------------------------------- progress

TEST_F(AudioTest, ProgressUpdatesFollowTheirRules) {
  // Used by the last case, where all three counts are the int32 maximum. There the percentage must
  // still come out as 100 and the items in progress as 0.
  constexpr int32_t max = std::numeric_limits<int32_t>::max();
  struct Case {
    const char* name;
    int32_t displayed_before, total, loaded, failed;
    Progress expected;
    int32_t complete, all_loaded;
  };
  // The shown percentage moves up by at most one point per update toward the true percentage, but
  // drops to it at once. For example, "truncates" settles 1 of 3, giving 33, while the shown value
  // climbs from 0 to 1. "falls at once" goes from 80 straight down to 10. When loaded plus failed
  // exceeds the total, nothing is left in progress and the percentage is 100. A total of 0 counts
  // as both complete and all loaded.
  const Case cases[] = {
      {"climbs by one", 0, 10, 5, 0, {10, 5, 0, 5, 50, 1}, 0, 0},
      {"climbs from where it is", 49, 10, 5, 0, {10, 5, 0, 5, 50, 50}, 0, 0},
      {"holds at the percentage", 50, 10, 5, 0, {10, 5, 0, 5, 50, 50}, 0, 0},
      {"falls at once", 80, 10, 1, 0, {10, 1, 0, 9, 10, 10}, 0, 0},
      {"truncates", 0, 3, 1, 0, {3, 1, 0, 2, 33, 1}, 0, 0},
      {"failures are done too", 0, 4, 1, 1, {4, 1, 1, 2, 50, 1}, 0, 0},
      {"all loaded", 99, 3, 3, 0, {3, 3, 0, 0, 100, 100}, 1, 1},
      {"complete with a failure", 99, 3, 2, 1, {3, 2, 1, 0, 100, 100}, 1, 0},
      {"more settled than the total", 0, 4, 3, 3, {4, 3, 3, 0, 100, 1}, 1, 0},
      {"total 0", 0, 0, 0, 0, {0, 0, 0, 0, 0, 0}, 1, 1},
      {"total 0 drops a shown percentage", 40, 0, 0, 0, {0, 0, 0, 0, 0, 0}, 1, 1},
      {"negative counts are 0", 0, -3, -1, -2, {0, 0, 0, 0, 0, 0}, 1, 1},
      {"largest counts", 0, max, max, max, {max, max, max, 0, 100, 1}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeded directly, because update_progress moves the shown value by only one step from
    // wherever it stands.
    progress::displayed_percent = c.displayed_before;
    update_progress(audio_progress_key, c.total, c.loaded, c.failed);
    EXPECT_EQ(audio_progress(), c.expected);
    EXPECT_EQ(progress_complete(audio_progress_key), c.complete);
    EXPECT_EQ(progress_all_loaded(audio_progress_key), c.all_loaded);
  }
}

TEST_F(AudioTest, TheShownPercentageClimbsOnePointPerUpdate) {
  reset_progress(audio_progress_key);
  // Starting from a reset, exactly 100 updates take the shown value from 0 to 100. The 101st
  // update holds it there.
  for (int32_t update = 1; update <= 100; ++update) {
    update_progress(audio_progress_key, 3, 3, 0);
    ASSERT_EQ(progress::displayed_percent, update);
  }
  update_progress(audio_progress_key, 3, 3, 0);
  EXPECT_EQ(progress::displayed_percent, 100);
  reset_progress(audio_progress_key);
  EXPECT_EQ(audio_progress(), (Progress{0, 0, 0, 0, 0, 0}));
}

TEST_F(AudioTest, ArtProgressClampsItsFailuresToTheSettledSprites) {
  struct Case {
    int32_t failures_counted, settled, stage;
    int32_t loaded, failed;
  };
  // Failures are clamped to the settled count: 20 failures with 12 settled give 0 loaded and 12
  // failed. A negative failure count becomes 0, and a negative settled count leaves both at 0. The
  // total is always art_item_count, and the stage is stored as given.
  for (const Case& c : {Case{0, 12, 2, 12, 0}, Case{5, 12, 2, 7, 5}, Case{20, 12, 2, 0, 12}, Case{-4, 13, 3, 13, 0},
                        Case{3, -1, 4, 0, 0}}) {
    SCOPED_TRACE(c.failures_counted);
    app::render::progress::failed_count = c.failures_counted;
    set_art_progress(c.settled, c.stage);
    EXPECT_EQ(app::render::progress::total_count, art_item_count);
    EXPECT_EQ(app::render::progress::loaded_count, c.loaded);
    EXPECT_EQ(app::render::progress::failed_count, c.failed);
    EXPECT_EQ(app::render::asset_stage, c.stage);
  }
}

// Any restored state and any counts: the percentage stays within 0..100 and
// the items in progress within the total; under the sanitizers, no
// arithmetic on restored values is undefined.
TEST_F(AudioTest, AnyRestoredStateKeepsTheProgressInRange) {
  // The fixed seed makes every round reproducible, and SCOPED_TRACE names the round that failed.
  std::mt19937 random(20261105);
  std::vector<uint8_t> image(replay_image_size);
  auto any = [&random] { return static_cast<int32_t>(random()); };
  for (int32_t round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    // Random bytes restored as state, so every global the image covers may hold any value when the
    // calls below run.
    for (uint8_t& byte : image) byte = static_cast<uint8_t>(random());
    ASSERT_EQ(replay_image_restore(image.data(), replay_image_size), replay_image_size);
    // any() may be negative, so this poll result ranges over -5..5 and includes values outside the
    // task states.
    runtime().set_i32("vexlor_asset_task_poll", any() % 6);
    runtime().set_i32("vexlor_asset_request_audio", any());
    audio_loading_step();
    play_sound_event(any() % 5);
    set_art_progress(any(), any());
    content_loading_failed();
    content_loading_ready();
    // Half the rounds use any int32 total, negatives included. The other half use 0..19, so
    // ordinary percentages also occur.
    const int32_t total = random() % 2 == 0 ? any() : static_cast<int32_t>(random() % 20);
    update_progress(audio_progress_key, total, any(), any());
    // A negative total is stored as 0.
    EXPECT_EQ(progress::total_count, std::max(total, 0));
    EXPECT_GE(progress::percent, 0);
    EXPECT_LE(progress::percent, 100);
    EXPECT_GE(progress::in_progress_count, 0);
    EXPECT_LE(progress::in_progress_count, progress::total_count);
  }
}

// ------------------------------------------------------------------ stream

TEST_F(AudioTest, StartingTheStreamReadsItsRecordAndShutsAnActiveOneDownFirst) {
  namespace stream = app::audio_resources::stream;
  // No stream is active yet, so the host sees only init and no shutdown. The record is then filled
  // from the host's getters.
  EXPECT_EQ(start_audio_stream(audio_stream_key, 48000, 1, 512), 1);
  EXPECT_EQ(audio.calls, std::vector<std::string>{"init 48000 1 512"});
  EXPECT_EQ(stream::active, 1);
  EXPECT_EQ(stream::available, 1);
  EXPECT_EQ(stream::sample_rate, 48000);
  EXPECT_EQ(stream::channels, 1);
  EXPECT_EQ(stream::queued_frames, 256);
  EXPECT_EQ(stream::underruns, 2);

  audio.calls.clear();
  audio.init_result = 0;
  // The stream from the first start is still active, so it is shut down before init. A failed init
  // clears the record.
  EXPECT_EQ(start_audio_stream(audio_stream_key, 48000, 1, 512), 0);
  EXPECT_EQ(audio.calls, (std::vector<std::string>{"shutdown", "init 48000 1 512"}));
  EXPECT_EQ(stream::active, 0);
  EXPECT_EQ(stream::available, 0);
  EXPECT_EQ(stream::sample_rate, 0);
  EXPECT_EQ(stream::underruns, 0);

  // An active stream without a device is not available.
  audio.init_result = 1;
  audio.available = 0;
  // Init succeeds, so the stream is active and its rate is read. The call still returns 0 because
  // the device reports itself unavailable.
  EXPECT_EQ(start_audio_stream(audio_stream_key, 48000, 1, 512), 0);
  EXPECT_EQ(stream::active, 1);
  EXPECT_EQ(stream::sample_rate, 48000);
}

// ----------------------------------------------------------------- loading

TEST_F(AudioTest, NothingLoadsBeforeTheLoadingIsAdmitted) {
  // loading::content_started is 0 here. The step requests nothing, and all three sounds count as
  // in progress.
  reset_audio_loading();
  audio_loading_step();
  EXPECT_EQ(app::audio::loading_started, 0);
  EXPECT_EQ(count_of(runtime().log(), "vexlor_asset_request_audio"), 0);
  EXPECT_EQ(audio_progress(), (Progress{3, 0, 0, 3, 0, 0}));
}

TEST_F(AudioTest, TheFirstAdmittedStepRequestsTheThreeSoundsInOrder) {
  start_audio_stream(audio_stream_key, 48000, 1, 512);
  reset_audio_loading();
  app::loading::content_started = 1;
  runtime().set_i32("vexlor_asset_request_audio", 7);
  runtime().set_i32("vexlor_asset_task_poll", VEXLOR_ASSET_TASK_LOADING);
  audio_loading_step();

  const std::string log = runtime().log();
  const auto start = log.find("vexlor_asset_request_audio(\"assets/start.wav\")");
  const auto cheese = log.find("vexlor_asset_request_audio(\"assets/cheese.wav\")");
  const auto ui = log.find("vexlor_asset_request_audio(\"assets/ui.wav\")");
  // Checked with ASSERT, so the ordering checks below compare positions that were found.
  ASSERT_NE(ui, std::string::npos);
  EXPECT_LT(start, cheese);
  EXPECT_LT(cheese, ui);
  EXPECT_EQ(count_of(log, "vexlor_asset_request_audio"), 3);
  // The open requests hold the task's last poll result.
  EXPECT_EQ(start_sound(), (Sound{7, 2, 0}));
  EXPECT_EQ(ui_sound(), (Sound{7, 2, 0}));
  EXPECT_EQ(app::audio::loading_started, 1);
  EXPECT_EQ(app::audio::available, 1);
  EXPECT_EQ(audio_progress(), (Progress{3, 0, 0, 3, 0, 0}));

  // A second step makes no new requests once loading has started.
  audio_loading_step();
  EXPECT_EQ(count_of(runtime().log(), "vexlor_asset_request_audio"), 3);
}

TEST_F(AudioTest, SoundsSettledAtTheFirstMeasurementShowOnePercentAndStaySo) {
  reset_audio_loading();
  app::loading::content_started = 1;
  runtime().set_i32("vexlor_asset_request_audio", 7);
  // Every task finishes at its first poll, so all three sounds settle within one step. The
  // percentage reaches 100, but the shown value has climbed only to 1.
  runtime().set_i32("vexlor_asset_task_poll", VEXLOR_ASSET_TASK_FINISHED);
  runtime().set_i32("vexlor_asset_task_take_handle", 41);
  audio_loading_step();
  EXPECT_EQ(start_sound(), (Sound{0, 3, 41}));
  EXPECT_EQ(cheese_sound(), (Sound{0, 3, 41}));
  EXPECT_EQ(audio_progress(), (Progress{3, 3, 0, 0, 100, 1}));
  // No stream was started: loading still needs the sounds, but no cue plays.
  EXPECT_EQ(app::audio::available, 0);

  // The reset clears the runtime log. With every sound settled, a step makes no runtime call and
  // leaves the progress, including the shown value of 1, unchanged.
  runtime().reset();
  audio_loading_step();
  EXPECT_EQ(runtime().log(), "");
  EXPECT_EQ(audio_progress(), (Progress{3, 3, 0, 0, 100, 1}));
}

TEST_F(AudioTest, EachSoundSettlesAsLoadedOrFailedOnItsOwn) {
  reset_audio_loading();
  app::loading::content_started = 1;
  runtime().set_i32("vexlor_asset_request_audio", 7);
  runtime().set_i32("vexlor_asset_task_poll", VEXLOR_ASSET_TASK_PENDING);
  audio_loading_step();
  EXPECT_EQ(audio_progress(), (Progress{3, 0, 0, 3, 0, 0}));

  runtime().set_i32("vexlor_asset_task_poll", VEXLOR_ASSET_TASK_FINISHED);
  runtime().set_i32("vexlor_asset_task_take_handle", 9);
  // sound_state polls one sound on demand. With the task finished and handle 9, the start sound
  // becomes loaded.
  EXPECT_EQ(sound_state(start_sound_key), sound_state_loaded);
  // A finished task without a sound fails it.
  runtime().set_i32("vexlor_asset_task_take_handle", 0);
  EXPECT_EQ(sound_state(cheese_sound_key), sound_state_failed);
  // A task that reports its own failure keeps its state and its request.
  runtime().set_i32("vexlor_asset_task_poll", VEXLOR_ASSET_TASK_CANCELLED);
  // The cancelled poll settles only ui, which keeps request 7 and counts as failed. That gives 1
  // loaded and 2 failed.
  audio_loading_step();

  EXPECT_EQ(start_sound(), (Sound{0, 3, 9}));
  EXPECT_EQ(cheese_sound(), (Sound{0, 4, 0}));
  EXPECT_EQ(ui_sound(), (Sound{7, 5, 0}));
  EXPECT_EQ(audio_progress(), (Progress{3, 1, 2, 0, 100, 1}));
  EXPECT_EQ(progress_complete(audio_progress_key), 1);
  EXPECT_EQ(progress_all_loaded(audio_progress_key), 0);
  // The handle is taken once for each finished task. The cancelled task is not taken from, and the
  // sounds that had already settled are not taken from again.
  EXPECT_EQ(count_of(runtime().log(), "vexlor_asset_task_take_handle"), 2);
}

TEST_F(AudioTest, ARequestThatCannotBeMadeFailsTheSoundAtOnce) {
  reset_audio_loading();
  app::loading::content_started = 1;
  // With no task to poll, every sound fails at once and the progress reaches 100 within this step.
  runtime().set_i32("vexlor_asset_request_audio", 0);
  audio_loading_step();
  EXPECT_EQ(start_sound(), (Sound{0, 4, 0}));
  EXPECT_EQ(ui_sound(), (Sound{0, 4, 0}));
  EXPECT_EQ(count_of(runtime().log(), "vexlor_asset_task_poll"), 0);
  EXPECT_EQ(audio_progress(), (Progress{3, 0, 3, 0, 100, 1}));
}

TEST_F(AudioTest, TheNextRequestReleasesTheSoundAndCancelsTheOpenTask) {
  namespace res = app::audio_resources;
  // Start holds loaded sound 41, while cheese holds open task 12.
  set_loaded(res::start::request, res::start::state, res::start::handle, 41);
  res::cheese::request = 12;
  res::cheese::state = 2;
  runtime().set_i32("vexlor_asset_request_audio", 8);
  request_sound(start_sound_key, lit::asset_sound_start);
  request_sound(cheese_sound_key, lit::asset_sound_cheese);
  // Only the loaded sound goes back to the audio host. The open task is cancelled through the
  // runtime, and both sounds end up with the new request 8.
  EXPECT_EQ(audio.calls, std::vector<std::string>{"release 41"});
  EXPECT_EQ(count_of(runtime().log(), "vexlor_asset_task_cancel(12)"), 1);
  EXPECT_EQ(start_sound(), (Sound{8, 1, 0}));
  EXPECT_EQ(cheese_sound(), (Sound{8, 1, 0}));
}

// -------------------------------------------------------------------- cues

TEST_F(AudioTest, TheStartSoundPlaysOncePerLevel) {
  load_every_sound();
  EXPECT_EQ(play_sound_event(sound_event_start), 1);
  // The second start cue plays nothing and returns 0, because started is already set.
  EXPECT_EQ(play_sound_event(sound_event_start), 0);
  EXPECT_EQ(audio.calls, std::vector<std::string>{"play 21 0 0.22 0"});
  EXPECT_EQ(app::audio::started, 1);

  // The next level starts over.
  reset_audio_loading();
  load_every_sound();
  EXPECT_EQ(play_sound_event(sound_event_start), 1);
  EXPECT_EQ(audio.calls.size(), 2u);
}

TEST_F(AudioTest, TheCheeseSoundStopsItsPreviousVoiceBeforePlayingAgain) {
  load_every_sound();
  EXPECT_EQ(play_sound_event(sound_event_cheese), 1);
  EXPECT_EQ(app::audio_resources::cheese_voice::handle, 50);
  // The previous voice, 50, is stopped before the new play, which returns 51.
  EXPECT_EQ(play_sound_event(sound_event_cheese), 1);
  EXPECT_EQ(app::audio_resources::cheese_voice::handle, 51);
  EXPECT_EQ(audio.calls, (std::vector<std::string>{"play 22 0 0.24 0", "stop 50", "play 22 0 0.24 0"}));

  // A play that started no voice leaves nothing to stop.
  audio.next_voice = 0;
  EXPECT_EQ(play_sound_event(sound_event_cheese), 0);
  EXPECT_EQ(app::audio_resources::cheese_voice::handle, 0);
  audio.calls.clear();
  play_sound_event(sound_event_cheese);
  EXPECT_EQ(audio.calls, std::vector<std::string>{"play 22 0 0.24 0"});
}

TEST_F(AudioTest, CuesPlayOnlyWhatIsLoadedOnAnAvailableStream) {
  struct Case {
    const char* name;
    int32_t available, cue, ui_state;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"ui", 1, sound_event_ui, sound_state_loaded, {"play 23 0 0.16 0"}},
      {"move plays nothing", 1, sound_event_move, sound_state_loaded, {}},
      {"unknown cue", 1, 4, sound_state_loaded, {}},
      {"negative cue", 1, -1, sound_state_loaded, {}},
      {"ui not loaded", 1, sound_event_ui, sound_state_failed, {}},
      {"no stream: start", 0, sound_event_start, sound_state_loaded, {}},
      {"no stream: cheese", 0, sound_event_cheese, sound_state_loaded, {}},
      {"no stream: ui", 0, sound_event_ui, sound_state_loaded, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    load_every_sound();
    // Set after load_every_sound, which would otherwise restore available to 1. Both started and
    // the ui state are also reset in every case.
    app::audio::available = c.available;
    app::audio::started = 0;
    app::audio_resources::ui::state = c.ui_state;
    audio.calls.clear();
    play_sound_event(c.cue);
    EXPECT_EQ(audio.calls, c.calls);
    // Only a start cue that actually plays sets started, so it stays 0 for the other cues and
    // whenever there is no stream.
    EXPECT_EQ(app::audio::started, 0);
  }
}

// ---------------------------------------------------------------- verdicts

TEST_F(AudioTest, LoadingVerdictsWeighTheArtTextAndAudioLoads) {
  struct Case {
    const char* name;
    int32_t stage, art_failed, text_loaded, text_failed, text_runs_loaded, audio_started, audio_loaded, audio_failed;
    int32_t failed, ready;
  };
  const Case cases[] = {
      {"all clean", 5, 0, 17, 0, 1, 1, 3, 0, 0, 1},           {"a sprite failed", 5, 1, 17, 0, 1, 1, 3, 0, 1, 0},
      {"a text failed", 5, 0, 16, 1, 0, 1, 3, 0, 1, 0},       {"a sound failed", 5, 0, 17, 0, 1, 1, 2, 1, 1, 0},
      {"art not finished", 4, 1, 17, 0, 1, 1, 3, 0, 0, 0},    {"audio not started", 5, 1, 17, 0, 1, 0, 3, 0, 0, 0},
      {"audio still loading", 5, 1, 17, 0, 1, 1, 1, 0, 0, 0}, {"runs not committed", 5, 0, 17, 0, 0, 1, 3, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before set_art_progress, which clamps the failures to the settled sprites.
    app::render::progress::failed_count = c.art_failed;
    set_art_progress(art_item_count, c.stage);
    // Reset first, so the text progress starts each case from zero.
    reset_progress(text_progress_key);
    update_progress(text_progress_key, text_item_count, c.text_loaded, c.text_failed);
    app::fonts::text_runs_loaded = c.text_runs_loaded;
    app::audio::loading_started = c.audio_started;
    update_progress(audio_progress_key, audio_item_count, c.audio_loaded, c.audio_failed);
    // A verdict needs every part finished. Unfinished art, audio loading that never started, or
    // sounds still loading give neither failed nor ready. Text runs that are not committed
    // withhold only ready: with everything else clean, that case is neither failed nor ready.
    EXPECT_EQ(content_loading_failed(), c.failed);
    EXPECT_EQ(content_loading_ready(), c.ready);
  }
}

}  // namespace
