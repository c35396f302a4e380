// The game's audio calls: the installed audio host first, entry by entry,
// then the graphics runtime (the full fake runtime here), with the sample
// buffer checks of push_f32_interleaved.
#include "audio_bridge.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bridge_game_state.hpp"
#include "fake_runtime.hpp"

using namespace vexlor;

namespace {

// gtest owns the environment; keeping the returned pointer in a namespace-scope constant makes the
// registration run during static initialisation, before any test.
testing::Environment* const assets_table =
    testing::AddGlobalTestEnvironment(new AssetsTableEnvironment(fake_runtime_path("full")));

// What the installed audio host received.
std::vector<std::string> host_calls;

// SetUp clears host_calls before each test, so each test sees only its own host calls.
void host_call(std::string text) { host_calls.push_back(std::move(text)); }

// Default stream formatting prints 0.5 as 0.5 and 1.0 as 1, matching the expected lines, where
// std::to_string would print six decimals.
std::string text(float value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// A host with every entry; each records its call and returns a value of its own.
VexlorAudioHostApi full_host() {
  VexlorAudioHostApi host{};
  host.init = [](int32_t rate, int32_t channels, int32_t frames) {
    host_call("init " + std::to_string(rate) + " " + std::to_string(channels) + " " + std::to_string(frames));
    return 1;
  };
  host.shutdown = [] { host_call("shutdown"); };
  // The comma operator logs the call first, then returns the constant.
  host.is_available = [] { return host_call("is_available"), 1; };
  host.get_sample_rate = [] { return host_call("get_sample_rate"), 44100; };
  host.get_channels = [] { return host_call("get_channels"), 2; };
  host.get_queued_frames = [] { return host_call("get_queued_frames"), 128; };
  host.get_underruns = [] { return host_call("get_underruns"), 3; };
  // Reads 2 × frames samples because this host reports two channels.
  host.push_f32_interleaved = [](const float* samples, int32_t frames) {
    std::string line = "push " + std::to_string(frames);
    for (int32_t i = 0; i < 2 * frames; ++i) line.append(" ").append(text(samples[i]));
    host_call(line);
    return frames;
  };
  host.load_wav = [](const char* path) { return host_call(std::string("load_wav ") + path), 11; };
  host.release = [](int32_t sound) { host_call("release " + std::to_string(sound)); };
  host.play = [](int32_t sound, int32_t mode, float volume, float pan) {
    host_call("play " + std::to_string(sound) + " " + std::to_string(mode) + " " + text(volume) + " " + text(pan));
    return 12;
  };
  host.stop = [](int32_t voice) { host_call("stop " + std::to_string(voice)); };
  host.voice_is_playing = [](int32_t voice) { return host_call("voice_is_playing " + std::to_string(voice)), 1; };
  host.voice_set_paused = [](int32_t voice, int32_t paused) {
    host_call("voice_set_paused " + std::to_string(voice) + " " + std::to_string(paused));
  };
  host.voice_set_volume_pan = [](int32_t voice, float volume, float pan) {
    host_call("voice_set_volume_pan " + std::to_string(voice) + " " + text(volume) + " " + text(pan));
  };
  host.load_music = [](const char* path) { return host_call(std::string("load_music ") + path), 13; };
  host.load_effect = [](const char* path) { return host_call(std::string("load_effect ") + path), 14; };
  host.play_music = [](int32_t music, int32_t loop, float volume) {
    host_call("play_music " + std::to_string(music) + " " + std::to_string(loop) + " " + text(volume));
    return 15;
  };
  host.stop_music = [](int32_t music) { host_call("stop_music " + std::to_string(music)); };
  host.pause_music = [](int32_t music, int32_t paused) {
    host_call("pause_music " + std::to_string(music) + " " + std::to_string(paused));
  };
  host.set_music_volume = [](int32_t music, float volume) {
    host_call("set_music_volume " + std::to_string(music) + " " + text(volume));
  };
  host.play_effect = [](int32_t effect, float volume) {
    return host_call("play_effect " + std::to_string(effect) + " " + text(volume)), 16;
  };
  return host;
}

// Every export once, with the result the full host gives and the line the
// fake runtime logs for it.
struct AudioCall {
  std::function<int32_t()> call;
  // 0 marks a void export, whose result the runtime test does not compare.
  int32_t host_result;
  const char* runtime_entry;
  std::string runtime_line;
};

std::vector<AudioCall> every_audio_call() {
  // The same path handle goes to all three loaders, so their log lines share one path.
  const int32_t path = literal("sounds/cheese.wav");
  // Wraps a void export to fit std::function<int32_t()>, returning 0.
  auto done = [](auto call) {
    return [call] {
      call();
      return 0;
    };
  };
  // This order fixes the order of both expected logs: runtime lines in the first test, host lines
  // in the second.
  return {
      {[] { return vexlor_jit_audio_init(48000, 1, 512); }, 1, "vexlor_audio_init", "vexlor_audio_init(48000,1,512)"},
      {done(vexlor_jit_audio_shutdown), 0, "vexlor_audio_shutdown", "vexlor_audio_shutdown()"},
      {vexlor_jit_audio_is_available, 1, "vexlor_audio_is_available", "vexlor_audio_is_available()"},
      {vexlor_jit_audio_get_sample_rate, 44100, "vexlor_audio_get_sample_rate", "vexlor_audio_get_sample_rate()"},
      {vexlor_jit_audio_get_channels, 2, "vexlor_audio_get_channels", "vexlor_audio_get_channels()"},
      {vexlor_jit_audio_get_queued_frames, 128, "vexlor_audio_get_queued_frames", "vexlor_audio_get_queued_frames()"},
      {vexlor_jit_audio_get_underruns, 3, "vexlor_audio_get_underruns", "vexlor_audio_get_underruns()"},
      {[path] { return vexlor_jit_audio_load_wav(path); }, 11, "vexlor_audio_load_wav",
       "vexlor_audio_load_wav(\"sounds/cheese.wav\")"},
      {done([] { vexlor_jit_audio_release(11); }), 0, "vexlor_audio_release", "vexlor_audio_release(11)"},
      {[] { return vexlor_jit_audio_play(11, 0, 0.5f, -0.25f); }, 12, "vexlor_audio_play",
       "vexlor_audio_play(11,0,0.5,-0.25)"},
      {done([] { vexlor_jit_audio_stop(12); }), 0, "vexlor_audio_stop", "vexlor_audio_stop(12)"},
      {[] { return vexlor_jit_audio_voice_is_playing(12); }, 1, "vexlor_audio_voice_is_playing",
       "vexlor_audio_voice_is_playing(12)"},
      {done([] { vexlor_jit_audio_voice_set_paused(12, 1); }), 0, "vexlor_audio_voice_set_paused",
       "vexlor_audio_voice_set_paused(12,1)"},
      {done([] { vexlor_jit_audio_voice_set_volume_pan(12, 0.75f, 0.5f); }), 0, "vexlor_audio_voice_set_volume_pan",
       "vexlor_audio_voice_set_volume_pan(12,0.75,0.5)"},
      {[path] { return vexlor_jit_audio_load_music(path); }, 13, "vexlor_audio_load_music",
       "vexlor_audio_load_music(\"sounds/cheese.wav\")"},
      {[path] { return vexlor_jit_audio_load_effect(path); }, 14, "vexlor_audio_load_effect",
       "vexlor_audio_load_effect(\"sounds/cheese.wav\")"},
      {[] { return vexlor_jit_audio_play_music(13, 1, 0.25f); }, 15, "vexlor_audio_play_music",
       "vexlor_audio_play_music(13,1,0.25)"},
      {done([] { vexlor_jit_audio_stop_music(13); }), 0, "vexlor_audio_stop_music", "vexlor_audio_stop_music(13)"},
      {done([] { vexlor_jit_audio_pause_music(13, 1); }), 0, "vexlor_audio_pause_music",
       "vexlor_audio_pause_music(13,1)"},
      {done([] { vexlor_jit_audio_set_music_volume(13, 0.5f); }), 0, "vexlor_audio_set_music_volume",
       "vexlor_audio_set_music_volume(13,0.5)"},
      {[] { return vexlor_jit_audio_play_effect(14, 1.0f); }, 16, "vexlor_audio_play_effect",
       "vexlor_audio_play_effect(14,1)"},
  };
}

class AudioBridge : public testing::Test {
 protected:
  // Each test starts with a cleared runtime and host log, no installed host, and a fresh
  // registration of the game state.
  void SetUp() override {
    runtime.reset();
    host_calls.clear();
    install_audio_host_api(std::nullopt);
    state.register_all();
  }
  // The installed host is visible module-wide through current_audio_host_api, so removing it keeps
  // it from reaching later tests.
  void TearDown() override { install_audio_host_api(std::nullopt); }

  FakeRuntime runtime{fake_runtime_path("full")};
  GameState state;
};

TEST_F(AudioBridge, ForwardsEveryCallToTheGraphicsRuntimeWithoutAHost) {
  // Each runtime entry gets its own return value, 101 upward, so a call answered by the wrong
  // entry fails.
  int32_t value = 100;
  std::string expected;
  for (const auto& c : every_audio_call()) {
    runtime.set_i32(c.runtime_entry, ++value);
    const int32_t result = c.call();
    if (c.host_result != 0) {
      EXPECT_EQ(result, value) << c.runtime_entry;
    }
    expected += c.runtime_line + "\n";
  }
  // The runtime logs each forwarded call once, in call order.
  EXPECT_EQ(runtime.log(), expected);
}

TEST_F(AudioBridge, PrefersTheInstalledHostForEveryCall) {
  install_audio_host_api(full_host());
  for (const auto& c : every_audio_call()) EXPECT_EQ(c.call(), c.host_result) << c.runtime_entry;
  EXPECT_EQ(host_calls, (std::vector<std::string>{"init 48000 1 512",
                                                  "shutdown",
                                                  "is_available",
                                                  "get_sample_rate",
                                                  "get_channels",
                                                  "get_queued_frames",
                                                  "get_underruns",
                                                  "load_wav sounds/cheese.wav",
                                                  "release 11",
                                                  "play 11 0 0.5 -0.25",
                                                  "stop 12",
                                                  "voice_is_playing 12",
                                                  "voice_set_paused 12 1",
                                                  "voice_set_volume_pan 12 0.75 0.5",
                                                  "load_music sounds/cheese.wav",
                                                  "load_effect sounds/cheese.wav",
                                                  "play_music 13 1 0.25",
                                                  "stop_music 13",
                                                  "pause_music 13 1",
                                                  "set_music_volume 13 0.5",
                                                  "play_effect 14 1"}));
  // No call reached the runtime while the host handled it.
  EXPECT_EQ(runtime.log(), "");
}

TEST_F(AudioBridge, FallsBackEntryByEntryAndAfterTheHostIsRemoved) {
  VexlorAudioHostApi only_play{};
  // Only play is set, so each other entry must fall through to the runtime on its own.
  only_play.play = full_host().play;
  install_audio_host_api(only_play);
  runtime.set_i32("vexlor_audio_play_effect", 7);
  EXPECT_EQ(vexlor_jit_audio_play(3, 0, 1.0f, 0.0f), 12);
  EXPECT_EQ(vexlor_jit_audio_play_effect(4, 0.5f), 7);
  EXPECT_EQ(host_calls, std::vector<std::string>{"play 3 0 1 0"});

  install_audio_host_api(std::nullopt);
  EXPECT_EQ(current_audio_host_api(), std::nullopt);
  // With no host, play reaches the runtime, which has no value set for it since reset and returns
  // 0.
  EXPECT_EQ(vexlor_jit_audio_play(3, 0, 1.0f, 0.0f), 0);
  // Log order is call order: play_effect went to the runtime before the host was removed, play
  // after.
  EXPECT_EQ(runtime.log(), "vexlor_audio_play_effect(4,0.5)\nvexlor_audio_play(3,0,1,0)\n");
}

TEST_F(AudioBridge, LetsAHostCallBackIntoTheModule) {
  VexlorAudioHostApi host{};
  // The host is still installed while its own entry runs, so a callback sees it and returns 5.
  host.play = [](int32_t, int32_t, float, float) { return current_audio_host_api() ? 5 : -1; };
  install_audio_host_api(host);
  EXPECT_EQ(vexlor_jit_audio_play(1, 0, 1.0f, 0.0f), 5);
}

TEST_F(AudioBridge, GivesLoadersNoPathThatIsNotAText) {
  install_audio_host_api(full_host());
  // A text holding a NUL byte is refused, as is a key never registered, with or without a host;
  // neither the host nor the runtime sees a call.
  state.set_text(std::string("a\0b.wav", 7));
  EXPECT_EQ(vexlor_jit_audio_load_wav(GameState::text_handle), 0);
  EXPECT_EQ(vexlor_jit_audio_load_music(vexlor::key_of("never registered")), 0);
  install_audio_host_api(std::nullopt);
  EXPECT_EQ(vexlor_jit_audio_load_effect(GameState::text_handle), 0);
  EXPECT_TRUE(host_calls.empty());
  EXPECT_EQ(runtime.log(), "");
}

TEST_F(AudioBridge, PushesInterleavedSamplesOnlyWhenTheArrayHoldsThemAll) {
  // The runtime is asked for the channel count before the push; the array under samples_key holds
  // six samples, so 3 frames of 2 channels use them all.
  runtime.set_i32("vexlor_audio_get_channels", 2);
  runtime.set_i32("vexlor_audio_push_f32_interleaved", 3);
  EXPECT_EQ(vexlor_jit_audio_push_f32_interleaved(GameState::samples_key, 3), 3);
  EXPECT_EQ(runtime.log(),
            "vexlor_audio_get_channels()\n"
            "vexlor_audio_push_f32_interleaved(3,0.5,-0.5,0.25,-0.25,1,-1)\n");

  const struct {
    int32_t channels, key, frames;
  } refused[] = {
      {2, GameState::samples_key, 0},                  // no frames
      {2, GameState::samples_key, -1},                 // negative frames
      {0, GameState::samples_key, 3},                  // no channels
      {2, GameState::samples_key, 4},                  // 8 samples, the array holds 6
      {2, vexlor::key_of("test.no_samples"), 1},       // no such array
      {65536, GameState::samples_key, 65536},          // channels × frames beyond i32
      {INT32_MAX, GameState::samples_key, INT32_MAX},  // likewise
  };
  // reset clears the log and stub values each round, so only that round's calls are checked for a
  // push.
  for (const auto& r : refused) {
    runtime.reset();
    runtime.set_i32("vexlor_audio_get_channels", r.channels);
    runtime.set_i32("vexlor_audio_push_f32_interleaved", 3);
    EXPECT_EQ(vexlor_jit_audio_push_f32_interleaved(r.key, r.frames), 0) << r.channels << " x " << r.frames;
    EXPECT_EQ(runtime.log().find("push"), std::string::npos);
  }
  EXPECT_FALSE(vexlor::registered_storage(vexlor::JitStorageKind::F32, vexlor::key_of("test.no_samples"), 0))
      << "no storage is made for a missing array";
}

TEST_F(AudioBridge, PushesThroughTheHostOnlyWithItsChannelCount) {
  install_audio_host_api(full_host());
  // The host's own count of 2 channels with 2 frames pushes 4 samples, the first four of the
  // array.
  EXPECT_EQ(vexlor_jit_audio_push_f32_interleaved(GameState::samples_key, 2), 2);
  EXPECT_EQ(host_calls, (std::vector<std::string>{"get_channels", "push 2 0.5 -0.5 0.25 -0.25"}));

  VexlorAudioHostApi without_channels = full_host();
  // Without the host's get_channels the push is refused outright, even though the runtime could
  // report 2 channels; neither side is called.
  without_channels.get_channels = nullptr;
  install_audio_host_api(without_channels);
  host_calls.clear();
  runtime.set_i32("vexlor_audio_get_channels", 2);
  EXPECT_EQ(vexlor_jit_audio_push_f32_interleaved(GameState::samples_key, 2), 0);
  EXPECT_TRUE(host_calls.empty());
  EXPECT_EQ(runtime.log(), "");
}

}  // namespace
