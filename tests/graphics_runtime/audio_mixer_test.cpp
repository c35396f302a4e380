/*
 * Tests the audio mixer through its C++ entries (open_stream, mix, mixer_play_sound and the rest)
 * and through the exported vexlor_ C entries. Each test writes WAV files into a fresh temporary
 * directory and loads them. It then plays them and renders frames, either by calling mix directly
 * or by pulling or advancing the recording path, and checks channel levels, durations and
 * counters. SetUp selects SDL's dummy driver. TearDown turns recording off, reconnects and
 * unpauses the simulated device, shuts audio down, releases every sound in loaded_, closes the
 * stream and deletes the directory, so each test starts from the same state. Parameterised suites
 * repeat one scenario over pans, PCM encodings and sample-rate pairs.
 */
#include "audio_mixer.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "asset_root.hpp"
#include "exports.hpp"
#include "audio_recording.hpp"
#include "wav_encodings.hpp"

using namespace graphics_audio;

namespace {

// `frames` frames with each channel held at its value.
std::vector<double> constant(int64_t frames, std::vector<double> channel_values) {
  // Appends all channel values once per frame, giving interleaved samples: 3 frames of {0.5,
  // -0.25} become 0.5, -0.25, 0.5, -0.25, 0.5, -0.25.
  std::vector<double> samples;
  for (int64_t i = 0; i < frames; ++i) samples.insert(samples.end(), channel_values.begin(), channel_values.end());
  return samples;
}

// Mono only; cycles_per_frame is the frequency divided by the sample rate, so 440.0 / 48000 gives
// a 440 Hz tone at 48 kHz.
std::vector<double> sine(int64_t frames, double cycles_per_frame, double amplitude) {
  std::vector<double> samples(static_cast<size_t>(frames));
  for (int64_t i = 0; i < frames; ++i)
    samples[size_t(i)] = amplitude * std::sin(2 * M_PI * cycles_per_frame * double(i));
  return samples;
}

// ---- Reading rendered output ----

struct Span {
  float low;
  float high;
};

// Lowest and highest sample of one channel over frames [from, to).
Span channel_span(const std::vector<float>& out, int channels, int channel, int64_t from, int64_t to) {
  // Starts at +inf and -inf so the first sample sets both bounds; an empty range leaves them
  // infinite, which makes expect_level fail rather than pass vacuously.
  Span span{INFINITY, -INFINITY};
  for (int64_t i = from; i < to; ++i) {
    // Output is interleaved, so the sample of `channel` in frame i sits at i * channels + channel.
    span.low = std::min(span.low, out[size_t(i * channels + channel)]);
    span.high = std::max(span.high, out[size_t(i * channels + channel)]);
  }
  return span;
}

// Every sample of the channel over [from, to) lies within `tolerance` of `level`.
void expect_level(const std::vector<float>& out, int channels, int channel, int64_t from, int64_t to, float level,
                  float tolerance) {
  // Checking only the lowest and highest sample is enough: if both lie within tolerance of the
  // level, every sample between them does too.
  const Span span = channel_span(out, channels, channel, from, to);
  EXPECT_NEAR(span.low, level, tolerance) << "channel " << channel;
  EXPECT_NEAR(span.high, level, tolerance) << "channel " << channel;
}

// The resampler's filter keeps a DC level within about 0.25 %; its first and last frames ramp.
constexpr float resampled_tolerance = 0.005f;
// Frames skipped at each end of a resampled range before its level is checked, because the
// filter's first and last frames ramp.
constexpr int64_t resampler_edge = 64;

class AudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before any audio init in the test, with overwrite on, so no real output device is
    // needed.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // mkdtemp rewrites the XXXXXX in place, which is why the template is a writable array and not
    // a string literal.
    char pattern[] = "/tmp/audio_mixer_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }

  void TearDown() override {
    // Restores recording and device state that tests change, and shuts audio down before sounds
    // are released and the stream is closed.
    vexlor_set_recording_audio_config(0);
    vexlor_recording_audio_set_device_state_v1(1, 0);
    vexlor_audio_shutdown();
    // Only handles that went through load(), or were pushed by hand, are released here.
    for (int32_t sound : loaded_) mixer_release_sound(sound);
    close_stream();
    std::filesystem::remove_all(dir_);
  }

  std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir_ + "/" + name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is returned and the file is read.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }

  std::string write_wav(const std::string& name, Encoding encoding, int channels, int rate,
                        const std::vector<double>& samples) {
    return write_file(name, wav_bytes(encoding, channels, rate, samples));
  }

  int32_t load(const std::string& path, SoundKind kind = SoundKind::clip) {
    const int32_t sound = load_sound_from_file(path.c_str(), kind);
    // A zero handle means the load failed and there is nothing to release.
    if (sound > 0) loaded_.push_back(sound);
    return sound;
  }

  // A mono PCM16 sound of `frames` frames at `value`.
  int32_t load_constant(double value, int64_t frames, int rate = 48000, SoundKind kind = SoundKind::clip) {
    // The counter gives each constant sound its own file, so several in one test do not overwrite
    // each other.
    const std::string name = "constant" + std::to_string(file_counter_++) + ".wav";
    return load(write_wav(name, Encoding::s16, 1, rate, constant(frames, {value})), kind);
  }

  // ASSERT_TRUE in a void helper only returns from the helper; the calling test keeps running
  // after a failed open.
  static void open(int rate, int channels) { ASSERT_TRUE(open_stream(StreamFormat{rate, channels}, 512)); }

  // Mixes `frames` frames and returns them.
  static std::vector<float> render(int64_t frames) {
    // Sized for two channels, the most any stream here uses, and shrunk to the stream's real
    // channel count at the end; each chunk is written at offset done * channels.
    std::vector<float> out(size_t(frames) * 2);
    for (int64_t done = 0; done < frames;) {
      // Mixes in chunks of at most 4096 frames: 4800 frames take one chunk of 4096 and one of 704.
      const int32_t count = int32_t(std::min<int64_t>(4096, frames - done));
      // mix returns the number of channels it wrote, which must match the open stream.
      const int32_t channels = mix(out.data() + done * stream_format().channels, count);
      done += count;
      EXPECT_EQ(channels, stream_format().channels);
    }
    out.resize(size_t(frames) * size_t(stream_format().channels));
    return out;
  }

  std::string dir_;
  std::vector<int32_t> loaded_;
  int file_counter_ = 0;
};

// ---- Offline rendering through the exported entries ----

struct PanCase {
  // Pan to play at, and the expected left and right levels for a 0.5 DC sound at volume 0.5.
  float pan;
  float left;
  float right;
};

class OfflineRender : public AudioTest, public ::testing::WithParamInterface<PanCase> {};

// The expected levels show the nearer channel at full 0.25 and the farther one scaled linearly:
// pan -0.5 gives right 0.25 × 0.5 = 0.125, and centre gives 0.25 on both sides.
TEST_P(OfflineRender, Pcm16At44100PlaysAtHalfVolumeOnTheExpectedChannels) {
  const PanCase& c = GetParam();
  ASSERT_EQ(vexlor_audio_init(48000, 2, 512), 1);
  // With recording on, the test pulls the mix itself instead of a device consuming it.
  ASSERT_EQ(vexlor_set_recording_audio_config(1), 1);
  const std::string path = write_wav("dc.wav", Encoding::s16, 1, 44100, constant(4410, {0.5}));
  const int32_t sound = vexlor_audio_load_wav(path.c_str());
  ASSERT_GT(sound, 0);
  loaded_.push_back(sound);
  ASSERT_GT(vexlor_audio_play(sound, 0, 0.5f, c.pan), 0);

  std::vector<float> out(5000 * 2);
  // The pull returns the number of frames it wrote.
  ASSERT_EQ(vexlor_recording_audio_pull_f32_interleaved(out.data(), 5000), 5000);
  // 4410 frames at 44.1 kHz last 4800 frames at 48 kHz; then silence.
  expect_level(out, 2, 0, resampler_edge, 4800 - resampler_edge, c.left, c.left * resampled_tolerance);
  expect_level(out, 2, 1, resampler_edge, 4800 - resampler_edge, c.right, c.right * resampled_tolerance);
  // A channel panned fully away must be exactly zero over all 5000 frames, ramps included.
  if (c.right == 0) expect_level(out, 2, 1, 0, 5000, 0, 0);
  if (c.left == 0) expect_level(out, 2, 0, 0, 5000, 0, 0);
  // Starting at 4801 allows the resampler's one frame of tail after the 4800 frames of sound.
  expect_level(out, 2, 0, 4801, 5000, 0, 0);
}

// The -7 case checks that a pan beyond -1 behaves like -1 and is not refused.
INSTANTIATE_TEST_SUITE_P(Pans, OfflineRender,
                         ::testing::Values(PanCase{-1.0f, 0.25f, 0.0f}, PanCase{1.0f, 0.0f, 0.25f},
                                           PanCase{0.0f, 0.25f, 0.25f}, PanCase{-0.5f, 0.25f, 0.125f},
                                           PanCase{-7.0f, 0.25f, 0.0f}));

// ---- Decoding and conversion ----

class Decoding : public AudioTest, public ::testing::WithParamInterface<Encoding> {};

// A 0.5 DC mono file at 44.1 kHz in each encoding must play at 0.5 on both channels of a 48 kHz
// stereo stream at volume 1 and centre pan.
TEST_P(Decoding, EveryPcmEncodingLoadsAtItsLevel) {
  open(48000, 2);
  const int32_t sound = load(write_wav("level.wav", GetParam(), 1, 44100, constant(4410, {0.5})));
  ASSERT_GT(sound, 0);
  ASSERT_GT(mixer_play_sound(sound, 0, 1.0f, 0.0f), 0);
  const std::vector<float> out = render(4800);
  expect_level(out, 2, 0, resampler_edge, 4800 - resampler_edge, 0.5f, 0.5f * resampled_tolerance);
  expect_level(out, 2, 1, resampler_edge, 4800 - resampler_edge, 0.5f, 0.5f * resampled_tolerance);
}

INSTANTIATE_TEST_SUITE_P(Encodings, Decoding,
                         ::testing::Values(Encoding::u8, Encoding::s16, Encoding::s24, Encoding::s32, Encoding::f32));

struct DurationCase {
  // Source rate, channels and length, and the stream format it is converted to.
  int source_rate;
  int source_channels;
  int64_t source_frames;
  int stream_rate;
  int stream_channels;
};

class Resampling : public AudioTest, public ::testing::WithParamInterface<DurationCase> {};

// expected is the rounded length at the stream rate: 1000 frames at 22050 Hz into 48000 Hz give
// 1000 × 48000 / 22050 = 2176.87, so 2177.
TEST_P(Resampling, PreservesDuration) {
  const DurationCase& c = GetParam();
  open(c.stream_rate, c.stream_channels);
  std::vector<double> values(size_t(c.source_channels), 0.25);
  const int32_t sound =
      load(write_wav("d.wav", Encoding::s16, c.source_channels, c.source_rate, constant(c.source_frames, values)));
  ASSERT_GT(sound, 0);
  const int64_t expected = std::llround(double(c.source_frames) * double(c.stream_rate) / double(c.source_rate));
  // Lasts expected ± 1 frames: still playing after expected − 2, done after expected + 1.
  const int32_t voice = mixer_play_sound(sound, 0, 1.0f, 0.0f);
  // Renders expected − 2 frames, then 3 more, reaching expected + 1 in all.
  render(expected - 2);
  EXPECT_TRUE(voice_is_playing(voice));
  render(3);
  EXPECT_FALSE(voice_is_playing(voice));
}

// Covers up- and downsampling, a mono stream fed stereo, a length of 100003 that spans many render
// chunks, and a same-rate case.
INSTANTIATE_TEST_SUITE_P(
    Rates, Resampling,
    ::testing::Values(DurationCase{44100, 1, 44100, 48000, 2}, DurationCase{44100, 1, 4410, 48000, 1},
                      DurationCase{44100, 2, 100003, 48000, 2}, DurationCase{22050, 1, 1000, 48000, 2},
                      DurationCase{96000, 2, 9601, 48000, 1}, DurationCase{8000, 1, 800, 48000, 2},
                      DurationCase{48000, 1, 777, 44100, 2}, DurationCase{48000, 2, 5000, 48000, 2}));

// At the same rate there is no resampling, so the stereo levels must come through exactly, with
// zero tolerance.
TEST_F(AudioTest, StereoSourceKeepsItsChannelsOnAStereoStreamAndIsAveragedOnAMonoOne) {
  const std::string path = write_wav("stereo.wav", Encoding::s16, 2, 48000, constant(1000, {0.5, -0.25}));
  open(48000, 2);
  const int32_t sound = load(path);
  ASSERT_GT(mixer_play_sound(sound, 0, 1.0f, 0.0f), 0);
  std::vector<float> out = render(1000);
  expect_level(out, 2, 0, 0, 1000, 0.5f, 0);
  expect_level(out, 2, 1, 0, 1000, -0.25f, 0);

  // Reopening as mono reconverts the loaded sound; the same handle then plays the two channels
  // averaged: (0.5 + -0.25) / 2 = 0.125.
  open(48000, 1);
  ASSERT_GT(mixer_play_sound(sound, 0, 1.0f, 1.0f), 0);  // pan means nothing on a mono stream
  out = render(1000);
  expect_level(out, 1, 0, 0, 1000, 0.125f, 0);
}

TEST_F(AudioTest, ReopeningInAnotherFormatConvertsLoadedSoundsAgain) {
  open(48000, 2);
  // 4410 frames at 44.1 kHz, loaded while the stream is 48 kHz stereo.
  const int32_t sound = load_constant(0.5, 4410, 44100);
  // At 22050 Hz the sound lasts 2205 frames, so it is still playing after 2204 and finished after
  // 2 more.
  open(22050, 1);
  const int32_t voice = mixer_play_sound(sound, 0, 1.0f, 0.0f);
  const std::vector<float> out = render(2204);
  expect_level(out, 1, 0, resampler_edge, 2204 - resampler_edge, 0.5f, 0.5f * resampled_tolerance);
  EXPECT_TRUE(voice_is_playing(voice));
  render(2);
  EXPECT_FALSE(voice_is_playing(voice));
}

// The root the sprites and fonts are read from, shared by the sounds.
TEST_F(AudioTest, RelativePathsAreTakenUnderTheAssetRoot) {
  std::filesystem::create_directories(dir_ + "/assets");
  write_wav("assets/tick.wav", Encoding::s16, 1, 48000, constant(100, {0.5}));
  // Before any root is set, the relative path is not found.
  EXPECT_EQ(load("assets/tick.wav"), 0) << "not under the default root";
  // Relative paths then resolve under the given root, with or without a trailing slash.
  ASSERT_TRUE(vexlor_graphics::set_asset_root(dir_));
  // Loaded through graphics_audio_load_sound directly and released at once, since it never enters
  // loaded_.
  const int32_t relative = graphics_audio_load_sound("assets/tick.wav");
  EXPECT_GT(relative, 0);
  mixer_release_sound(relative);
  ASSERT_TRUE(vexlor_graphics::set_asset_root(dir_ + "/"));
  EXPECT_GT(load("assets/tick.wav"), 0);
  // A root that does not contain the file makes the same relative load fail again.
  ASSERT_TRUE(vexlor_graphics::set_asset_root(std::filesystem::temp_directory_path().string()));
  EXPECT_EQ(load("assets/tick.wav"), 0);
  EXPECT_GT(load(dir_ + "/assets/tick.wav"), 0) << "absolute paths ignore the root";
}

// ---- Voices ----

TEST_F(AudioTest, VoicesSumAndTheMixIsClamped) {
  open(48000, 2);
  const int32_t quarter = load_constant(0.25, 1000);
  const int32_t eighth = load_constant(0.125, 1000);
  // The quarter is panned fully left and the eighth is centred: left 0.25 + 0.125 = 0.375, right
  // 0.125, exact at the same rate.
  ASSERT_GT(mixer_play_sound(quarter, 0, 1.0f, -1.0f), 0);
  ASSERT_GT(mixer_play_sound(eighth, 0, 1.0f, 0.0f), 0);
  std::vector<float> out = render(1000);
  expect_level(out, 2, 0, 0, 1000, 0.375f, 0);
  expect_level(out, 2, 1, 0, 1000, 0.125f, 0);

  // The first two voices have ended after their 1000 frames; two voices at 0.75 sum to 1.5, which
  // must be clamped to 1.0.
  const int32_t loud = load_constant(0.75, 1000);
  ASSERT_GT(mixer_play_sound(loud, 0, 1.0f, 0.0f), 0);
  ASSERT_GT(mixer_play_sound(loud, 0, 1.0f, 0.0f), 0);
  out = render(1000);
  expect_level(out, 2, 0, 0, 1000, 1.0f, 0);
}

// A float file may hold samples that are not numbers, or far beyond full
// scale: the mix stays finite and within -1..1 whatever it plays.
TEST_F(AudioTest, SamplesThatAreNotNumbersOrHugeMixAsSilenceOrFullScale) {
  open(48000, 2);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  std::vector<double> samples;
  // Cycles NaN, +inf, -inf and 1e30 over 1000 samples; the f32 encoding keeps them as they are.
  for (int i = 0; i < 1000; ++i) samples.push_back(std::array<double, 4>{nan, infinity, -infinity, 1.0e30}[i % 4]);
  const int32_t hostile = load(write_wav("hostile.wav", Encoding::f32, 1, 48000, samples));
  ASSERT_GT(hostile, 0);
  // Runs at master volume 1 and then 0, since zero times infinity is NaN and must still come out
  // finite.
  for (const float master_volume : {1.0f, 0.0f}) {
    ASSERT_TRUE(set_master_volume(master_volume));
    ASSERT_GT(mixer_play_sound(hostile, 0, 1.0f, 0.0f), 0);
    ASSERT_GT(mixer_play_sound(hostile, 0, 1.0f, 0.5f), 0);
    for (float sample : render(1000))
      EXPECT_TRUE(std::isfinite(sample) && sample >= -1.0f && sample <= 1.0f) << sample << " at " << master_volume;
  }
  // Master volume is not reset in TearDown, so it is put back here.
  ASSERT_TRUE(set_master_volume(1.0f));
}

TEST_F(AudioTest, StopPauseAndVolumeTakeEffectAtTheNextBlock) {
  open(48000, 2);
  // 2048 frames, four 512-frame blocks.
  const int32_t sound = load_constant(0.5, 2048);
  const int32_t voice = mixer_play_sound(sound, 0, 1.0f, 0.0f);
  expect_level(render(512), 2, 0, 0, 512, 0.5f, 0);

  // Volume 0.5 at pan 1: left 0, right 0.5 × 0.5 = 0.25.
  set_voice_volume_pan(voice, 0.5f, 1.0f);
  std::vector<float> out = render(512);
  expect_level(out, 2, 0, 0, 512, 0.0f, 0);
  expect_level(out, 2, 1, 0, 512, 0.25f, 0);

  // A paused voice outputs silence but still counts as playing and keeps its position.
  set_voice_paused(voice, true);
  expect_level(render(512), 2, 1, 0, 512, 0.0f, 0);
  EXPECT_TRUE(voice_is_playing(voice));
  set_voice_paused(voice, false);
  expect_level(render(512), 2, 1, 0, 512, 0.25f, 0);  // resumes where it paused: 512 frames remain

  set_voice_volume_pan(voice, NAN, 0.0f);  // refused: the voice keeps its volume and pan
  expect_level(render(256), 2, 1, 0, 256, 0.25f, 0);
  // 256 frames were still left here, so the silence that follows comes from stop, not from the
  // sound ending.
  stop_voice(voice);
  EXPECT_FALSE(voice_is_playing(voice));
  expect_level(render(256), 2, 1, 0, 256, 0.0f, 0);
}

TEST_F(AudioTest, ModeZeroPlaysOnceModeOneLoops) {
  open(48000, 1);
  const int32_t sound = load_constant(0.5, 300);
  // Mode 0 plays once at volume 1; mode 1 loops at volume 0.5.
  const int32_t once = mixer_play_sound(sound, 0, 1.0f, 0.0f);
  const int32_t looping = mixer_play_sound(sound, 1, 0.5f, 0.0f);
  ASSERT_GT(once, 0);
  ASSERT_GT(looping, 0);
  EXPECT_NE(once, looping);
  const std::vector<float> out = render(1000);
  // Both sound for the first 300 frames: 0.5 + 0.25 = 0.75; then only the loop's 0.25 remains,
  // across more than two further repeats with no gap.
  expect_level(out, 1, 0, 0, 300, 0.75f, 0);
  expect_level(out, 1, 0, 300, 1000, 0.25f, 0);
  EXPECT_FALSE(voice_is_playing(once));
  EXPECT_TRUE(voice_is_playing(looping));
  // Modes other than 0 and 1 are refused with 0.
  EXPECT_EQ(mixer_play_sound(sound, 2, 1.0f, 0.0f), 0);
  EXPECT_EQ(mixer_play_sound(sound, -1, 1.0f, 0.0f), 0);
}

TEST_F(AudioTest, ReleasingAPlayingSoundStopsItsVoicesFirst) {
  open(48000, 2);
  // Both sounds loop, so only the release can end the first voice.
  const int32_t sound = load_constant(0.5, 10000);
  const int32_t other = load_constant(0.25, 10000);
  const int32_t voice = mixer_play_sound(sound, 1, 1.0f, 0.0f);
  const int32_t kept = mixer_play_sound(other, 1, 1.0f, 0.0f);
  render(100);
  // Releasing the sound ends its voice and leaves the other sound's voice playing at its 0.25.
  mixer_release_sound(sound);
  EXPECT_FALSE(voice_is_playing(voice));
  EXPECT_TRUE(voice_is_playing(kept));
  expect_level(render(100), 2, 0, 0, 100, 0.25f, 0);
  // A released handle is refused.
  EXPECT_EQ(mixer_play_sound(sound, 0, 1.0f, 0.0f), 0);
}

TEST_F(AudioTest, MusicLoopsPausesChangesVolumeAndStops) {
  open(48000, 2);
  // A 1000-frame music sound looped at volume 0.5 gives 0.25 across 2500 frames, wrapping twice.
  const int32_t music = load_constant(0.5, 1000, 48000, SoundKind::music);
  ASSERT_GT(music, 0);
  ASSERT_EQ(play_music(music, true, 0.5f), 1);
  expect_level(render(2500), 2, 0, 0, 2500, 0.25f, 0);
  // Music volume and pause take the sound handle, not a voice handle.
  set_music_volume(music, 1.0f);
  expect_level(render(500), 2, 1, 0, 500, 0.5f, 0);
  set_music_paused(music, true);
  expect_level(render(500), 2, 1, 0, 500, 0.0f, 0);
  set_music_paused(music, false);
  expect_level(render(500), 2, 1, 0, 500, 0.5f, 0);

  // Playing the same music again without looping restarts it from frame 0: 1000 frames at 0.5,
  // then silence and no voice left.
  ASSERT_EQ(play_music(music, false, 1.0f), 1);  // restarts: still one playback
  EXPECT_EQ(playing_voice_count(), 1);
  std::vector<float> out = render(1500);
  expect_level(out, 2, 0, 0, 1000, 0.5f, 0);
  expect_level(out, 2, 0, 1000, 1500, 0.0f, 0);
  EXPECT_EQ(playing_voice_count(), 0);

  ASSERT_EQ(play_music(music, true, 1.0f), 1);
  // stop_music takes effect before any frame is rendered.
  stop_music(music);
  EXPECT_EQ(playing_voice_count(), 0);
  expect_level(render(100), 2, 0, 0, 100, 0.0f, 0);
}

TEST_F(AudioTest, EffectsPlayOnceCentredAndCanBeStopped) {
  open(48000, 2);
  const int32_t effect = load_constant(0.5, 600, 48000, SoundKind::effect);
  // play_effect takes no pan; the effect plays centred at 0.5 × 0.5 = 0.25 on both channels for
  // its 600 frames.
  const int32_t voice = play_effect(effect, 0.5f);
  ASSERT_GT(voice, 0);
  std::vector<float> out = render(1000);
  expect_level(out, 2, 0, 0, 600, 0.25f, 0);
  expect_level(out, 2, 1, 0, 600, 0.25f, 0);
  expect_level(out, 2, 0, 600, 1000, 0.0f, 0);
  EXPECT_FALSE(voice_is_playing(voice));

  const int32_t second = play_effect(effect, 1.0f);
  // Stopped before any render, so nothing of it is heard.
  stop_voice(second);
  expect_level(render(100), 2, 0, 0, 100, 0.0f, 0);
}

// Each kind plays only through its own call: clips through mixer_play_sound, effects through
// play_effect, music through play_music; every mismatch returns 0.
TEST_F(AudioTest, EachPlayOperationTakesItsOwnKindOfSound) {
  open(48000, 2);
  const int32_t clip = load_constant(0.5, 100);
  const int32_t effect = load_constant(0.5, 100, 48000, SoundKind::effect);
  const int32_t music = load_constant(0.5, 100, 48000, SoundKind::music);
  EXPECT_EQ(mixer_play_sound(effect, 0, 1.0f, 0.0f), 0);
  EXPECT_EQ(mixer_play_sound(music, 0, 1.0f, 0.0f), 0);
  EXPECT_EQ(play_effect(clip, 1.0f), 0);
  EXPECT_EQ(play_music(clip, false, 1.0f), 0);
  EXPECT_EQ(play_music(effect, false, 1.0f), 0);
}

TEST_F(AudioTest, VoicesBeyondTheLimitAreRefused) {
  open(48000, 1);
  const int32_t sound = load_constant(0.001, 100);
  // Each voice lasts 100 frames, so one 100-frame render ends them all and a new play succeeds
  // again.
  for (int32_t i = 0; i < max_voices; ++i) ASSERT_GT(mixer_play_sound(sound, 0, 1.0f, 0.0f), 0);
  EXPECT_EQ(mixer_play_sound(sound, 0, 1.0f, 0.0f), 0);
  render(100);
  EXPECT_EQ(playing_voice_count(), 0);
  EXPECT_GT(mixer_play_sound(sound, 0, 1.0f, 0.0f), 0);
}

// ---- Pushed samples ----

TEST_F(AudioTest, PushedFramesAreQueuedMixedAndUnderrunsCounted) {
  open(48000, 2);  // the queue holds one second
  std::vector<float> frames = std::vector<float>(1000 * 2);
  // Left samples are 0.1 and right ones -0.1.
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = i % 2 == 0 ? 0.1f : -0.1f;
  ASSERT_EQ(push_frames(frames.data(), 1000), 1000);
  EXPECT_EQ(queued_frames(), 1000);

  // The block takes 512 of the 1000 queued frames, leaving 488.
  std::vector<float> out = render(512);
  expect_level(out, 2, 0, 0, 512, 0.1f, 0);
  expect_level(out, 2, 1, 0, 512, -0.1f, 0);
  EXPECT_EQ(queued_frames(), 488);
  EXPECT_EQ(underrun_count(), 0);

  out = render(512);  // wants 512, 488 queued
  expect_level(out, 2, 0, 0, 488, 0.1f, 0);
  expect_level(out, 2, 0, 488, 512, 0.0f, 0);
  EXPECT_EQ(queued_frames(), 0);
  // The queue ran dry partway through the block, which counts one underrun.
  EXPECT_EQ(underrun_count(), 1);
  render(512);  // no push since: the producer has stopped, not underrun again
  EXPECT_EQ(underrun_count(), 1);

  // A new push re-arms the count: its 100 frames run out within the next 512-frame block, making a
  // second underrun.
  ASSERT_EQ(push_frames(frames.data(), 100), 100);
  render(512);
  EXPECT_EQ(underrun_count(), 2);

  std::vector<float> long_push(50000 * 2, 0.0f);
  // The queue takes 48000 of the 50000 frames and drops the rest; once full it takes none.
  EXPECT_EQ(push_frames(long_push.data(), 50000), 48000);
  EXPECT_EQ(queued_frames(), 48000);
  EXPECT_EQ(push_frames(long_push.data(), 1), 0);
  render(4096);
  EXPECT_EQ(queued_frames(), 48000 - 4096);
  EXPECT_EQ(push_frames(long_push.data(), 10000), 4096);  // wraps around the ring
}

TEST_F(AudioTest, PushedFramesWrapAroundTheRingInOrder) {
  // Pushing and rendering 47000 frames moves the ring's position to 47000, so the next 2000 frames
  // cross its end at 48000.
  open(48000, 1);
  std::vector<float> first(47000, 0.0f);
  ASSERT_EQ(push_frames(first.data(), 47000), 47000);
  render(47000);
  std::vector<float> ramp(2000);
  // Each i / 4096 is exact in float and stays below 0.5, so the mix can return exactly these
  // values without clamping.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i) / 4096.0f;
  ASSERT_EQ(push_frames(ramp.data(), 2000), 2000);  // 1000 frames before the ring's end, 1000 after
  const std::vector<float> out = render(2000);
  // Exact equality shows the pushed frames come out in order across the wrap.
  EXPECT_EQ(out, ramp);
}

// ---- Bad input ----

struct CorruptCase {
  // Case name, used for the file name and in failure messages, and the file's bytes.
  const char* name;
  std::vector<uint8_t> bytes;
};

// A valid 100-frame mono PCM16 file at 44.1 kHz that every corrupt case is cut from or patched.
std::vector<uint8_t> valid_wav() { return wav_bytes(Encoding::s16, 1, 44100, constant(100, {0.5})); }

std::vector<uint8_t> with_u16_at(std::vector<uint8_t> bytes, size_t offset, uint16_t value) {
  // Little-endian, low byte first, as WAV header fields are.
  bytes[offset] = uint8_t(value);
  bytes[offset + 1] = uint8_t(value >> 8);
  return bytes;
}

// The first `length` bytes of a valid file.
std::vector<uint8_t> valid_prefix(size_t length) {
  const std::vector<uint8_t> valid = valid_wav();
  return std::vector<uint8_t>(valid.begin(), valid.begin() + std::ptrdiff_t(length));
}

std::vector<CorruptCase> corrupt_cases() {
  // Dropping the last 50 bytes leaves a data chunk whose size claims more bytes than the file
  // holds.
  const std::vector<uint8_t> cut = valid_prefix(valid_wav().size() - 50);
  // 12 bytes hold only the RIFF header; 36 bytes end after the fmt chunk, before any data chunk.
  const std::vector<uint8_t> header_only = valid_prefix(12);
  const std::vector<uint8_t> no_data = valid_prefix(36);
  std::vector<uint8_t> garbage(4096);
  // A fixed arithmetic fill, so every run tests the same bytes.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 7919 >> 3);
  std::vector<uint8_t> huge_chunk = valid_wav();
  huge_chunk[16] = huge_chunk[17] = huge_chunk[18] = huge_chunk[19] = 0xFF;  // "fmt " claims 4 GiB
  return {
      {"empty", {}},
      {"garbage", garbage},
      {"riff_header_only", header_only},
      {"no_data_chunk", no_data},
      {"cut_off_data", cut},
      {"zero_channels", with_u16_at(valid_wav(), 22, 0)},
      {"mp3_encoding", with_u16_at(valid_wav(), 20, 0x55)},
      {"zero_bits", with_u16_at(valid_wav(), 34, 0)},
      {"empty_data", wav_bytes(Encoding::s16, 1, 44100, {})},
      {"huge_fmt_chunk", huge_chunk},
  };
}

// The valid file must load, so a refusal below is caused by the corruption; each corrupt file is
// refused by all three loaders.
TEST_F(AudioTest, MissingOrCorruptFilesLoadAsZero) {
  open(48000, 2);
  EXPECT_GT(load(write_file("valid.wav", valid_wav())), 0);
  for (const CorruptCase& c : corrupt_cases()) {
    const std::string path = write_file(std::string(c.name) + ".wav", c.bytes);
    EXPECT_EQ(vexlor_audio_load_wav(path.c_str()), 0) << c.name;
    EXPECT_EQ(vexlor_audio_load_music(path.c_str()), 0) << c.name;
    EXPECT_EQ(vexlor_audio_load_effect(path.c_str()), 0) << c.name;
  }
  // A missing file, a directory, an empty path and a null path are also refused with 0.
  EXPECT_EQ(vexlor_audio_load_wav((dir_ + "/missing.wav").c_str()), 0);
  EXPECT_EQ(vexlor_audio_load_wav(dir_.c_str()), 0);
  EXPECT_EQ(vexlor_audio_load_wav(""), 0);
  EXPECT_EQ(vexlor_audio_load_wav(nullptr), 0);
  EXPECT_EQ(graphics_audio_load_sound(nullptr), 0);
}

// A file whose decoding or conversion would take more memory than a sound
// may is refused before the memory is taken, and standard error says why.
TEST_F(AudioTest, SoundsTooBigToHoldAreRefusedWithTheReason) {
  open(48000, 2);
  // One hertz: each of its samples becomes 48000 frames of the stream.
  const std::string slow = write_wav("one_hertz.wav", Encoding::s16, 1, 1, std::vector<double>(2000000, 0.1));
  const std::string big = dir_ + "/big.wav";
  std::filesystem::copy_file(write_file("small.wav", valid_wav()), big);
  // Extends the file to one byte over 128 MiB; resize_file fills the new space with zeros.
  std::filesystem::resize_file(big, (uintmax_t{128} << 20) + 1);
  const std::pair<std::string, std::string> cases[] = {
      {slow, "cannot convert sound " + slow + " to 48000 Hz: converting it from 1 Hz would take more than 512 MiB"},
      {big, "cannot load sound " + big + ": the file is larger than 128 MiB"},
  };
  for (const auto& [path, message] : cases) {
    // Standard error is captured around each load, and the message only has to appear somewhere in
    // it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(vexlor_audio_load_wav(path.c_str()), 0) << path;
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(message), std::string::npos) << said;
  }
}

TEST_F(AudioTest, UnknownHandlesAndBadArgumentsAreRefusedOrIgnored) {
  ASSERT_EQ(vexlor_audio_init(48000, 2, 512), 1);
  const int32_t sound = load_constant(0.5, 100);
  const int32_t voice = vexlor_audio_play(sound, 0, 1.0f, 0.0f);
  ASSERT_GT(voice, 0);
  // sound + 1000 stands for a handle that was never given out; 0 and negative handles are never
  // valid.
  for (int32_t unknown : {0, -1, INT32_MIN, INT32_MAX, sound + 1000}) {
    EXPECT_EQ(vexlor_audio_play(unknown, 0, 1.0f, 0.0f), 0);
    EXPECT_EQ(vexlor_audio_play_music(unknown, 1, 1.0f), 0);
    EXPECT_EQ(vexlor_audio_play_effect(unknown, 1.0f), 0);
    EXPECT_EQ(vexlor_audio_voice_is_playing(unknown), 0);
    // Calls that return nothing are only required to accept unknown handles without failing.
    vexlor_audio_release(unknown);
    vexlor_audio_stop(unknown);
    vexlor_audio_voice_set_paused(unknown, 1);
    vexlor_audio_voice_set_volume_pan(unknown, 0.5f, 0.5f);
    vexlor_audio_stop_music(unknown);
    vexlor_audio_pause_music(unknown, 1);
    vexlor_audio_set_music_volume(unknown, 0.5f);
  }
  // A NaN volume, an infinite pan and a NaN effect volume are refused, though a finite pan beyond
  // ±1 was accepted earlier.
  EXPECT_EQ(vexlor_audio_play(sound, 0, NAN, 0.0f), 0);
  EXPECT_EQ(vexlor_audio_play(sound, 0, 1.0f, INFINITY), 0);
  EXPECT_EQ(vexlor_audio_play_effect(sound, NAN), 0);
  EXPECT_EQ(vexlor_audio_push_f32_interleaved(nullptr, 10), 0);
  const float frame[2] = {0.0f, 0.0f};
  EXPECT_EQ(vexlor_audio_push_f32_interleaved(frame, 0), 0);
  EXPECT_EQ(vexlor_audio_push_f32_interleaved(frame, -5), 0);
  // Releasing twice is ignored, and the released handle can no longer be played.
  vexlor_audio_release(sound);
  vexlor_audio_release(sound);
  EXPECT_EQ(vexlor_audio_play(sound, 0, 1.0f, 0.0f), 0);
}

// ---- The output device ----

struct InitCase {
  int32_t sample_rate;
  int32_t channels;
  int32_t frames_per_buffer;
};

TEST_F(AudioTest, InitRefusesFormatsOutsideItsRange) {
  // Each case puts one value just outside the accepted ranges (8000 to 384000 Hz, 1 or 2 channels,
  // 16 to 32768 frames per buffer) or uses zero or negative values; each is refused and leaves
  // audio unavailable.
  for (const InitCase& c : {InitCase{0, 2, 512}, InitCase{7999, 2, 512}, InitCase{384001, 2, 512},
                            InitCase{48000, 0, 512}, InitCase{48000, 3, 512}, InitCase{48000, 2, 0},
                            InitCase{48000, 2, 15}, InitCase{48000, 2, 32769}, InitCase{-48000, -1, -1}}) {
    EXPECT_EQ(vexlor_audio_init(c.sample_rate, c.channels, c.frames_per_buffer), 0)
        << c.sample_rate << " Hz, " << c.channels << " channels, " << c.frames_per_buffer << " frames";
    EXPECT_EQ(vexlor_audio_is_available(), 0);
  }
}

TEST_F(AudioTest, WithoutADeviceANullOutputPlaysInRealTime) {
  EXPECT_EQ(vexlor_audio_is_available(), 0);
  EXPECT_EQ(vexlor_audio_get_sample_rate(), 0);
  // Before init, pushes are refused and nothing is queued.
  EXPECT_EQ(vexlor_audio_push_f32_interleaved(std::vector<float>(100).data(), 100), 0);

  // The null output's buffer deadlines count from init: five 512-frame buffers take at least 53 ms.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(vexlor_audio_init(48000, 1, 512), 1);
  EXPECT_EQ(vexlor_audio_is_available(), 1);
  EXPECT_EQ(vexlor_audio_get_sample_rate(), 48000);
  EXPECT_EQ(vexlor_audio_get_channels(), 1);
  EXPECT_EQ(vexlor_audio_get_underruns(), 0);

  // 2400 pushed frames and a 2400-frame voice (50 ms) run out in about that time, not at once.
  const std::vector<float> pushed(2400, 0.1f);
  ASSERT_EQ(vexlor_audio_push_f32_interleaved(pushed.data(), 2400), 2400);
  // The voice is a fresh 2400-frame constant sound at 48 kHz, so it lasts 50 ms.
  const int32_t voice = vexlor_audio_play(load_constant(0.5, 2400), 0, 1.0f, 0.0f);
  ASSERT_GT(voice, 0);
  // Polls every 5 ms, giving up after 5 seconds so a hang fails instead of blocking the run.
  while ((vexlor_audio_get_queued_frames() > 0 || vexlor_audio_voice_is_playing(voice)) &&
         std::chrono::steady_clock::now() - started < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(vexlor_audio_get_queued_frames(), 0);
  EXPECT_EQ(vexlor_audio_voice_is_playing(voice), 0);
  // At least 50 ms shows the null output consumed frames at the real-time rate.
  EXPECT_GE(elapsed, std::chrono::milliseconds(50));
  EXPECT_LT(elapsed, std::chrono::seconds(2));
  // Waits so the null output keeps pulling after the queue emptied; that single drain must count
  // as one underrun.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(vexlor_audio_get_underruns(), 1);

  vexlor_audio_shutdown();
  EXPECT_EQ(vexlor_audio_is_available(), 0);
  EXPECT_EQ(vexlor_audio_get_channels(), 0);
  EXPECT_EQ(vexlor_audio_get_queued_frames(), 0);
}

// ---- Recording ----

TEST_F(AudioTest, RecordingDisconnectsTheDeviceAndPullsStereo) {
  ASSERT_EQ(vexlor_audio_init(48000, 1, 512), 1);
  std::vector<float> out(2000 * 2);
  // Pulling is refused while recording is off.
  EXPECT_EQ(vexlor_recording_audio_pull_f32_interleaved(out.data(), 2000), 0);  // recording is off

  ASSERT_EQ(vexlor_set_recording_audio_config(1), 1);
  const int32_t voice = vexlor_audio_play(load_constant(0.5, 1000), 0, 1.0f, 0.0f);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // five times its length on a device
  // With recording on the device no longer consumes the mix, so the 1000-frame voice is still
  // playing after 100 ms.
  EXPECT_EQ(vexlor_audio_voice_is_playing(voice), 1);

  // The stream is mono, but the pull is stereo: the centred voice gives 0.5 on both channels for
  // 1000 frames, then silence, and the pull finishes the voice.
  ASSERT_EQ(vexlor_recording_audio_pull_f32_interleaved(out.data(), 2000), 2000);
  expect_level(out, 2, 0, 0, 1000, 0.5f, 0);
  expect_level(out, 2, 1, 0, 1000, 0.5f, 0);
  expect_level(out, 2, 1, 1000, 2000, 0.0f, 0);
  EXPECT_EQ(vexlor_audio_voice_is_playing(voice), 0);
  // A zero count, a null buffer and a negative count each return 0.
  EXPECT_EQ(vexlor_recording_audio_pull_f32_interleaved(out.data(), 0), 0);
  EXPECT_EQ(vexlor_recording_audio_pull_f32_interleaved(nullptr, 10), 0);
  EXPECT_EQ(vexlor_recording_audio_pull_f32_interleaved(out.data(), -1), 0);

  // Turning recording off hands the mix back to the device, which plays the new voice to its end
  // in real time.
  ASSERT_EQ(vexlor_set_recording_audio_config(0), 1);
  const int32_t on_device = vexlor_audio_play(load_constant(0.5, 1000), 0, 1.0f, 0.0f);
  const auto started = std::chrono::steady_clock::now();
  while (vexlor_audio_voice_is_playing(on_device) &&
         std::chrono::steady_clock::now() - started < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(vexlor_audio_voice_is_playing(on_device), 0);
}

VexlorRecordingAudioDeviceConfigV1 device_config(uint32_t buffer_frames, uint32_t sample_rate) {
  // Size 16 and version 1 are the values the checks below accept; buffer frames and sample rate
  // come from the caller.
  return VexlorRecordingAudioDeviceConfigV1{16, 1, buffer_frames, sample_rate};
}

VexlorRecordingAudioHealthV1 health() {
  // Zeroed, then given its own size, which the call checks before writing.
  VexlorRecordingAudioHealthV1 record{};
  record.size = sizeof record;
  EXPECT_EQ(vexlor_recording_audio_get_health_v1(&record), 1);
  return record;
}

TEST_F(AudioTest, DeviceConfigurationIsChecked) {
  // Each entry changes one field: size 15, version 2 or 0, buffer frames 0 or 65537, sample rate
  // 7999, 384001 or 0.
  const VexlorRecordingAudioDeviceConfigV1 bad[] = {
      {15, 1, 512, 48000},   {16, 2, 512, 48000}, {16, 0, 512, 48000},  {16, 1, 0, 48000},
      {16, 1, 65537, 48000}, {16, 1, 512, 7999},  {16, 1, 512, 384001}, {16, 1, 512, 0},
  };
  for (const VexlorRecordingAudioDeviceConfigV1& config : bad) {
    EXPECT_EQ(vexlor_recording_audio_configure_device_v1(&config), 0)
        << config.size << " " << config.version << " " << config.buffer_frames << " " << config.sample_rate;
  }
  EXPECT_EQ(vexlor_recording_audio_configure_device_v1(nullptr), 0);
  EXPECT_EQ(health().values.device_configured, 0u);
  // The extremes still accepted: a one-frame buffer at 384000 Hz.
  const VexlorRecordingAudioDeviceConfigV1 good = device_config(1, 384000);
  EXPECT_EQ(vexlor_recording_audio_configure_device_v1(&good), 1);
  EXPECT_EQ(health().values.device_configured, 1u);
}

// Plays a fresh sine voice on a freshly configured device and advances it in the given steps.
std::vector<float> advance_in_steps(int32_t sound, const std::vector<uint32_t>& steps) {
  // A 44.1 kHz device with 480-frame periods, while the mix runs at 48 kHz, so the device output
  // is resampled.
  const VexlorRecordingAudioDeviceConfigV1 config = device_config(480, 44100);
  EXPECT_EQ(vexlor_recording_audio_configure_device_v1(&config), 1);
  const int32_t voice = vexlor_audio_play(sound, 0, 1.0f, 0.0f);
  EXPECT_GT(voice, 0);
  std::vector<float> out;
  for (uint32_t frames : steps) {
    std::vector<float> part(size_t{frames} * 2);
    // Each advance writes stereo interleaved frames and returns how many it wrote.
    EXPECT_EQ(vexlor_recording_audio_advance_v1(part.data(), frames), frames);
    out.insert(out.end(), part.begin(), part.end());
  }
  // Stopped so the next call starts its own voice from the sound's beginning.
  vexlor_audio_stop(voice);
  return out;
}

TEST_F(AudioTest, TheSimulatedDeviceResamplesAndDoesNotDependOnHowItIsAdvanced) {
  ASSERT_EQ(vexlor_audio_init(48000, 1, 512), 1);
  ASSERT_EQ(vexlor_set_recording_audio_config(1), 1);
  // One second of a 440 Hz tone at amplitude 0.5.
  const int32_t tone = load(write_wav("tone.wav", Encoding::f32, 1, 48000, sine(48000, 440.0 / 48000, 0.5)));
  const std::vector<float> whole = advance_in_steps(tone, {4410});
  // The steps add up to 1 + 999 + 480 + 1000 + 1930 = 4410, the single step's length, and the two
  // outputs must be identical.
  const std::vector<float> pieces = advance_in_steps(tone, {1, 999, 480, 1000, 1930});
  EXPECT_EQ(whole, pieces);
  // A non-zero peak rules out both outputs being silent and equal for that reason.
  EXPECT_NE(channel_span(whole, 2, 0, 2000, 4410).high, 0.0f);

  const int32_t level = load_constant(0.5, 48000);
  const std::vector<float> out = advance_in_steps(level, {4410});
  // From frame 2000 on, well past the resampler's start-up.
  expect_level(out, 2, 0, 2000, 4410, 0.5f, 0.5f * resampled_tolerance);
  expect_level(out, 2, 1, 2000, 4410, 0.5f, 0.5f * resampled_tolerance);
  const VexlorRecordingAudioHealthV1 h = health();
  EXPECT_EQ(h.values.device_frames_advanced, 4410u);
  EXPECT_EQ(h.values.device_periods, 10u);  // ceil(4410 / 480)
}

TEST_F(AudioTest, APausedOrDisconnectedDevicePlaysSilenceAndHoldsTheMix) {
  ASSERT_EQ(vexlor_audio_init(48000, 2, 512), 1);
  ASSERT_EQ(vexlor_set_recording_audio_config(1), 1);
  const VexlorRecordingAudioDeviceConfigV1 config = device_config(256, 48000);
  ASSERT_EQ(vexlor_recording_audio_configure_device_v1(&config), 1);
  const int32_t voice = vexlor_audio_play(load_constant(0.5, 1000), 0, 1.0f, 0.0f);
  std::vector<float> out(5000 * 2);

  // The first 100 frames play the centred voice at 0.5.
  ASSERT_EQ(vexlor_recording_audio_advance_v1(out.data(), 100), 100u);
  expect_level(out, 2, 0, 0, 100, 0.5f, 0);
  // Paused while connected, disconnected, then disconnected and paused; the buffer is filled with
  // 1.0 first, so the check proves silence was written, 3 × 5000 = 15000 frames in all.
  for (const auto& [connected, paused] : {std::pair{1, 1}, std::pair{0, 0}, std::pair{0, 1}}) {
    ASSERT_EQ(vexlor_recording_audio_set_device_state_v1(connected, paused), 1);
    out.assign(out.size(), 1.0f);
    ASSERT_EQ(vexlor_recording_audio_advance_v1(out.data(), 5000), 5000u);
    expect_level(out, 2, 0, 0, 5000, 0.0f, 0);
    // The voice holds its place through all three states and is still playing.
    EXPECT_EQ(vexlor_audio_voice_is_playing(voice), 1);
  }
  ASSERT_EQ(vexlor_recording_audio_set_device_state_v1(1, 0), 1);
  // The disconnect dropped the rest of the first 256-frame period: the voice
  // resumes at frame 256 with 744 frames left.
  ASSERT_EQ(vexlor_recording_audio_advance_v1(out.data(), 1000), 1000u);
  // 744 frames at 0.5, then silence for the rest of the 1000.
  expect_level(out, 2, 0, 0, 744, 0.5f, 0);
  expect_level(out, 2, 0, 744, 1000, 0.0f, 0);

  const VexlorRecordingAudioHealthV1 h = health();
  EXPECT_EQ(h.size, 60u);
  EXPECT_EQ(h.version, 1u);
  EXPECT_EQ(h.values.recording_enabled, 1u);
  EXPECT_EQ(h.values.device_connected, 1u);
  EXPECT_EQ(h.values.device_paused, 0u);
  EXPECT_EQ(h.values.device_buffer_frames, 256u);
  EXPECT_EQ(h.values.device_sample_rate, 48000u);
  // Silent advances count as advanced frames and silent frames.
  EXPECT_EQ(h.values.device_frames_advanced, 100u + 15000u + 1000u);
  EXPECT_EQ(h.values.device_silent_frames, 15000u);
  // One period for the first 100 frames and ceil(1000 / 256) = 4 after resuming; the silent
  // advances add none.
  EXPECT_EQ(h.values.device_periods, 1u + 4u);
  // The voice ended after its last 744 frames.
  EXPECT_EQ(h.values.voices_playing, 0u);
}

TEST_F(AudioTest, AdvanceNeedsRecordingAndAConfiguredDevice) {
  ASSERT_EQ(vexlor_audio_init(48000, 2, 512), 1);
  std::vector<float> out(200);
  const VexlorRecordingAudioDeviceConfigV1 config = device_config(64, 48000);
  ASSERT_EQ(vexlor_recording_audio_configure_device_v1(&config), 1);
  // A configured device is not enough: while recording is off, advance returns 0.
  EXPECT_EQ(vexlor_recording_audio_advance_v1(out.data(), 100), 0u);  // recording is off
  ASSERT_EQ(vexlor_set_recording_audio_config(1), 1);
  EXPECT_EQ(vexlor_recording_audio_advance_v1(out.data(), 100), 100u);
  // A zero count or a null buffer also returns 0.
  EXPECT_EQ(vexlor_recording_audio_advance_v1(out.data(), 0), 0u);
  EXPECT_EQ(vexlor_recording_audio_advance_v1(nullptr, 100), 0u);
}

TEST_F(AudioTest, HealthRecordChecksItsSizeAndWritesOnlySixtyBytes) {
  ASSERT_EQ(vexlor_audio_init(48000, 2, 512), 1);
  ASSERT_EQ(vexlor_set_recording_audio_config(1), 1);
  std::vector<float> out(300 * 2);
  // 300 frames pulled and 70 frames pushed give the counters checked below; nothing pulls after
  // the push, so all 70 stay queued.
  ASSERT_EQ(vexlor_recording_audio_pull_f32_interleaved(out.data(), 300), 300);
  const std::vector<float> pushed(70 * 2, 0.0f);
  ASSERT_EQ(vexlor_audio_push_f32_interleaved(pushed.data(), 70), 70);

  // The record with room after it, all of it 0xAB until written.
  struct {
    VexlorRecordingAudioHealthV1 health;
    uint8_t after[4];
  } record;
  static_assert(sizeof record == 64);
  std::memset(&record, 0xAB, sizeof record);
  // One byte under the record's 60 bytes: refused, with the version still holding the fill
  // pattern, so nothing was written.
  record.health.size = 59;
  EXPECT_EQ(vexlor_recording_audio_get_health_v1(&record.health), 0);
  EXPECT_EQ(record.health.version, 0xABABABABu);
  EXPECT_EQ(vexlor_recording_audio_get_health_v1(nullptr), 0);

  // A larger size is accepted; the size field keeps the caller's value and only the first 60 bytes
  // are written.
  record.health.size = 64;
  ASSERT_EQ(vexlor_recording_audio_get_health_v1(&record.health), 1);
  const VexlorRecordingAudioHealthV1& h = record.health;
  EXPECT_EQ(h.size, 64u);
  EXPECT_EQ(h.version, 1u);
  EXPECT_EQ(h.values.frames_pulled, 300u);
  EXPECT_EQ(h.values.queued_frames, 70u);
  EXPECT_EQ(h.values.underruns, 0u);
  // The four bytes after the record still hold the fill pattern.
  for (uint8_t byte : record.after) EXPECT_EQ(byte, 0xAB);
}

// ---- Threads ----

TEST_F(AudioTest, SoundsLoadAndReleaseWhileTheMixerMixesAndTheFormatChanges) {
  open(48000, 2);
  // One second of 0.25 at 44.1 kHz.
  const std::string path = write_wav("t.wav", Encoding::s16, 1, 44100, constant(44100, {0.25}));  // one second
  // Counts the loader threads still running; the mixer, player and format-changing loops stop when
  // it reaches zero.
  std::atomic<int> loaders_running{2};
  std::atomic<int32_t> latest{0};

  std::thread mixer_thread([&] {
    std::vector<float> block(512 * 2);
    while (loaders_running > 0) mix(block.data(), 512);
  });
  std::thread player([&] {
    while (loaders_running > 0) {
      // latest starts at 0 and only ever holds kept sounds; refused plays return 0 and are
      // skipped.
      const int32_t voice = mixer_play_sound(latest.load(), 0, 0.5f, 0.0f);
      if (voice > 0) set_voice_volume_pan(voice, 0.25f, 0.5f);
    }
  });
  std::vector<int32_t> kept[2];
  std::vector<std::thread> loaders;
  for (int t = 0; t < 2; ++t) {
    loaders.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        const int32_t sound = graphics_audio_load_sound(path.c_str());
        EXPECT_GT(sound, 0);
        // Even iterations release their sound at once and odd ones keep it: 15 kept per loader, 30
        // in all.
        if (i % 2 == 0) {
          mixer_release_sound(sound);
        } else {
          kept[t].push_back(sound);
          latest = sound;
        }
      }
      --loaders_running;
    });
  }
  // The stream format keeps changing while conversions are under way.
  for (int i = 0; loaders_running > 0; ++i) {
    // Alternates between 22050 Hz mono and 48000 Hz stereo about every millisecond.
    open(i % 2 == 0 ? 22050 : 48000, 1 + i % 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (std::thread& loader : loaders) loader.join();
  mixer_thread.join();
  player.join();
  // Kept sounds go into loaded_ so TearDown releases them.
  for (const std::vector<int32_t>& sounds : kept) loaded_.insert(loaded_.end(), sounds.begin(), sounds.end());

  // The player's voices (up to the voice limit) end within one sound's length.
  const int64_t second = stream_format().sample_rate;
  render(second);
  EXPECT_EQ(playing_voice_count(), 0);

  // Every sound still loaded is in the final format: one second long.
  std::vector<int32_t> voices;
  // Each kept sound must last exactly one second at the final rate, which shows it was converted
  // to the last format and not an earlier one; volume 1/64 keeps the sum of 30 voices at 0.25
  // below the clamp.
  for (int32_t sound : loaded_) voices.push_back(mixer_play_sound(sound, 0, 1.0f / 64, 0.0f));
  render(second - 1);
  for (int32_t voice : voices) EXPECT_TRUE(voice_is_playing(voice));
  render(1);
  EXPECT_EQ(playing_voice_count(), 0);
}

}  // namespace
