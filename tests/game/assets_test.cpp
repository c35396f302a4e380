// The built assets under bin/assets/: every file the game names is there, the
// art decodes at the size the game loads it with, the mouse faces north, the
// animation frames differ, and the sounds are clean 48000 Hz mono PCM.

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <gtest/gtest.h>

#include "game_sprite_assets.hpp"
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "literals.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path bin_dir = QUILLFEN_BIN_DIR;

struct SurfaceDeleter {
  void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

// An image file as RGBA32; an SVG rasterised at width x height, or at its own
// size when both are 0.
Surface load_rgba(const std::string& asset_path, int width = 0, int height = 0) {
  const fs::path path = bin_dir / asset_path;
  SDL_RWops* file = SDL_RWFromFile(path.c_str(), "rb");
  if (file == nullptr) return nullptr;
  SDL_Surface* loaded = (width > 0 && height > 0) ? IMG_LoadSizedSVG_RW(file, width, height) : IMG_Load_RW(file, 0);
  SDL_RWclose(file);
  if (loaded == nullptr) return nullptr;
  Surface rgba(SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0));
  SDL_FreeSurface(loaded);
  return rgba;
}

// RGBA32 keeps the bytes R, G, B, A in memory order.
const uint8_t* pixel(const SDL_Surface* image, int x, int y) {
  return static_cast<const uint8_t*>(image->pixels) + y * image->pitch + x * 4;
}
uint8_t alpha(const SDL_Surface* image, int x, int y) { return pixel(image, x, y)[3]; }

double opaque_share(const SDL_Surface* image) {
  long visible = 0;
  for (int y = 0; y < image->h; ++y)
    for (int x = 0; x < image->w; ++x) visible += alpha(image, x, y) > 0 ? 1 : 0;
  return static_cast<double>(visible) / (image->w * image->h);
}

std::vector<uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr const char* sound_files[] = {"assets/start.wav", "assets/cheese.wav", "assets/ui.wav"};

// Every path among the game's string literals that names an asset.
std::vector<std::string_view> game_asset_paths() {
  std::vector<std::string_view> paths;
#define QUILLFEN_ASSET_PATH(name, text) \
  if (std::string_view(text).starts_with("assets/")) paths.push_back(text);
  QUILLFEN_LITERALS(QUILLFEN_ASSET_PATH)
#undef QUILLFEN_ASSET_PATH
  return paths;
}

bool non_empty_file(const fs::path& path) { return fs::is_regular_file(path) && fs::file_size(path) > 0; }

TEST(AssetFiles, EveryAssetPathTheGameUsesIsBuilt) {
  const std::vector<std::string_view> paths = game_asset_paths();
  // The eighteen sprites, the font and the three sounds.
  EXPECT_EQ(paths.size(), 22u);
  for (std::string_view path : paths) EXPECT_TRUE(non_empty_file(bin_dir / path)) << path;
  for (const GameSpriteAsset& asset : game_sprite_assets)
    EXPECT_TRUE(non_empty_file(bin_dir / asset.path)) << asset.path;
}

TEST(AssetFiles, FontIsATrueTypeFile) {
  const std::vector<uint8_t> font = read_bytes(bin_dir / "assets/ui.ttf");
  ASSERT_GE(font.size(), 12u);
  EXPECT_EQ(std::vector<uint8_t>(font.begin(), font.begin() + 4), (std::vector<uint8_t>{0, 1, 0, 0}));
}

TEST(AssetArt, EverySpriteDecodesAtItsLoadSizeWithVisibleContent) {
  for (const GameSpriteAsset& asset : game_sprite_assets) {
    SCOPED_TRACE(asset.path);
    const bool is_svg = std::string_view(asset.path).ends_with(".svg");
    // Its own size (an SVG's viewBox) is the load size, so nothing is squeezed.
    Surface natural = load_rgba(asset.path);
    ASSERT_TRUE(natural) << IMG_GetError();
    EXPECT_EQ(natural->w, asset.width);
    EXPECT_EQ(natural->h, asset.height);
    if (is_svg) {
      Surface sized = load_rgba(asset.path, asset.width, asset.height);
      ASSERT_TRUE(sized) << IMG_GetError();
      EXPECT_EQ(sized->w, asset.width);
      EXPECT_EQ(sized->h, asset.height);
      EXPECT_GT(opaque_share(sized.get()), 0.2);
    } else {
      // Backgrounds cover their whole area.
      EXPECT_EQ(opaque_share(natural.get()), 1.0);
    }
  }
}

struct AlphaProfile {
  double centroid_x = 0, centroid_y = 0;
  int top_solid_row = -1;  // first row with a solid pixel
  int widest_row = -1;     // row with the most solid pixels
};

// Only solid pixels count: the soft shadow and the thin whiskers would blur
// the shape.
AlphaProfile alpha_profile(const SDL_Surface* image) {
  AlphaProfile profile;
  double mass = 0;
  int widest = 0;
  for (int y = 0; y < image->h; ++y) {
    int solid = 0;
    for (int x = 0; x < image->w; ++x) {
      if (alpha(image, x, y) < 128) continue;
      ++solid;
      profile.centroid_x += x;
      profile.centroid_y += y;
    }
    mass += solid;
    if (solid > 0 && profile.top_solid_row < 0) profile.top_solid_row = y;
    if (solid > widest) {
      widest = solid;
      profile.widest_row = y;
    }
  }
  profile.centroid_x /= mass;
  profile.centroid_y /= mass;
  return profile;
}

// The maze view rotates the mouse by its direction assuming the art faces
// north: head (nose and the wide ears) at the top, the thin tail below. A
// mouse drawn facing south has its widest row low; one drawn sideways has
// its widest row through the middle and its mass off the vertical axis.
TEST(AssetArt, MouseFramesFaceNorth) {
  for (const char* frame : {"assets/canonical/mouse-idle-frame-0.svg", "assets/canonical/mouse-idle-frame-1.svg",
                            "assets/canonical/mouse-scurry-frame-0.svg", "assets/canonical/mouse-scurry-frame-1.svg"}) {
    SCOPED_TRACE(frame);
    Surface image = load_rgba(frame, 64, 64);
    ASSERT_TRUE(image);
    const AlphaProfile p = alpha_profile(image.get());
    EXPECT_LT(p.top_solid_row, 16) << "the nose tip belongs in the top quarter";
    EXPECT_LT(p.widest_row, 24) << "the ears, the widest part, belong at the head end";
    EXPECT_LT(p.centroid_y, (image->h - 1) / 2.0) << "the mass leans toward the head";
    EXPECT_NEAR(p.centroid_x, (image->w - 1) / 2.0, 2.5) << "the body runs along the vertical axis";
  }
}

int differing_pixels(const SDL_Surface* a, const SDL_Surface* b) {
  int differing = 0;
  for (int y = 0; y < std::min(a->h, b->h); ++y) {
    for (int x = 0; x < std::min(a->w, b->w); ++x) {
      const uint8_t* pa = pixel(a, x, y);
      const uint8_t* pb = pixel(b, x, y);
      int distance = 0;
      for (int c = 0; c < 4; ++c) distance = std::max(distance, std::abs(pa[c] - pb[c]));
      differing += distance > 48 ? 1 : 0;
    }
  }
  return differing;
}

struct MeanColor {
  double r = 0, g = 0, b = 0;
};

MeanColor mean_visible_color(const SDL_Surface* image) {
  MeanColor mean;
  double weight = 0;
  for (int y = 0; y < image->h; ++y) {
    for (int x = 0; x < image->w; ++x) {
      const uint8_t* p = pixel(image, x, y);
      const double a = p[3] / 255.0;
      mean.r += a * p[0] / 255.0;
      mean.g += a * p[1] / 255.0;
      mean.b += a * p[2] / 255.0;
      weight += a;
    }
  }
  return {mean.r / weight, mean.g / weight, mean.b / weight};
}

TEST(AssetArt, AnimationFramesAndPickerStatesDiffer) {
  const std::pair<const char*, const char*> frame_pairs[] = {
      {"assets/canonical/mouse-idle-frame-0.svg", "assets/canonical/mouse-idle-frame-1.svg"},
      {"assets/canonical/mouse-scurry-frame-0.svg", "assets/canonical/mouse-scurry-frame-1.svg"},
  };
  for (const auto& [first, second] : frame_pairs) {
    Surface a = load_rgba(first, 64, 64), b = load_rgba(second, 64, 64);
    ASSERT_TRUE(a && b);
    EXPECT_GE(differing_pixels(a.get(), b.get()), 40) << first << " and " << second << " look the same";
  }
  // The picker draws both buttons at 400 x 108; their colours must tell them apart.
  Surface selected = load_rgba("assets/canonical/picker-button-selected.svg", 400, 108);
  Surface unselected = load_rgba("assets/canonical/picker-button-unselected.svg", 400, 108);
  ASSERT_TRUE(selected && unselected);
  const MeanColor s = mean_visible_color(selected.get()), u = mean_visible_color(unselected.get());
  EXPECT_GT(std::abs(s.r - u.r) + std::abs(s.g - u.g) + std::abs(s.b - u.b), 0.15);
}

struct Wav {
  uint16_t format = 0, channels = 0, bits = 0, block_align = 0;
  uint32_t rate = 0, byte_rate = 0;
  std::vector<int16_t> samples;
  bool has_fmt = false, has_data = false;
};

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// A RIFF/WAVE reader: walks the chunks, reads "fmt " and "data", skips others.
Wav parse_wav(const std::vector<uint8_t>& bytes) {
  Wav wav;
  if (bytes.size() < 12 || std::string_view(reinterpret_cast<const char*>(bytes.data()), 4) != "RIFF" ||
      std::string_view(reinterpret_cast<const char*>(bytes.data()) + 8, 4) != "WAVE") {
    return wav;
  }
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::string_view id(reinterpret_cast<const char*>(bytes.data()) + at, 4);
    const uint32_t size = le32(bytes, at + 4);
    const size_t body = at + 8;
    if (size > bytes.size() - body) break;
    if (id == "fmt " && size >= 16) {
      wav.has_fmt = true;
      wav.format = le16(bytes, body);
      wav.channels = le16(bytes, body + 2);
      wav.rate = le32(bytes, body + 4);
      wav.byte_rate = le32(bytes, body + 8);
      wav.block_align = le16(bytes, body + 12);
      wav.bits = le16(bytes, body + 14);
    } else if (id == "data") {
      wav.has_data = true;
      for (size_t i = 0; i + 1 < size; i += 2) wav.samples.push_back(static_cast<int16_t>(le16(bytes, body + i)));
    }
    at = body + size + (size & 1);
  }
  return wav;
}

TEST(AssetSounds, ArePcm48kMonoWithHeadroomAndAPromptClickFreeStart) {
  constexpr int onset_window = 480;  // 10 ms
  for (const char* file : sound_files) {
    SCOPED_TRACE(file);
    const Wav wav = parse_wav(read_bytes(bin_dir / file));
    ASSERT_TRUE(wav.has_fmt && wav.has_data) << "not a RIFF/WAVE file with fmt and data chunks";
    EXPECT_EQ(wav.format, 1);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.rate, 48000u);
    EXPECT_EQ(wav.bits, 16);
    EXPECT_EQ(wav.block_align, 2);
    EXPECT_EQ(wav.byte_rate, 96000u);
    ASSERT_GT(wav.samples.size(), static_cast<size_t>(onset_window));
    EXPECT_LT(wav.samples.size(), 3u * 48000) << "a cue sound should be short";

    int peak = 0, onset_peak = 0;
    for (size_t i = 0; i < wav.samples.size(); ++i) {
      const int magnitude = std::abs(static_cast<int>(wav.samples[i]));
      peak = std::max(peak, magnitude);
      if (i < onset_window) onset_peak = std::max(onset_peak, magnitude);
    }
    EXPECT_LT(peak, 32767 * 9 / 10) << "no headroom: the sound may clip";
    EXPECT_GT(peak, 32767 / 4) << "too quiet";
    EXPECT_GT(onset_peak, peak / 4) << "the sound must be heard within 10 ms";
    // Faded in and out, so playback starts and ends without a click.
    EXPECT_LT(std::abs(static_cast<int>(wav.samples.front())), 328);
    EXPECT_LT(std::abs(static_cast<int>(wav.samples.back())), 328);
  }
}

TEST(AssetSounds, SynthesisIsDeterministic) {
  const fs::path out = fs::temp_directory_path() / ("quillfen-sounds-" + std::to_string(::getpid()));
  fs::create_directories(out);
  for (const char* file : sound_files) {
    const fs::path name = fs::path(file).filename();
    const fs::path recipe = fs::path(QUILLFEN_SOUND_RECIPES) / name.stem().concat(".sound");
    const std::string command =
        std::string("\"") + QUILLFEN_SOUND_SYNTH + "\" \"" + recipe.string() + "\" \"" + (out / name).string() + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0) << name;
    EXPECT_EQ(read_bytes(out / name), read_bytes(bin_dir / file)) << name;
  }
  fs::remove_all(out);
}

}  // namespace
