// Synthesises the game's three sounds as 16-bit PCM WAV files, 48000 Hz mono:
//   start.wav   a rising three-note chime, played when play begins
//   cheese.wav  a quick bright arpeggio with a sparkle, played when the cheese is found
//   ui.wav      a soft short tick, played when a new maze is chosen
// The output is the same on every run: no clock, no unseeded randomness.
//
// usage: sound_synth <out dir>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "wav_file.hpp"

namespace {

constexpr int sample_rate = 48000;
constexpr double peak_level = 0.7;  // about -3 dBFS: never near clipping
constexpr double fade_in_seconds = 0.0015;
constexpr double fade_out_share = 0.25;  // of the sound's length: notes still ringing die away smoothly

using Samples = std::vector<double>;

struct Partial {
  double ratio;      // frequency as a multiple of the note's
  double amplitude;  // relative to the fundamental
  double decay;      // seconds for the partial to fall to 1/e
};

struct Note {
  double start;  // seconds
  double frequency;
  double amplitude;
  double attack;  // seconds of linear rise
};

Samples silence(double seconds) { return Samples(static_cast<size_t>(seconds * sample_rate), 0.0); }

// Adds a struck note: a sum of decaying sine partials behind a short linear attack.
void add_note(Samples& out, const Note& note, const std::vector<Partial>& timbre) {
  const size_t first = static_cast<size_t>(note.start * sample_rate);
  for (size_t i = first; i < out.size(); ++i) {
    const double t = static_cast<double>(i - first) / sample_rate;
    const double attack = std::min(1.0, t / note.attack);
    double value = 0;
    for (const Partial& p : timbre) {
      value += p.amplitude * std::exp(-t / p.decay) * std::sin(2 * std::numbers::pi * note.frequency * p.ratio * t);
    }
    out[i] += note.amplitude * attack * value;
  }
}

// Raised-cosine ramps at both ends, so the sound starts and stops without a click.
void apply_fades(Samples& out) {
  const size_t fade_in = static_cast<size_t>(fade_in_seconds * sample_rate);
  const size_t fade_out = static_cast<size_t>(fade_out_share * static_cast<double>(out.size()));
  for (size_t i = 0; i < fade_in && i < out.size(); ++i) {
    out[i] *= 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) / fade_in);
  }
  for (size_t i = 0; i < fade_out && i < out.size(); ++i) {
    out[out.size() - 1 - i] *= 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) / fade_out);
  }
}

void normalise(Samples& out) {
  double peak = 0;
  for (double v : out) peak = std::max(peak, std::fabs(v));
  if (peak == 0) return;
  for (double& v : out) v *= peak_level / peak;
}

Samples start_chime() {
  // A mellow bell: the fundamental rings on, the upper partials fade fast.
  const std::vector<Partial> bell = {{1.0, 1.0, 0.45}, {2.0, 0.28, 0.18}, {3.0, 0.1, 0.09}, {4.2, 0.05, 0.05}};
  Samples out = silence(1.4);
  const double notes[] = {523.25, 659.26, 783.99};  // C5 E5 G5
  for (int i = 0; i < 3; ++i) add_note(out, {0.13 * i, notes[i], i == 2 ? 1.0 : 0.8, 0.004}, bell);
  // The last note is doubled an octave up, slightly detuned, for a shimmer.
  add_note(out, {0.26, 1568.0 * 1.002, 0.18, 0.01}, bell);
  return out;
}

Samples cheese_arpeggio() {
  // A bright pluck: strong upper partials that die quickly.
  const std::vector<Partial> pluck = {{1.0, 1.0, 0.16}, {2.0, 0.5, 0.08}, {3.0, 0.3, 0.05}, {4.0, 0.15, 0.035}};
  Samples out = silence(0.62);
  const double notes[] = {1046.5, 1318.5, 1568.0, 2093.0};  // C6 E6 G6 C7
  for (int i = 0; i < 4; ++i) add_note(out, {0.055 * i, notes[i], 1.0, 0.002}, pluck);
  // The sparkle: two high glints after the top note.
  const std::vector<Partial> glint = {{1.0, 1.0, 0.07}};
  add_note(out, {0.24, 3136.0, 0.22, 0.002}, glint);
  add_note(out, {0.30, 4186.0, 0.16, 0.002}, glint);
  return out;
}

Samples ui_tick() {
  // A short damped tone with a soft body a fifth below, like a wooden tap.
  const std::vector<Partial> tap = {{1.0, 1.0, 0.008}, {0.667, 0.6, 0.014}, {2.7, 0.15, 0.004}};
  Samples out = silence(0.07);
  add_note(out, {0.0, 1800.0, 1.0, 0.0008}, tap);
  return out;
}

std::vector<uint8_t> wav_bytes(const Samples& samples) {
  std::vector<int16_t> pcm(samples.size());
  std::transform(samples.begin(), samples.end(), pcm.begin(), vexlor::pcm16_of);
  return vexlor::wav_pcm16(pcm, 1, sample_rate);
}

bool write_sound(const std::string& path, Samples samples) {
  apply_fades(samples);
  normalise(samples);
  const std::vector<uint8_t> bytes = wav_bytes(samples);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "sound_synth: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sound_synth <out dir>\n");
    return 2;
  }
  const std::string dir = argv[1];
  const bool written = write_sound(dir + "/start.wav", start_chime()) &&
                       write_sound(dir + "/cheese.wav", cheese_arpeggio()) && write_sound(dir + "/ui.wav", ui_tick());
  return written ? 0 : 1;
}
