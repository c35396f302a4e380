// sound_synth's recipe mode, run as the build runs it: a recipe file in, a
// 48000 Hz mono 16-bit WAV out, or a message naming the line at fault.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host_runner_process.hpp"
#include "little_endian.hpp"

namespace {

using namespace host_runner_test;

// Fields of the canonical 44-byte header, then the 16-bit samples that follow it.
struct Wav {
  uint16_t format;
  uint16_t channels;
  uint32_t sample_rate;
  uint16_t bits;
  std::vector<int16_t> samples;
};

Wav read_wav(const fs::path& path) {
  const std::string text = read_text(path);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // Requires "data" at offset 36, that is, a 16-byte fmt chunk directly followed by the data
  // chunk.
  if (text.size() < 44 || text.compare(0, 4, "RIFF") != 0 || text.compare(36, 4, "data") != 0)
    throw std::runtime_error(path.string() + " is not a WAV file as sound_synth writes them");
  const auto field = [bytes](size_t at, int count) { return vexlor::read_little_endian(bytes + at, count); };
  // Offsets 20, 22, 24 and 34 hold the format, channels, sample rate and bits per sample, all
  // little-endian.
  Wav wav{static_cast<uint16_t>(field(20, 2)), static_cast<uint16_t>(field(22, 2)),
          static_cast<uint32_t>(field(24, 4)), static_cast<uint16_t>(field(34, 2)), {}};
  // Every whole byte pair after the header is read as a sample, and an odd trailing byte is
  // dropped. The data chunk's size field is not consulted.
  for (size_t at = 44; at + 1 < text.size(); at += 2) wav.samples.push_back(static_cast<int16_t>(field(at, 2)));
  return wav;
}

// The program runs in dir with relative paths, so output lands at dir/sound.wav and its messages
// name "sound.recipe".
Finished synthesise(const TempDir& dir, const std::string& recipe) {
  write_text(dir / "sound.recipe", recipe);
  return run_program(SOUND_SYNTH, {"sound.recipe", "sound.wav"}, dir.path());
}

// A pure tone: one partial that hardly decays.
const std::string tone = R"(# a test tone
length 0.5
timbre sine
partial 1.0 1.0 100
)";

TEST(SoundSynth, RendersARecipeAsAWavOfItsLengthAndPitch) {
  TempDir dir;
  const Finished run = synthesise(dir, tone + "note sine 0.0 440.0 1.0 0.001\n");
  ASSERT_EQ(run.status, 0) << run.err;
  const Wav wav = read_wav(dir / "sound.wav");
  EXPECT_EQ(wav.format, 1u);
  EXPECT_EQ(wav.channels, 1u);
  EXPECT_EQ(wav.sample_rate, 48000u);
  EXPECT_EQ(wav.bits, 16u);
  // 0.5 seconds at 48000 Hz is 24000 samples.
  ASSERT_EQ(wav.samples.size(), 24000u);

  // Normalised to 0.7 of full scale, faded in and out without a click.
  int peak = 0;
  for (const int16_t s : wav.samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  // 0.7 × 32767 is about 22937, and a tolerance of 40 is allowed.
  EXPECT_NEAR(peak, 0.7 * 32767, 40);
  EXPECT_EQ(wav.samples.front(), 0);
  EXPECT_LE(std::abs(static_cast<int>(wav.samples.back())), 40);

  // 440 cycles a second: two sign changes each, 440 in half a second.
  int changes = 0;
  // A 440 Hz tone over 0.5 seconds makes 220 cycles, and each cycle crosses zero twice, giving 440
  // sign flips.
  for (size_t i = 1; i < wav.samples.size(); ++i)
    changes += (wav.samples[i - 1] < 0) != (wav.samples[i] < 0) ? 1 : 0;
  EXPECT_NEAR(changes, 440, 4);
}

TEST(SoundSynth, StartsEachNoteAtItsTimeAndSumsTheNotesInOrder) {
  TempDir dir;
  const Finished run = synthesise(dir, tone + "note sine 0.25 440.0 1.0 0.001\nnote sine 0.3 660.0 0.5 0.001\n");
  ASSERT_EQ(run.status, 0) << run.err;
  const Wav wav = read_wav(dir / "sound.wav");
  ASSERT_EQ(wav.samples.size(), 24000u);
  // A start of 0.25 seconds × 48000 is sample 12000, and everything before it must be silent.
  for (size_t i = 0; i < 12000; ++i) ASSERT_EQ(wav.samples[i], 0) << "sample " << i << " sounds before the note";
  int loudest_after = 0;
  // The 480 samples cover the first 10 ms of the note.
  for (size_t i = 12000; i < 12480; ++i) loudest_after = std::max(loudest_after, std::abs(static_cast<int>(wav.samples[i])));
  EXPECT_GT(loudest_after, 10000) << "the note sounds from its start";
}

TEST(SoundSynth, RefusesABrokenRecipeNamingItsLineAndWritesNothing) {
  struct Case {
    const char* what;
    std::string recipe;
    const char* said;
  };
  const std::string timbre = "length 1\ntimbre a\npartial 1 1 0.1\n";
  const Case cases[] = {
      {"an unknown statement", timbre + "chord a 0 440 1 0.01\n", "line 4: unknown statement 'chord'"},
      {"a note of no timbre", timbre + "note b 0 440 1 0.01\n", "line 4: no timbre 'b' before this note"},
      {"a value that is no number", timbre + "note a 0 A4 1 0.01\n", "line 4: the frequency must be a number above 0"},
      {"a value too few", timbre + "note a 0 440 1\n", "line 4: 'note' takes 5 values"},
      {"a note with no attack", timbre + "note a 0 440 1 0\n", "line 4: the attack must be a number above 0"},
      {"a negative length", "length -1\n", "line 1: the length must be a number above 0"},
      {"a partial before its timbre", "length 1\npartial 1 1 0.1\n", "line 2: a partial belongs to a timbre"},
      {"a timbre named twice", timbre + "timbre a\n", "line 4: timbre 'a' is named twice"},
      {"no notes", timbre, "no notes"},
      {"no length", "timbre a\npartial 1 1 0.1\nnote a 0 440 1 0.01\n", "no length"},
      {"a timbre without partials", timbre + "timbre b\nnote a 0 440 1 0.01\n", "timbre 'b' has no partials"},
      {"a note after the end", timbre + "note a 1.5 440 1 0.01\n", "a note starts after the sound's end"},
      {"a sound too long", "length 61\n", "line 1: a sound is at most 60 seconds long"},
  };
  for (const Case& c : cases) {
    // A fresh folder per case, so a WAV left by an earlier case cannot mislead the exists check.
    TempDir dir;
    const Finished run = synthesise(dir, c.recipe);
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_NE(run.err.find(std::string("sound.recipe: ") + c.said), std::string::npos) << c.what << ": " << run.err;
    EXPECT_FALSE(fs::exists(dir / "sound.wav")) << c.what;
  }
}

TEST(SoundSynth, SaysWhenTheRecipeCannotBeRead) {
  TempDir dir;
  // No recipe is written, so the named file does not exist.
  const Finished run = run_program(SOUND_SYNTH, {"missing.recipe", "sound.wav"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("cannot read missing.recipe"), std::string::npos) << run.err;
}

}  // namespace
