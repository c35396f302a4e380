// The graphics runtime's resource record, on the built library loaded with
// dlopen, headless: resources recorded, everything released and other
// resources made under the same numbers (as a new process's runtime would),
// the record restored, and the recorded numbers draw, measure and play as
// before; records that are cut, damaged or name a vanished file are refused
// and change nothing.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "graphics_runtime_fixture.hpp"
#include "wav_encodings.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int frame_width = 100;
constexpr int frame_height = 80;

Bytes record() {
  const uint64_t length = gfx().runtime_record_write(nullptr, 0);
  Bytes bytes(length);
  EXPECT_EQ(gfx().runtime_record_write(bytes.data(), bytes.size()), length);
  return bytes;
}

// The refusal's message; empty when the record was restored.
std::string restore(const Bytes& bytes) {
  char message[512] = "";
  const int32_t restored = gfx().runtime_record_restore(bytes.data(), bytes.size(), message, sizeof message);
  if (restored == 1) return {};
  return message[0] != '\0' ? message : "refused without a message";
}

int32_t next_tick_index() {
  std::vector<int32_t> words(768);
  std::vector<float> floats(64);
  gfx().host_get_frame(words.data(), floats.data());
  return words[10];
}

std::string write_sound(const std::string& name) {
  const Bytes bytes = wav_bytes(Encoding::s16, 1, 48000, std::vector<double>(4800, 0.25));
  const std::string path = (test_folder() / name).string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

class RuntimeRecord : public testing::Test {
 protected:
  void SetUp() override {
    setenv("VEXLOR_HEADLESS", "1", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(gfx().init_window(frame_width, frame_height, "runtime record"), 1);
    gfx().headless_set_reproducible_asset_tasks(1);
  }
};

// What the game made: the game's own assets by the paths it asks for.
struct GameResources {
  int32_t surface;  // a PNG
  int32_t cheese;   // an SVG in a page group of its own
  int32_t font;
  int32_t title;  // a text run with one reference
  int32_t label;  // a text run with two
  int32_t sound;
  int32_t taken_task;    // finished, its sprite on a page
  int32_t waiting_task;  // finished, its pixels not yet on a page
  int32_t missing_task;  // failed
  int32_t cancelled_task;
};

GameResources make_game_resources() {
  GameResources r{};
  r.surface = gfx().gfx_load_sprite("assets/maze-surface.png", 64, 64);
  gfx().gfx_set_next_sprite_atlas_policy_v3(1, 0xC4EE5E, 1, 0, 0, 0);
  r.cheese = gfx().gfx_load_sprite("assets/canonical/cheese-goal.svg", 48, 48);
  r.font = gfx().load_font("assets/ui.ttf", 18);
  r.title = gfx().gfx_cache_text(r.font, "QUILLFEN");
  r.label = gfx().gfx_cache_text(r.font, "EASY");
  EXPECT_EQ(gfx().gfx_cache_text(r.font, "EASY"), r.label);
  r.sound = gfx().audio_load_wav("assets/cheese.wav");
  r.taken_task = gfx().asset_request_sprite("assets/canonical/mouse-idle-frame-0.svg", 40, 40);
  EXPECT_EQ(gfx().asset_task_poll(r.taken_task), VEXLOR_ASSET_TASK_FINISHED);
  r.waiting_task = gfx().asset_request_sprite("assets/canonical/mouse-scurry-frame-1.svg", 40, 40);
  r.missing_task = gfx().asset_request_audio("assets/no-such-sound.wav");
  // The worker takes jobs in order: once the last one has ended, so has the
  // waiting task's, whose pixels only go onto a page when it is polled.
  EXPECT_EQ(gfx().asset_task_poll(r.missing_task), VEXLOR_ASSET_TASK_FAILED);
  r.cancelled_task = gfx().asset_request_audio("assets/ui.wav");
  gfx().asset_task_cancel(r.cancelled_task);
  for (int32_t value : {r.surface, r.cheese, r.font, r.title, r.label, r.sound, r.taken_task, r.waiting_task})
    EXPECT_GT(value, 0);
  return r;
}

// What the game does next with them, and what it sees.
struct Outcome {
  Picture picture;
  int32_t taken_sprite;
  int32_t waiting_sprite;
  int32_t next_sprite;
  int32_t next_font;
  int32_t next_run;
  int32_t next_task;
  int32_t voice;
  float title_width;
  float title_height;
  int32_t task_states[4];
  int32_t tick_index;
};

Outcome play_on(const GameResources& r) {
  Outcome o{};
  o.task_states[0] = gfx().asset_task_poll(r.taken_task);
  o.task_states[1] = gfx().asset_task_poll(r.waiting_task);
  o.task_states[2] = gfx().asset_task_poll(r.missing_task);
  o.task_states[3] = gfx().asset_task_poll(r.cancelled_task);
  o.taken_sprite = gfx().asset_task_take_handle(r.taken_task);
  o.waiting_sprite = gfx().asset_task_take_handle(r.waiting_task);
  o.title_width = gfx().gfx_measure_text_cached(r.title);
  o.title_height = gfx().gfx_measure_text_cached_height(r.title);
  o.voice = gfx().audio_play(r.sound, 0, 0.5f, 0.0f);
  o.tick_index = next_tick_index();
  TestFrame()
      .clear_to(0.1f, 0.1f, 0.2f)
      .sprite({.image = r.surface, .x = 0, .y = 0, .width = 30, .height = 30})
      .sprite({.image = r.cheese, .x = 30, .y = 0, .width = 30, .height = 30})
      .sprite({.image = o.taken_sprite, .x = 60, .y = 0, .width = 20, .height = 20})
      .sprite({.image = o.waiting_sprite, .x = 80, .y = 0, .width = 20, .height = 20})
      .text_run(r.font, r.title, 2, 32, 1, 1, 1)
      .text_run(r.font, r.label, 2, 56, 1, 0.8f, 0)
      .text(r.font, "R", 70, 56, 0, 1, 0)
      .submit();
  o.picture = last_frame();
  // The numbers the tables issue next.
  o.next_sprite = gfx().gfx_load_sprite("assets/canonical/crumb-cheese-motif.svg", 16, 16);
  o.next_font = gfx().load_font("assets/ui.ttf", 12);
  o.next_run = gfx().gfx_cache_text(r.font, "MODERATE");
  o.next_task = gfx().asset_request_audio("assets/start.wav");
  return o;
}

// A record made in one runtime, restored after everything was released and
// other resources took the same numbers: the numbers name the recorded
// resources again, draw the same pixels, measure the same, and the tables
// and the clock go on as they would have.
TEST_F(RuntimeRecord, RecordedNumbersComeBackAfterOtherResourcesTookThem) {
  // The time follows the frames, so two records of one state are equal.
  ASSERT_EQ(gfx().set_recording_config(60, frame_width, frame_height), 1);
  const Bytes fresh = record();
  const GameResources game = make_game_resources();
  for (int frame = 0; frame < 5; ++frame) next_tick_index();
  const Bytes saved = record();
  const Outcome original = play_on(game);

  // As in a new process: nothing held, every table counting from the start.
  ASSERT_EQ(restore(fresh), "");
  EXPECT_EQ(next_tick_index(), 0);
  const int32_t other_sprite = gfx().gfx_load_sprite("assets/canonical/picker-panel.svg", 45, 4);
  const int32_t other_font = gfx().load_font("assets/ui.ttf", 30);
  const int32_t other_run = gfx().gfx_cache_text(other_font, "OTHER");
  const int32_t other_sound = gfx().audio_load_wav(write_sound("other.wav").c_str());
  EXPECT_EQ(other_sprite, game.surface) << "the new runtime's first sprite takes the recorded number";
  EXPECT_EQ(other_font, game.font);
  EXPECT_EQ(other_run, game.title);
  EXPECT_EQ(other_sound, game.sound);

  ASSERT_EQ(restore(saved), "");
  EXPECT_EQ(record(), saved) << "the runtime holds what it held when the record was made";
  const Outcome restored = play_on(game);

  EXPECT_EQ(restored.picture.argb, original.picture.argb) << "the same numbers draw the same pixels";
  EXPECT_EQ(restored.taken_sprite, original.taken_sprite);
  EXPECT_EQ(restored.waiting_sprite, original.waiting_sprite);
  EXPECT_EQ(restored.title_width, original.title_width);
  EXPECT_EQ(restored.title_height, original.title_height);
  EXPECT_GT(restored.voice, 0) << "the sound plays";
  EXPECT_EQ(restored.voice, original.voice);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(restored.task_states[k], original.task_states[k]) << "task " << k;
  EXPECT_EQ(restored.tick_index, 5);
  EXPECT_EQ(restored.tick_index, original.tick_index);
  EXPECT_EQ(restored.next_sprite, original.next_sprite);
  EXPECT_EQ(restored.next_font, original.next_font);
  EXPECT_EQ(restored.next_run, original.next_run);
  EXPECT_EQ(restored.next_task, original.next_task);
  ASSERT_EQ(gfx().set_recording_config(0, 0, 0), 1);
}

// Without a recording the clock is the time since the runtime started: a
// restored clock goes on from the recorded time.
TEST_F(RuntimeRecord, TheClockGoesOnFromTheRecordedTime) {
  const Bytes fresh = record();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  std::vector<int32_t> words(768);
  std::vector<float> floats(64);
  gfx().host_get_frame(words.data(), floats.data());
  const int32_t recorded_ms = words[0];
  const Bytes saved = record();
  ASSERT_EQ(restore(fresh), "");
  gfx().host_get_frame(words.data(), floats.data());
  EXPECT_LT(words[0], recorded_ms);
  EXPECT_EQ(words[10], 0);
  ASSERT_EQ(restore(saved), "");
  gfx().host_get_frame(words.data(), floats.data());
  EXPECT_GE(words[0], recorded_ms);
  EXPECT_EQ(words[10], 1);
}

// Two records name the same resources whatever their clocks say; a resource
// made (or the next number a table gives out), or bytes that are not a
// record, make them differ.
TEST_F(RuntimeRecord, RecordsAreTheSameWhenTheirResourcesAreWhateverTheirClocks) {
  const auto same = [](const Bytes& a, const Bytes& b) {
    return gfx().runtime_records_same_resources(a.data(), a.size(), b.data(), b.size());
  };
  make_game_resources();
  const Bytes before = record();
  std::vector<int32_t> words(768);
  std::vector<float> floats(64);
  gfx().host_get_frame(words.data(), floats.data());
  const Bytes later = record();
  ASSERT_NE(before, later) << "the clock moved on";
  EXPECT_EQ(same(before, later), 1);
  ASSERT_GT(gfx().gfx_load_sprite("assets/canonical/picker-panel.svg", 45, 4), 0);
  const Bytes more = record();
  EXPECT_EQ(same(before, more), 0);
  EXPECT_EQ(same(more, record()), 1);
  Bytes cut = later;
  cut.resize(cut.size() / 2);
  for (const Bytes& broken : {Bytes{}, Bytes(later.size(), 0), cut}) EXPECT_EQ(same(broken, broken), 0);
}

// Every refusal leaves the runtime as it was: the same record, the same
// picture.
TEST_F(RuntimeRecord, CutDamagedAndForeignRecordsAreRefusedWithoutChangingAnything) {
  ASSERT_EQ(gfx().set_recording_config(60, frame_width, frame_height), 1);
  const GameResources game = make_game_resources();
  const Bytes saved = record();

  for (size_t length = 0; length < saved.size(); ++length) {
    const std::string refused = restore(Bytes(saved.begin(), saved.begin() + std::ptrdiff_t(length)));
    EXPECT_FALSE(refused.empty()) << "cut to " << length << " bytes";
  }
  EXPECT_NE(restore(Bytes(saved.begin(), saved.end() - 1)).find("cut short in the asset tasks"), std::string::npos);

  struct Damage {
    const char* name;
    std::function<void(Bytes&)> apply;
    std::string message;
  };
  const Damage damages[] = {
      {"another magic", [](Bytes& b) { b[0] = 'X'; }, "not a resource record of the graphics runtime"},
      {"version 2", [](Bytes& b) { b[8] = 2; }, "a record of version 2; this graphics runtime reads version 1"},
      {"a byte after the end", [](Bytes& b) { b.push_back(0); }, "1 bytes after the last section"},
      {"sections swapped", [](Bytes& b) { b[12] = 'X'; }, "where the clock should begin there is another section"},
      {"a clock of ages", [](Bytes& b) { b[31] = 0x40; }, "the clock says more than a hundred years have passed"},
      {"garbage",
       [](Bytes& b) {
         for (size_t i = 12; i < b.size(); ++i) b[i] = uint8_t(i * 151 + 7);
       },
       ""},
      {"random bytes",
       [](Bytes& b) {
         for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 97 + 13);
       },
       ""},
  };
  for (const Damage& damage : damages) {
    Bytes damaged = saved;
    damage.apply(damaged);
    const std::string refused = restore(damaged);
    EXPECT_FALSE(refused.empty()) << damage.name;
    EXPECT_NE(refused.find(damage.message), std::string::npos) << damage.name << ": " << refused;
  }
  const Bytes nothing;
  EXPECT_EQ(restore(nothing), "not a resource record of the graphics runtime");
  EXPECT_EQ(gfx().runtime_record_restore(nullptr, 10, nullptr, 0), 0);

  EXPECT_EQ(record(), saved) << "no refusal changed anything";
  const Outcome after = play_on(game);
  EXPECT_GT(after.taken_sprite, 0);
  EXPECT_GT(after.voice, 0);
  EXPECT_GT(after.title_width, 0.0f);
  ASSERT_EQ(gfx().set_recording_config(0, 0, 0), 1);
}

struct VanishedFile {
  const char* name;
  std::function<void(const std::string& file)> load;  // makes a resource of the file
};

// A file the record names that is gone by the time it is restored: the
// refusal names the file, and the runtime keeps what it holds.
TEST_F(RuntimeRecord, AFileThatVanishedIsNamedAndNothingChanges) {
  const std::string png = write_png("source.png", 8, 8, [](int, int) { return 0xFF20C040u; });
  const VanishedFile cases[] = {
      {"sprite", [](const std::string& file) { EXPECT_GT(gfx().gfx_load_sprite(file.c_str(), 8, 8), 0); }},
      {"font",
       [](const std::string& file) {
         const int32_t font = gfx().load_font(file.c_str(), 20);
         EXPECT_GT(gfx().gfx_cache_text(font, "GONE"), 0);
       }},
      {"sound", [](const std::string& file) { EXPECT_GT(gfx().audio_load_wav(file.c_str()), 0); }},
      {"unplaced task sprite",
       [](const std::string& file) {
         gfx().asset_request_sprite(file.c_str(), 8, 8);
         EXPECT_EQ(gfx().asset_task_poll(gfx().asset_request_audio("assets/ui.wav")), VEXLOR_ASSET_TASK_FINISHED);
       }},
  };
  const std::string font =
      (std::filesystem::path(QUILLFEN_GRAPHICS_RUNTIME_PATH).parent_path() / "assets" / "ui.ttf").string();
  const std::string sources[] = {png, font, write_sound("source.wav"), png};
  ASSERT_EQ(gfx().set_recording_config(60, frame_width, frame_height), 1);
  const Bytes start = record();
  for (size_t k = 0; k < std::size(cases); ++k) {
    const VanishedFile& c = cases[k];
    ASSERT_EQ(restore(start), "");
    const std::string file =
        (test_folder() / ("vanishing_" + std::to_string(k) + std::filesystem::path(sources[k]).extension().string()))
            .string();
    std::filesystem::copy_file(sources[k], file);
    c.load(file);
    const Bytes saved = record();
    std::filesystem::remove(file);
    const std::string refused = restore(saved);
    EXPECT_NE(refused.find(file), std::string::npos) << c.name << ": " << refused;
    EXPECT_EQ(record(), saved) << c.name << ": the refused restore changed the runtime";
  }
  ASSERT_EQ(gfx().set_recording_config(0, 0, 0), 1);
}

}  // namespace

// A sound task that had not run when the record was made runs again after
// the restore, and its sound takes a number the restored table gives out:
// the handle plays, and the record made then restores too. (The worker may
// load the sound while the restore is still putting the sprites back: the
// restores are repeated to give that every chance.)
TEST_F(RuntimeRecord, ASoundTaskStillWaitingComesBackWithASoundItCanPlay) {
  gfx().headless_set_reproducible_asset_tasks(0);
  const int32_t sound = gfx().audio_load_wav("assets/start.wav");
  for (const char* art : {"assets/maze-surface.png", "assets/background-general.png"})
    ASSERT_GT(gfx().gfx_load_sprite(art, 1024, 1024), 0);
  // The worker takes jobs in order: the big sprite keeps the sound waiting.
  const int32_t slow = gfx().asset_request_sprite("assets/background-general.png", 4096, 4096);
  const int32_t waiting = gfx().asset_request_audio("assets/cheese.wav");
  const Bytes saved = record();
  gfx().headless_set_reproducible_asset_tasks(1);
  EXPECT_EQ(gfx().asset_task_poll(slow), VEXLOR_ASSET_TASK_FINISHED);
  EXPECT_EQ(gfx().asset_task_poll(waiting), VEXLOR_ASSET_TASK_FINISHED);

  for (int round = 0; round < 10; ++round) {
    ASSERT_EQ(restore(saved), "") << round;
    EXPECT_EQ(restore(record()), "") << round << ": a record made while the sound loads is consistent";
    ASSERT_EQ(gfx().asset_task_poll(waiting), VEXLOR_ASSET_TASK_FINISHED);
    EXPECT_EQ(restore(record()), "") << round << ": a record of the finished task is consistent";
  }
  const int32_t restored_sound = gfx().asset_task_take_handle(waiting);
  EXPECT_GT(restored_sound, 0);
  EXPECT_NE(restored_sound, sound);
  EXPECT_GT(gfx().audio_play(restored_sound, 0, 0.5f, 0.0f), 0) << "the task's sound is loaded";
  EXPECT_GT(gfx().audio_play(sound, 0, 0.5f, 0.0f), 0);
}
