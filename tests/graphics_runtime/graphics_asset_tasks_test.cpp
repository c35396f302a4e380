// Asset tasks of the graphics runtime library, loaded with dlopen like the
// module loads it, headless: sprites and sounds requested, loaded on the
// worker, polled through their states, taken once, cancelled at every stage,
// and the numbers that name no task.
//
// The worker is held on purpose with a FIFO as a sprite file: opening it for
// reading blocks until the test opens its other end, so the task being
// loaded and the ones queued behind it can be observed as they are.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "graphics_runtime_fixture.hpp"
#include "wav_encodings.hpp"

namespace {

using namespace std::chrono_literals;

// Polls until the task leaves the given states; its last state.
int32_t poll_while(int32_t task, std::initializer_list<int32_t> states) {
  // The 20 s deadline bounds the wait, so a task stuck in one of the states makes the loop return
  // that state and the caller's assertion fails instead of hanging the suite.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Polled once before the loop, so a task already outside the states returns without any sleep.
  int32_t state = gfx().asset_task_poll(task);
  while (std::find(states.begin(), states.end(), state) != states.end() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
    state = gfx().asset_task_poll(task);
  }
  return state;
}

// Pending and loading are the states in which the job has not ended; the result is finished,
// failed, cancelled or unknown, or still one of those two if 20 s ran out.
int32_t settled_state(int32_t task) { return poll_while(task, {VEXLOR_ASSET_TASK_PENDING, VEXLOR_ASSET_TASK_LOADING}); }

std::string write_sound(const std::string& name, double level = 0.5) {
  // 4800 mono 16-bit samples at 48000 Hz: a tenth of a second at a constant level.
  const std::vector<uint8_t> bytes = wav_bytes(Encoding::s16, 1, 48000, std::vector<double>(4800, level));
  const std::string path = (test_folder() / name).string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// 40 x 20: the left half red, the right half blue.
std::string red_blue_png() {
  return write_png("red_blue.png", 40, 20, [](int x, int) { return x < 20 ? 0xFFFF0000u : 0xFF0000FFu; });
}

// Sprites still placed on atlas pages; the tests expect 0 after every release or cancel, which
// shows nothing was left behind.
uint32_t resident_count() { return static_cast<uint32_t>(atlas_snapshot().residents.size()); }

// True when the sound is still loaded: a loaded sound plays on a voice.
bool sound_is_loaded(int32_t sound) {
  // A handle that names no loaded sound gives no positive voice; a voice that did start is stopped
  // at once, so the probe leaves nothing playing.
  const int32_t voice = gfx().audio_play(sound, 0, 0.0f, 0.0f);
  if (voice > 0) gfx().audio_stop(voice);
  return voice > 0;
}

// A sprite file that holds the worker on the task that reads it until
// released; the task then fails (a FIFO is not a regular file).
class WorkerHold {
 public:
  // The counter gives each hold a fresh path, since mkfifo fails on an existing one; the request
  // is made here, so the worker soon blocks opening the FIFO for reading.
  WorkerHold() : path_((test_folder() / ("hold_" + std::to_string(++count_) + ".png")).string()) {
    if (mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    task_ = gfx().asset_request_sprite(path_.c_str(), 8, 8);
  }
  ~WorkerHold() {
    // Releasing here keeps a test that never calls release from leaving the worker blocked for the
    // tests after it.
    release();
    unlink(path_.c_str());
  }
  WorkerHold(const WorkerHold&) = delete;
  WorkerHold& operator=(const WorkerHold&) = delete;

  int32_t task() const { return task_; }
  // Lets the worker go: opens the other end once the worker waits on it.
  void release() {
    // Release runs at most once, whether called by the test or by the destructor.
    if (released_) return;
    released_ = true;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      // A non-blocking write-only open of a FIFO fails while no reader has it open, so success
      // means the worker is in its open; closing at once lets its read see end of file.
      const int writer = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) {
        close(writer);
        return;
      }
      std::this_thread::sleep_for(1ms);
    }
    // Reached only when the worker never opened the FIFO within 20 s, for example because the task
    // was never started.
    ADD_FAILURE() << "the worker never opened " << path_;
  }

 private:
  static inline int count_ = 0;
  std::string path_;
  int32_t task_ = 0;
  bool released_ = false;
};

class AssetTasks : public testing::Test {
 protected:
  void SetUp() override {
    // Both variables are set before init_window, so they are in place when the window and audio
    // start.
    setenv("VEXLOR_HEADLESS", "1", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(gfx().init_window(100, 80, "asset tasks"), 1);
  }
};

TEST_F(AssetTasks, ASpriteTaskFinishesAndItsHandleIsTakenOnce) {
  const int32_t task = gfx().asset_request_sprite(red_blue_png().c_str(), 40, 20);
  ASSERT_GT(task, 0);
  ASSERT_EQ(settled_state(task), VEXLOR_ASSET_TASK_FINISHED);
  EXPECT_EQ(gfx().asset_task_poll(task), VEXLOR_ASSET_TASK_FINISHED) << "finished stays finished until taken";
  const int32_t sprite = gfx().asset_task_take_handle(task);
  ASSERT_GT(sprite, 0);
  // A second take returns 0 instead of handing out the same sprite twice.
  EXPECT_EQ(gfx().asset_task_take_handle(task), 0) << "the handle is taken once";
  EXPECT_EQ(gfx().asset_task_poll(task), VEXLOR_ASSET_TASK_UNKNOWN) << "a taken task is forgotten";

  // The 40 x 20 sprite covers x 10 to 49 and y 30 to 49, so (10, 30) is its first red pixel and
  // (49, 49) its last blue one.
  TestFrame().clear_to(0, 0, 0).sprite({.image = sprite, .x = 10, .y = 30, .width = 40, .height = 20}).submit();
  const Picture picture = last_frame();
  EXPECT_TRUE(colour_near(picture, 10, 30, red, 0));
  EXPECT_TRUE(colour_near(picture, 49, 49, blue, 0));
  gfx().gfx_release_sprite(sprite);
  // Releasing the only sprite leaves no resident on any page.
  EXPECT_EQ(resident_count(), 0u);
}

TEST_F(AssetTasks, AnAudioTaskFinishesWithAPlayableSound) {
  const int32_t task = gfx().asset_request_audio(write_sound("tone.wav").c_str());
  ASSERT_GT(task, 0);
  ASSERT_EQ(settled_state(task), VEXLOR_ASSET_TASK_FINISHED);
  const int32_t sound = gfx().asset_task_take_handle(task);
  ASSERT_GT(sound, 0);
  EXPECT_TRUE(sound_is_loaded(sound));
  EXPECT_EQ(gfx().asset_task_take_handle(task), 0);
  gfx().audio_release(sound);
}

TEST_F(AssetTasks, RelativePathsAreReadFromTheAssetRoot) {
  const std::filesystem::path folder = test_folder() / "root";
  std::filesystem::create_directories(folder / "assets");
  std::filesystem::copy_file(write_sound("root_tone.wav"), folder / "assets" / "tone.wav");
  std::filesystem::copy_file(red_blue_png(), folder / "assets" / "red_blue.png");
  // After the root is set, the relative paths below are resolved inside the folder, not the
  // working directory.
  ASSERT_EQ(gfx().set_asset_root(folder.c_str()), 1);
  const int32_t sound_task = gfx().asset_request_audio("assets/tone.wav");
  const int32_t sprite_task = gfx().asset_request_sprite("assets/red_blue.png", 40, 20);
  EXPECT_EQ(settled_state(sound_task), VEXLOR_ASSET_TASK_FINISHED);
  EXPECT_EQ(settled_state(sprite_task), VEXLOR_ASSET_TASK_FINISHED);
  gfx().audio_release(gfx().asset_task_take_handle(sound_task));
  gfx().gfx_release_sprite(gfx().asset_task_take_handle(sprite_task));
}

TEST_F(AssetTasks, QueuedTasksArePendingWhileTheWorkerLoadsAnother) {
  WorkerHold hold;
  ASSERT_GT(hold.task(), 0);
  // Loading means the worker is blocked in the FIFO's open, so every task requested after this
  // stays pending.
  ASSERT_EQ(poll_while(hold.task(), {VEXLOR_ASSET_TASK_PENDING}), VEXLOR_ASSET_TASK_LOADING);
  const int32_t sprite_task = gfx().asset_request_sprite(red_blue_png().c_str(), 40, 20);
  const int32_t sound_task = gfx().asset_request_audio(write_sound("queued.wav").c_str());
  ASSERT_GT(sprite_task, 0);
  ASSERT_GT(sound_task, 0);
  EXPECT_NE(sprite_task, sound_task);
  EXPECT_EQ(gfx().asset_task_poll(sprite_task), VEXLOR_ASSET_TASK_PENDING);
  EXPECT_EQ(gfx().asset_task_poll(sound_task), VEXLOR_ASSET_TASK_PENDING);
  EXPECT_EQ(gfx().asset_task_poll(hold.task()), VEXLOR_ASSET_TASK_LOADING);
  EXPECT_EQ(gfx().asset_task_take_handle(sprite_task), 0) << "nothing to take before it is finished";
  // A refused take leaves the task where it was.
  EXPECT_EQ(gfx().asset_task_poll(sprite_task), VEXLOR_ASSET_TASK_PENDING) << "and the task is still there";

  hold.release();
  // The hold's job fails once the FIFO is released, and the worker then goes on to the queued
  // tasks.
  EXPECT_EQ(settled_state(hold.task()), VEXLOR_ASSET_TASK_FAILED);
  EXPECT_EQ(settled_state(sprite_task), VEXLOR_ASSET_TASK_FINISHED);
  EXPECT_EQ(settled_state(sound_task), VEXLOR_ASSET_TASK_FINISHED);
  gfx().gfx_release_sprite(gfx().asset_task_take_handle(sprite_task));
  gfx().audio_release(gfx().asset_task_take_handle(sound_task));
}

TEST_F(AssetTasks, InReproducibleModeAPollWaitsForItsJobToEnd) {
  gfx().headless_set_reproducible_asset_tasks(1);
  WorkerHold hold;
  const int32_t queued = gfx().asset_request_sprite(red_blue_png().c_str(), 40, 20);
  ASSERT_GT(queued, 0);
  // The poll below blocks until its job ends, and that job sits behind the hold; without this
  // thread releasing after 50 ms, the poll would wait forever.
  std::thread releaser([&hold] {
    std::this_thread::sleep_for(50ms);
    hold.release();
  });
  EXPECT_EQ(gfx().asset_task_poll(queued), VEXLOR_ASSET_TASK_FINISHED)
      << "never seen pending, though the worker was held";
  releaser.join();
  // The hold was queued first, so its job had ended by the time the queued task's poll returned.
  EXPECT_EQ(gfx().asset_task_poll(hold.task()), VEXLOR_ASSET_TASK_FAILED);
  // The mode is switched off again so it does not stay on for the tests that follow.
  gfx().headless_set_reproducible_asset_tasks(0);
  const int32_t sprite = gfx().asset_task_take_handle(queued);
  ASSERT_GT(sprite, 0);
  gfx().gfx_release_sprite(sprite);
}

TEST_F(AssetTasks, ACancelledPendingTaskIsNeverLoaded) {
  WorkerHold hold;
  ASSERT_EQ(poll_while(hold.task(), {VEXLOR_ASSET_TASK_PENDING}), VEXLOR_ASSET_TASK_LOADING);
  const int32_t sprite_task = gfx().asset_request_sprite(red_blue_png().c_str(), 40, 20);
  const int32_t sound_task = gfx().asset_request_audio(write_sound("never.wav").c_str());
  const int32_t kept_task = gfx().asset_request_audio(write_sound("kept.wav").c_str());
  // Both are cancelled while still pending, behind the held worker.
  gfx().asset_task_cancel(sprite_task);
  gfx().asset_task_cancel(sound_task);
  EXPECT_EQ(gfx().asset_task_poll(sprite_task), VEXLOR_ASSET_TASK_CANCELLED);
  EXPECT_EQ(gfx().asset_task_poll(sound_task), VEXLOR_ASSET_TASK_CANCELLED);

  hold.release();
  // The worker takes the queue in order: once the task behind them is
  // finished, the cancelled ones would have been loaded.
  ASSERT_EQ(settled_state(kept_task), VEXLOR_ASSET_TASK_FINISHED);
  const int32_t kept = gfx().asset_task_take_handle(kept_task);
  EXPECT_EQ(gfx().asset_task_poll(sprite_task), VEXLOR_ASSET_TASK_CANCELLED);
  EXPECT_EQ(gfx().asset_task_take_handle(sprite_task), 0);
  EXPECT_EQ(gfx().asset_task_take_handle(sound_task), 0);
  // The cancelled sprite was never placed on a page.
  EXPECT_EQ(resident_count(), 0u);
  // Sound handles count up: a sound loaded for the cancelled task would sit
  // just below the kept one.
  EXPECT_FALSE(sound_is_loaded(kept - 1));
  gfx().audio_release(kept);
}

TEST_F(AssetTasks, CancellingAFinishedTaskReleasesWhatItLoaded) {
  const int32_t sprite_task = gfx().asset_request_sprite(red_blue_png().c_str(), 40, 20);
  ASSERT_EQ(settled_state(sprite_task), VEXLOR_ASSET_TASK_FINISHED);
  EXPECT_EQ(resident_count(), 1u) << "the finished sprite is on a page, waiting to be taken";
  gfx().asset_task_cancel(sprite_task);
  EXPECT_EQ(gfx().asset_task_poll(sprite_task), VEXLOR_ASSET_TASK_CANCELLED);
  EXPECT_EQ(gfx().asset_task_take_handle(sprite_task), 0);
  EXPECT_EQ(resident_count(), 0u);

  // A sound whose job ended before any poll saw it: the worker has moved on
  // to the hold behind it.
  const int32_t before = gfx().audio_load_wav(write_sound("before.wav").c_str());
  // This sound is loaded directly, so the task's sound gets the next handle, before + 1.
  ASSERT_GT(before, 0);
  const int32_t sound_task = gfx().asset_request_audio(write_sound("done.wav").c_str());
  WorkerHold hold;
  // The sound task was queued ahead of the hold, so once the hold is loading its job has ended,
  // though no poll saw it finish.
  ASSERT_EQ(poll_while(hold.task(), {VEXLOR_ASSET_TASK_PENDING}), VEXLOR_ASSET_TASK_LOADING);
  EXPECT_TRUE(sound_is_loaded(before + 1)) << "the job has run";
  // The job is done but its sound was never taken; the cancel releases it.
  gfx().asset_task_cancel(sound_task);
  EXPECT_EQ(gfx().asset_task_poll(sound_task), VEXLOR_ASSET_TASK_CANCELLED);
  EXPECT_FALSE(sound_is_loaded(before + 1));
  gfx().audio_release(before);
}

TEST_F(AssetTasks, CancellingTheTaskBeingLoadedSettlesItAtOnce) {
  WorkerHold hold;
  ASSERT_EQ(poll_while(hold.task(), {VEXLOR_ASSET_TASK_PENDING}), VEXLOR_ASSET_TASK_LOADING);
  // The job is still blocked in the FIFO's open, yet the cancel takes effect at once.
  gfx().asset_task_cancel(hold.task());
  EXPECT_EQ(gfx().asset_task_poll(hold.task()), VEXLOR_ASSET_TASK_CANCELLED);
  hold.release();
  // This task finishing shows the held job has ended, so the last poll sees its end did not change
  // the state.
  const int32_t after = gfx().asset_request_audio(write_sound("after.wav").c_str());
  ASSERT_EQ(settled_state(after), VEXLOR_ASSET_TASK_FINISHED);
  EXPECT_EQ(gfx().asset_task_poll(hold.task()), VEXLOR_ASSET_TASK_CANCELLED) << "the job's end does not revive it";
  gfx().audio_release(gfx().asset_task_take_handle(after));
}

// Whatever moment a cancel meets (queued, loading, done, taken into the
// store), nothing the task loaded survives it.
TEST_F(AssetTasks, CancelsAtAnyMomentLeaveNothingLoaded) {
  const std::string sound = write_sound("many.wav");
  const std::string sprite = red_blue_png();
  const int32_t first = gfx().audio_load_wav(sound.c_str());
  ASSERT_GT(first, 0);
  // Tasks alternate between sound and sprite; every third is polled, and every fifth waits 200 *
  // (i % 7) microseconds (i = 5 waits 1000, i = 10 waits 600, i = 0 none), so cancels land at
  // different stages of the job.
  for (int i = 0; i < 60; ++i) {
    const int32_t task =
        i % 2 == 0 ? gfx().asset_request_audio(sound.c_str()) : gfx().asset_request_sprite(sprite.c_str(), 40, 20);
    ASSERT_GT(task, 0);
    if (i % 3 == 0) gfx().asset_task_poll(task);
    if (i % 5 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 7)));
    gfx().asset_task_cancel(task);
    EXPECT_EQ(gfx().asset_task_poll(task), VEXLOR_ASSET_TASK_CANCELLED);
  }
  const int32_t last_task = gfx().asset_request_audio(sound.c_str());
  ASSERT_EQ(settled_state(last_task), VEXLOR_ASSET_TASK_FINISHED);
  const int32_t last = gfx().asset_task_take_handle(last_task);
  // Each handle between the direct load and the last task's sound could only come from a cancelled
  // task, so none of them may still be loaded.
  for (int32_t handle = first + 1; handle < last; ++handle) EXPECT_FALSE(sound_is_loaded(handle)) << handle;
  EXPECT_EQ(resident_count(), 0u);
  gfx().audio_release(first);
  gfx().audio_release(last);
}

// The path is made by a function called inside the test, so the files are written when the case
// runs.
struct FailingTask {
  const char* name;
  bool sprite;
  std::string (*file)();
};

// Lets gtest print a case by its name.
std::ostream& operator<<(std::ostream& out, const FailingTask& c) { return out << c.name; }

class FailingAssetTask : public AssetTasks, public testing::WithParamInterface<FailingTask> {};

TEST_P(FailingAssetTask, FailsAndHasNothingToTake) {
  const FailingTask c = GetParam();
  const std::string path = c.file();
  const int32_t task =
      c.sprite ? gfx().asset_request_sprite(path.c_str(), 16, 16) : gfx().asset_request_audio(path.c_str());
  ASSERT_GT(task, 0) << "the file is only read on the worker";
  EXPECT_EQ(settled_state(task), VEXLOR_ASSET_TASK_FAILED);
  EXPECT_EQ(gfx().asset_task_take_handle(task), 0);
  EXPECT_EQ(gfx().asset_task_poll(task), VEXLOR_ASSET_TASK_FAILED) << "a failed task stays failed";
  // Cancelling a failed task still moves it to cancelled.
  gfx().asset_task_cancel(task);
  EXPECT_EQ(gfx().asset_task_poll(task), VEXLOR_ASSET_TASK_CANCELLED);
  EXPECT_EQ(resident_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    MissingAndCorruptFiles, FailingAssetTask,
    testing::Values(FailingTask{"missing_sprite", true, [] { return (test_folder() / "missing.png").string(); }},
                    FailingTask{"corrupt_sprite", true,
                                [] { return write_text_file("corrupt.png", "\x89PNG\r\n\x1a\n not really"); }},
                    FailingTask{"text_as_sprite", true, [] { return write_text_file("text.svg", "plain words"); }},
                    FailingTask{"missing_sound", false, [] { return (test_folder() / "missing.wav").string(); }},
                    FailingTask{"corrupt_sound", false, [] { return write_text_file("corrupt.wav", "RIFF....WAVE"); }},
                    FailingTask{"folder_as_sound", false, [] { return test_folder().string(); }}),
    [](const testing::TestParamInfo<FailingTask>& info) { return std::string(info.param.name); });

TEST_F(AssetTasks, RequestsWithoutAPathOrWithABadSizeAreRefused) {
  const std::string path = red_blue_png();
  EXPECT_EQ(gfx().asset_request_sprite(nullptr, 8, 8), 0);
  EXPECT_EQ(gfx().asset_request_sprite("", 8, 8), 0);
  // A zero or negative side is refused, and so is 8193 in either dimension.
  for (const auto& [width, height] : std::vector<std::pair<int32_t, int32_t>>{{0, 8}, {8, -1}, {8193, 8}, {8, 8193}})
    EXPECT_EQ(gfx().asset_request_sprite(path.c_str(), width, height), 0) << width << " x " << height;
  // A null path is refused by the policy request too, even with a policy present.
  EXPECT_EQ(gfx().asset_request_sprite_with_policy_v3(nullptr, 8, 8, 1, 5, 2, 0, 0, 0), 0);
  EXPECT_EQ(gfx().asset_request_audio(nullptr), 0);
  EXPECT_EQ(gfx().asset_request_audio(""), 0);
}

TEST_F(AssetTasks, NumbersThatNameNoTaskGetZeroAndChangeNothing) {
  const int32_t task = gfx().asset_request_audio(write_sound("known.wav").c_str());
  ASSERT_EQ(settled_state(task), VEXLOR_ASSET_TASK_FINISHED);
  // Zero, negatives, the int32 extremes and numbers above the last one issued name no task.
  for (int32_t number : {0, -1, INT32_MIN, INT32_MAX, task + 1, task + 1000}) {
    EXPECT_EQ(gfx().asset_task_poll(number), VEXLOR_ASSET_TASK_UNKNOWN) << number;
    EXPECT_EQ(gfx().asset_task_take_handle(number), 0) << number;
    gfx().asset_task_cancel(number);
  }
  EXPECT_EQ(gfx().asset_task_poll(task), VEXLOR_ASSET_TASK_FINISHED);
  const int32_t sound = gfx().asset_task_take_handle(task);
  EXPECT_TRUE(sound_is_loaded(sound));
  // After the take, the task no longer owns the sound, so the cancel must not release it.
  gfx().asset_task_cancel(task);
  EXPECT_TRUE(sound_is_loaded(sound)) << "a cancel after the take leaves the caller's sound alone";
  gfx().audio_release(sound);
}

TEST_F(AssetTasks, ThePolicyOfARequestChoosesThePageGroup) {
  const std::string path = red_blue_png();
  // The fourth argument is the policy's present flag: 1 here, so the group id is used.
  const int32_t grouped_task =
      gfx().asset_request_sprite_with_policy_v3(path.c_str(), 40, 20, 1, 0xABCDEFu, 3, 7, 1, 2);
  // The same arguments with the present flag 0: the group id is ignored.
  const int32_t plain_task = gfx().asset_request_sprite_with_policy_v3(path.c_str(), 40, 20, 0, 0xABCDEFu, 3, 7, 1, 2);
  const int32_t default_task = gfx().asset_request_sprite(path.c_str(), 40, 20);
  ASSERT_EQ(settled_state(grouped_task), VEXLOR_ASSET_TASK_FINISHED);
  ASSERT_EQ(settled_state(plain_task), VEXLOR_ASSET_TASK_FINISHED);
  ASSERT_EQ(settled_state(default_task), VEXLOR_ASSET_TASK_FINISHED);
  const int32_t grouped = gfx().asset_task_take_handle(grouped_task);
  const int32_t plain = gfx().asset_task_take_handle(plain_task);
  const int32_t by_default = gfx().asset_task_take_handle(default_task);
  const AtlasSnapshot atlas = atlas_snapshot();
  EXPECT_EQ(atlas.resident(grouped).group_id, 0xABCDEFu);
  EXPECT_EQ(atlas.resident(plain).group_id, 0u) << "a policy that is not present is no policy";
  EXPECT_EQ(atlas.resident(by_default).group_id, 0u);
  // The grouped sprite is put on a page apart from the ungrouped ones.
  EXPECT_NE(atlas.resident(grouped).page_index, atlas.resident(plain).page_index);
  // The ungrouped and the default sprites share a page.
  EXPECT_EQ(atlas.resident(plain).page_index, atlas.resident(by_default).page_index);
  for (int32_t sprite : {grouped, plain, by_default}) gfx().gfx_release_sprite(sprite);
}

TEST_F(AssetTasks, AFullTableForgetsItsOldestSettledTaskToMakeRoom) {
  const std::string missing = (test_folder() / "absent.wav").string();
  WorkerHold hold;
  ASSERT_EQ(poll_while(hold.task(), {VEXLOR_ASSET_TASK_PENDING}), VEXLOR_ASSET_TASK_LOADING);
  std::vector<int32_t> tasks;
  // The hold plus these 4095 requests make 4096 tasks that have not settled.
  for (int i = 1; i < 4096; ++i) tasks.push_back(gfx().asset_request_audio(missing.c_str()));
  EXPECT_EQ(std::count(tasks.begin(), tasks.end(), 0), 0);
  // No task has settled, so none can be forgotten to make room.
  EXPECT_EQ(gfx().asset_request_audio(missing.c_str()), 0) << "4096 tasks waiting: no room";

  hold.release();
  // The worker takes the queue in order, so once the last one has failed every task before it has
  // settled.
  ASSERT_EQ(settled_state(tasks.back()), VEXLOR_ASSET_TASK_FAILED);
  // The table is full of settled tasks; this request forgets the oldest, the hold, which settled
  // first.
  const int32_t newest = gfx().asset_request_audio(write_sound("room.wav").c_str());
  ASSERT_GT(newest, 0);
  EXPECT_EQ(gfx().asset_task_poll(hold.task()), VEXLOR_ASSET_TASK_UNKNOWN) << "the oldest settled task was forgotten";
  EXPECT_EQ(gfx().asset_task_poll(tasks.front()), VEXLOR_ASSET_TASK_FAILED);
  ASSERT_EQ(settled_state(newest), VEXLOR_ASSET_TASK_FINISHED);
  gfx().audio_release(gfx().asset_task_take_handle(newest));
}

}  // namespace
