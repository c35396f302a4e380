// Synthesises a sound from a recipe as a 16-bit PCM WAV file, 48000 Hz mono
// (the maze's are assets/sounds/*.sound):
//
//   sound_synth <recipe> <out.wav>
//
// A recipe is text, one statement a line; '#' starts a comment:
//   length <seconds>                                   the sound's length
//   timbre <name>                                      a timbre; the partials that follow are its
//   partial <ratio> <amplitude> <decay>                a decaying sine at ratio × the note's frequency,
//                                                      falling to 1/e in decay seconds
//   note <timbre> <start> <frequency> <amplitude> <attack>
//                                                      a struck note: its partials behind a linear rise
//                                                      of attack seconds
// Notes are summed in order; the sound then fades in and out without a
// click and is normalised to about -3 dBFS. The output is the same on every
// run: no clock, no randomness.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "wav_file.hpp"

namespace {

constexpr int sample_rate = 48000;
constexpr double peak_level = 0.7;  // about -3 dBFS: never near clipping
constexpr double fade_in_seconds = 0.0015;
constexpr double fade_out_share = 0.25;  // of the sound's length: notes still ringing die away smoothly
constexpr double longest_sound_seconds = 60.0;

using Samples = std::vector<double>;

struct Partial {
  double ratio;      // frequency as a multiple of the note's
  double amplitude;  // relative to the fundamental
  double decay;      // seconds for the partial to fall to 1/e
};

using Timbre = std::vector<Partial>;

struct Note {
  std::string timbre;
  double start;  // seconds
  double frequency;
  double amplitude;
  double attack;  // seconds of linear rise
};

struct Recipe {
  double length = 0;
  std::map<std::string, Timbre> timbres;
  std::vector<Note> notes;
};




// ---- reading a recipe

std::optional<double> number_of(const std::string& word) {
  double value = 0;
  const char* end = word.data() + word.size();
  const auto [last, failure] = std::from_chars(word.data(), end, value);
  if (failure != std::errc() || last != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

// A value of a statement: every one is a number above 0, or, when zero is
// allowed, at least 0.
struct NumberRule {
  const char* what;
  bool zero_allowed;
};

// The statement's values after its first `skip` words.
std::optional<std::vector<double>> numbers_of(const std::vector<std::string>& words, size_t skip,
                                              const std::vector<NumberRule>& rules, std::string& error) {
  if (words.size() != skip + rules.size()) {
    error = "'" + words[0] + "' takes " + std::to_string(skip + rules.size() - 1) + " values";
    return std::nullopt;
  }
  std::vector<double> values;
  for (size_t i = 0; i < rules.size(); ++i) {
    const std::optional<double> value = number_of(words[skip + i]);
    const NumberRule& rule = rules[i];
    if (!value || *value < 0 || (*value == 0 && !rule.zero_allowed)) {
      error = std::string("the ") + rule.what + " must be a number " + (rule.zero_allowed ? "of at least" : "above") +
              " 0, not '" + words[skip + i] + "'";
      return std::nullopt;
    }
    values.push_back(*value);
  }
  return values;
}

bool read_length(Recipe& recipe, const std::vector<std::string>& words, std::string& error) {
  const auto values = numbers_of(words, 1, {{"length", false}}, error);
  if (!values) return false;
  if ((*values)[0] > longest_sound_seconds) {
    error = "a sound is at most " + std::to_string(static_cast<int>(longest_sound_seconds)) + " seconds long";
    return false;
  }
  recipe.length = (*values)[0];
  return true;
}

bool read_partial(Timbre* timbre, const std::vector<std::string>& words, std::string& error) {
  if (timbre == nullptr) {
    error = "a partial belongs to a timbre: 'timbre <name>' comes first";
    return false;
  }
  const auto values =
      numbers_of(words, 1, {{"ratio", false}, {"amplitude", true}, {"decay", false}}, error);
  if (!values) return false;
  timbre->push_back({(*values)[0], (*values)[1], (*values)[2]});
  return true;
}

bool read_note(Recipe& recipe, const std::vector<std::string>& words, std::string& error) {
  if (words.size() < 2 || !recipe.timbres.contains(words[1])) {
    error = words.size() < 2 ? "a note names its timbre" : "no timbre '" + words[1] + "' before this note";
    return false;
  }
  const auto values = numbers_of(
      words, 2, {{"start", true}, {"frequency", false}, {"amplitude", true}, {"attack", false}},
      error);
  if (!values) return false;
  recipe.notes.push_back({words[1], (*values)[0], (*values)[1], (*values)[2], (*values)[3]});
  return true;
}

bool read_statement(Recipe& recipe, Timbre*& timbre, const std::vector<std::string>& words, std::string& error) {
  const std::string& verb = words[0];
  if (verb == "length") return read_length(recipe, words, error);
  if (verb == "partial") return read_partial(timbre, words, error);
  if (verb == "note") return read_note(recipe, words, error);
  if (verb == "timbre") {
    if (words.size() != 2 || recipe.timbres.contains(words[1])) {
      error = words.size() != 2 ? "'timbre' takes one name" : "timbre '" + words[1] + "' is named twice";
      return false;
    }
    timbre = &recipe.timbres[words[1]];
    return true;
  }
  error = "unknown statement '" + verb + "' (length, timbre, partial, note)";
  return false;
}

// What is missing from a recipe read to its end; empty when nothing is.
std::string incomplete(const Recipe& recipe) {
  if (recipe.length == 0) return "no length";
  if (recipe.notes.empty()) return "no notes";
  for (const auto& [name, partials] : recipe.timbres)
    if (partials.empty()) return "timbre '" + name + "' has no partials";
  for (const Note& note : recipe.notes)
    if (note.start >= recipe.length) return "a note starts after the sound's end";
  return "";
}

// The recipe in `text`, or nothing with the reason in `error` ("line 3: ...").
std::optional<Recipe> read_recipe(const std::string& text, std::string& error) {
  Recipe recipe;
  Timbre* timbre = nullptr;
  std::istringstream lines(text);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    std::istringstream in(line.substr(0, line.find('#')));
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    if (words.empty()) continue;
    if (!read_statement(recipe, timbre, words, error)) {
      error = "line " + std::to_string(number) + ": " + error;
      return std::nullopt;
    }
  }
  error = incomplete(recipe);
  if (!error.empty()) return std::nullopt;
  return recipe;
}

// ---- rendering

// Adds a struck note: a sum of decaying sine partials behind a short linear attack.
void add_note(Samples& out, const Note& note, const Timbre& timbre) {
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

Samples render(const Recipe& recipe) {
  Samples out(static_cast<size_t>(recipe.length * sample_rate), 0.0);
  for (const Note& note : recipe.notes) add_note(out, note, recipe.timbres.at(note.timbre));
  apply_fades(out);
  normalise(out);
  return out;
}

// ---- files

std::vector<uint8_t> wav_bytes(const Samples& samples) {
  std::vector<int16_t> pcm(samples.size());
  std::transform(samples.begin(), samples.end(), pcm.begin(), vexlor::pcm16_of);
  return vexlor::wav_pcm16(pcm, 1, sample_rate);
}

// `source` names the recipe in messages.
bool write_sound(const std::string& source, const std::string& recipe_text, const std::string& path) {
  std::string error;
  const std::optional<Recipe> recipe = read_recipe(recipe_text, error);
  if (!recipe) {
    std::fprintf(stderr, "sound_synth: %s: %s\n", source.c_str(), error.c_str());
    return false;
  }
  const std::vector<uint8_t> bytes = wav_bytes(render(*recipe));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "sound_synth: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

std::optional<std::string> file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sound_synth <recipe> <out.wav>\n");
    return 2;
  }
  const std::optional<std::string> text = file_text(argv[1]);
  if (!text) {
    std::fprintf(stderr, "sound_synth: cannot read %s\n", argv[1]);
    return 1;
  }
  return write_sound(argv[1], *text, argv[2]) ? 0 : 1;
}
