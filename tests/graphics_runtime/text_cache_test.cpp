/*
 * Tests the text cache through its C-style entry points: loading fonts by path and size, measuring
 * text, caching texts as reference-counted run ids, and turning runs and inline strings into
 * images on an SDL software renderer. The TextCache fixture pairs text_set_renderer in SetUp with
 * text_shutdown in TearDown, and TextImages adds a black 1600 by 200 surface with a renderer for
 * the cache to draw with. Damaged fonts are built in memory by patching bytes of the system font,
 * then written to the test temp folder, because loading takes a path. text_rasterisation_count
 * shows when an image is made anew, and text_end_frame drives the eviction of inline images.
 */
#include "text_cache.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "asset_root.hpp"

using namespace vexlor_graphics;

namespace {

// font_folder serves two tests: it is a path that must not load as a font, and it is the asset
// root for relative font paths.
constexpr const char* font_folder = "/usr/share/fonts/truetype/dejavu";
constexpr const char* font_path = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// Texts of the game, of several lengths and shapes.
const char* const game_texts[] = {"QUILLFEN MAZE 3",
                                  "EASY",
                                  "CHALLENGING",
                                  "TAP / HOLD TOWARD PATH  -  HOLD ARROWS / WASD",
                                  "More from Kelm Varnholt at Varnholt Labs",
                                  "x"};

// Every test starts with empty tables, no renderer and density 1.
class TextCache : public ::testing::Test {
 protected:
  void SetUp() override {
    // An unreadable test font stops the test here, rather than letting every later load fail with
    // handle 0.
    ASSERT_EQ(access(font_path, R_OK), 0) << font_path << " is missing (scripts/deps.sh installs fonts-dejavu-core)";
    // With a null renderer only measuring works; images need a renderer, as the test of gone
    // renderers shows.
    text_set_renderer(nullptr, 1.0f);
  }
  void TearDown() override { text_shutdown(); }

  // Checks the handle with EXPECT so the test goes on, and returns it even when it is 0.
  static int32_t load(int32_t size) {
    const int32_t font = vexlor_load_font(font_path, size);
    EXPECT_GT(font, 0);
    return font;
  }
};

// A software renderer over an opaque black surface, as the headless display
// draws.
class TextImages : public TextCache {
 protected:
  static constexpr int surface_width = 1600;
  static constexpr int surface_height = 200;

  void SetUp() override {
    TextCache::SetUp();
    // ARGB8888 at 32 bits is also the format draw reads back in, so each pixel compares as one
    // 0xAARRGGBB word.
    surface = SDL_CreateRGBSurfaceWithFormat(0, surface_width, surface_height, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(surface, nullptr) << SDL_GetError();
    renderer = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    // Called after the base SetUp, so the cache now draws with this renderer at density 1.
    text_set_renderer(renderer, 1.0f);
  }
  // text_shutdown runs while the renderer still exists. The base TearDown is not called, so its
  // one step is repeated here.
  void TearDown() override {
    text_shutdown();
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    if (surface != nullptr) SDL_FreeSurface(surface);
  }

  // Draws the image at (x, y) over black and reads the surface back.
  std::vector<uint32_t> draw(const TextImage& image, int x, int y) {
    // Clearing to opaque black on each call means any non-black pixel read back comes from the
    // image.
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    const SDL_Rect target{x, y, image.width_px, image.height_px};
    // The const_cast only fits the SDL signature; the texture is created and destroyed within this
    // call.
    SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, const_cast<SDL_Surface*>(image.pixels));
    EXPECT_NE(texture, nullptr) << SDL_GetError();
    // With blending, the image's alpha scales its white ink over black, so partly covered pixels
    // come out grey.
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    SDL_RenderCopy(renderer, texture, nullptr, &target);
    SDL_DestroyTexture(texture);
    // 1600 × 200 = 320000 pixels, with row y starting at index y × 1600; the pitch passed below is
    // 1600 × 4 bytes.
    std::vector<uint32_t> pixels(static_cast<size_t>(surface_width) * surface_height);
    EXPECT_EQ(SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), surface_width * 4), 0);
    return pixels;
  }

  // Ends `count` frames without drawing anything.
  static void idle_frames(int count) {
    // With nothing drawn between frame ends, these calls only age the cached inline images.
    for (int k = 0; k < count; ++k) text_end_frame();
  }

  SDL_Surface* surface = nullptr;
  SDL_Renderer* renderer = nullptr;
};

std::string write_file(const char* name, const std::string& bytes) {
  const std::string path = testing::TempDir() + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  // If the file cannot be opened, nothing is written but the path is still returned, and the load
  // under test then fails as for a missing file.
  if (file != nullptr) {
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  return path;
}

TEST_F(TextCache, FontsLoadAtSizesOneTo1024AndReportTheirStatus) {
  // Sizes 1 and 1024 are the ends of the accepted range; 0 and 1025 are refused in the next test.
  const int32_t smallest = load(1), usual = load(26), largest = load(1024);
  EXPECT_NE(smallest, usual);
  EXPECT_NE(usual, largest);
  // Expects 3 for each loaded handle, 0 for handles not above zero, and 4 for a handle never
  // issued or already released.
  for (int32_t font : {smallest, usual, largest}) EXPECT_EQ(vexlor_font_status(font), 3);
  EXPECT_EQ(vexlor_font_status(0), 0);
  EXPECT_EQ(vexlor_font_status(-7), 0);
  EXPECT_EQ(vexlor_font_status(largest + 1000), 4) << "unknown handle";

  // Releasing a handle never issued, or handle 0, must leave the loaded fonts untouched.
  vexlor_gfx_release_font(largest + 1000);  // unknown: nothing happens
  vexlor_gfx_release_font(0);
  EXPECT_EQ(vexlor_font_status(usual), 3);
  vexlor_gfx_release_font(usual);
  // Once released, the handle reports the same 4 as one never issued, and a second release must
  // not affect the other fonts.
  EXPECT_EQ(vexlor_font_status(usual), 4);
  vexlor_gfx_release_font(usual);  // twice is harmless
  EXPECT_EQ(vexlor_font_status(smallest), 3);
}

TEST_F(TextCache, BadFontFilesAndSizesGiveNoHandle) {
  // header_only holds just these 8 bytes, garbage is 4096 copies of one byte, and empty has no
  // bytes at all.
  const std::string ttf_header_only = write_file("header_only.ttf", std::string("\0\1\0\0\0\x0C\0\x80", 8));
  const std::string garbage = write_file("garbage.ttf", std::string(4096, '\x5A'));
  const std::string empty = write_file("empty.ttf", "");
  struct Case {
    const char* what;
    const char* path;
    int32_t size;
  } cases[] = {
      {"missing file", "/nonexistent/folder/ui.ttf", 20},
      {"file that is not a font", garbage.c_str(), 20},
      {"truncated font", ttf_header_only.c_str(), 20},
      {"empty file", empty.c_str(), 20},
      {"a folder", font_folder, 20},
      {"no path", nullptr, 20},
      {"size 0", font_path, 0},
      {"negative size", font_path, -12},
      {"size above 1024", font_path, 1025},
      {"absurd size", font_path, std::numeric_limits<int32_t>::max()},
  };
  // Every case must give handle 0; what names the case in the failure message.
  for (const Case& c : cases) EXPECT_EQ(vexlor_load_font(c.path, c.size), 0) << c.what;
}

std::string read_font(const char* path) {
  FILE* file = std::fopen(path, "rb");
  std::string bytes;
  char block[65536];
  // Reads in 64 KiB blocks until fread returns 0. If the file does not open, the result is an
  // empty string.
  for (size_t got; file != nullptr && (got = std::fread(block, 1, sizeof block, file)) > 0;) bytes.append(block, got);
  if (file != nullptr) std::fclose(file);
  return bytes;
}

// The offset of a table in a TrueType file, from its table directory.
size_t table_offset(const std::string& font, const char* tag) {
  // Big-endian reads: u16 joins two bytes and u32 joins two u16s, so bytes 00 01 02 03 give
  // 0x00010203.
  const auto u16 = [&](size_t at) { return size_t(uint8_t(font[at])) << 8 | uint8_t(font[at + 1]); };
  const auto u32 = [&](size_t at) { return u16(at) << 16 | u16(at + 2); };
  // The entry count is the u16 at byte 4, and entries are 16 bytes each from byte 12, with the tag
  // first and the 4-byte offset at +8. For example, the third entry (k = 2) starts at 44 and its
  // offset is read from byte 52.
  for (size_t k = 0; k < u16(4); ++k)
    if (font.compare(12 + 16 * k, 4, tag) == 0) return u32(12 + 16 * k + 8);
  // ADD_FAILURE marks the test failed but still returns 0, so callers go on patching from the
  // file's start.
  ADD_FAILURE() << "no " << tag << " table";
  return 0;
}

// The test font with every vertical metric 0: ascent, descent and gap in
// hhea, and the typographic and Windows ones in OS/2.
std::string font_without_line_height() {
  std::string font = read_font(font_path);
  const size_t hhea = table_offset(font, "hhea");
  const size_t os2 = table_offset(font, "OS/2");
  // Each listed field is two big-endian bytes, zeroed by clearing both; these are the eight
  // metrics named above.
  for (size_t field : {hhea + 4, hhea + 6, hhea + 8, os2 + 68, os2 + 70, os2 + 72, os2 + 74, os2 + 76})
    font[field] = font[field + 1] = '\0';
  return font;
}

// The test font with its character map and its glyph names renamed away
// (FreeType makes a character map from the names when there is none): no
// character has a glyph.
std::string font_without_character_map() {
  std::string font = read_font(font_path);
  const auto u16 = [&](size_t at) { return size_t(uint8_t(font[at])) << 8 | uint8_t(font[at + 1]); };
  // Only the first tag byte changes to 'x', so the directory no longer lists a table under either
  // tag, while every size and offset stays as it was.
  for (size_t k = 0; k < u16(4); ++k)
    for (const char* tag : {"cmap", "post"})
      if (font.compare(12 + 16 * k, 4, tag) == 0) font[12 + 16 * k] = 'x';
  return font;
}

// A font file that opens but could not lay out any text is refused at load,
// and standard error says why.
TEST_F(TextCache, FontsThatCannotLayOutTextAreRefusedWithTheReason) {
  const std::string flat = write_file("flat.ttf", font_without_line_height());
  const std::string blank = write_file("blank.ttf", font_without_character_map());
  const std::pair<std::string, std::string> cases[] = {
      {flat, "cannot load font " + flat + ": it gives no line height above 0"},
      {blank, "cannot load font " + blank + ": it has no glyph for any printable ASCII character"},
  };
  for (const auto& [path, message] : cases) {
    // Stderr is captured per case, so each message is looked for only in what its own load
    // printed.
    testing::internal::CaptureStderr();
    EXPECT_EQ(vexlor_load_font(path.c_str(), 20), 0) << path;
    const std::string said = testing::internal::GetCapturedStderr();
    // find only requires the message to be contained; other text around it is allowed.
    EXPECT_NE(said.find(message), std::string::npos) << said;
  }
}

// The test font with every glyph's advance at 65535 units, some 32 em: a
// line of text claims a huge image.
std::string font_with_huge_advances() {
  std::string font = read_font(font_path);
  const size_t hhea = table_offset(font, "hhea");
  const size_t hmtx = table_offset(font, "hmtx");
  // Reads the number of horizontal metric entries, a big-endian u16 at hhea + 34. hmtx holds that
  // many 4-byte entries, and the loop sets the first two bytes of each to 0xFF 0xFF, which is
  // 65535.
  const size_t metrics = size_t(uint8_t(font[hhea + 34])) << 8 | uint8_t(font[hhea + 35]);
  for (size_t k = 0; k < metrics; ++k) font[hmtx + 4 * k] = font[hmtx + 4 * k + 1] = '\xFF';
  return font;
}

// Such a text is not drawn rather than made into an image of gigabytes, and
// standard error says so; the font's ordinary texts still draw.
TEST_F(TextImages, ATextWhoseImageWouldBeHugeIsNotDrawn) {
  const std::string wide = write_file("wide.ttf", font_with_huge_advances());
  // The load succeeds because the line height and glyphs are intact; only the widths are huge.
  const int32_t font = vexlor_load_font(wide.c_str(), 64);
  ASSERT_GT(font, 0);
  TextImage image{};
  testing::internal::CaptureStderr();
  // Eighteen characters at some 32 em each, at 64 px per em, claim roughly 18 × 32 × 64 ≈ 36900 px
  // of width.
  EXPECT_FALSE(inline_text_image(font, "BREWING A NEW MAZE", &image));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("cannot draw the text \"BREWING A NEW MAZE\" in font " + std::to_string(font) +
                      ": its image would be "),
            std::string::npos)
      << said;
  // A single glyph, about 32 × 64 = 2048 px wide, is still drawn, so the refusal follows the size
  // of the text's image rather than the font.
  EXPECT_TRUE(inline_text_image(font, "I", &image)) << "one glyph fits";
  vexlor_gfx_release_font(font);
}

TEST_F(TextCache, RelativeFontPathsResolveThroughTheAssetRoot) {
  // A relative path is resolved under the asset root, so this name points at the same file as
  // font_path.
  ASSERT_TRUE(set_asset_root(font_folder));
  const int32_t font = vexlor_load_font("DejaVuSans-Bold.ttf", 20);
  EXPECT_GT(font, 0);
  // Equal widths show the relative load got the same file at the same size.
  EXPECT_FLOAT_EQ(vexlor_measure_text(font, "EASY"), vexlor_measure_text(load(20), "EASY"));
  EXPECT_EQ(vexlor_load_font("DejaVuSans-Missing.ttf", 20), 0);
}

TEST_F(TextCache, MeasureGrowsWithTheTextAndAddsUp) {
  const int32_t font = load(22);
  // Empty text measures exactly 0.
  EXPECT_EQ(vexlor_measure_text(font, ""), 0.0f);
  const std::string text = "CHALLENGING";
  float previous = 0.0f;
  // Each prefix must be strictly wider than the one before it, from the first letter up to the
  // whole word.
  for (size_t length = 1; length <= text.size(); ++length) {
    const float width = vexlor_measure_text(font, text.substr(0, length).c_str());
    EXPECT_GT(width, previous) << text.substr(0, length);
    previous = width;
  }
  const float whole = vexlor_measure_text(font, "MAZE COMPLETE");
  const float parts = vexlor_measure_text(font, "MAZE ") + vexlor_measure_text(font, "COMPLETE");
  // The 1.5 unit tolerance covers kerning between the trailing space and the next word.
  EXPECT_NEAR(whole, parts, 1.5f) << "only kerning at the join may differ";

  const float doubled = vexlor_measure_text(load(44), "MAZE COMPLETE");
  // The width at size 44 divided by the width at size 22 must be 2, within 2%.
  EXPECT_NEAR(doubled / whole, 2.0f, 0.04f) << "widths follow the font size";
}

TEST_F(TextCache, MeasurementsDoNotDependOnTheDensity) {
  struct Sample {
    int32_t font;
    float width;
    float run_height;
  };
  std::vector<Sample> at_one;
  // Three sizes × six game texts make 18 samples, stored in this nesting order.
  for (int32_t size : {17, 22, 30}) {
    const int32_t font = load(size);
    for (const char* text : game_texts) {
      at_one.push_back({font, vexlor_measure_text(font, text),
                        vexlor_gfx_measure_text_cached_height(vexlor_gfx_cache_text(font, text))});
    }
  }
  for (float scale : {1.25f, 1.5f, 2.0f, 3.0f}) {
    // With a null renderer only the density changes. Fonts loaded earlier must still measure as at
    // density 1, and so must fresh fonts loaded at the new density.
    text_set_renderer(nullptr, scale);
    size_t sample = 0;
    for (int32_t size : {17, 22, 30}) {
      for (const char* text : game_texts) {
        // sample walks the same nesting as the loop above, so indices 0 to 17 line up with at_one.
        const Sample& expected = at_one[sample++];
        const int32_t fresh = vexlor_load_font(font_path, size);
        const int32_t run = vexlor_gfx_cache_text(fresh, text);
        EXPECT_NEAR(vexlor_measure_text(expected.font, text), expected.width, 1.0f) << scale << " " << text;
        EXPECT_NEAR(vexlor_gfx_measure_text_cached(run), expected.width, 1.0f) << scale << " " << text;
        EXPECT_NEAR(vexlor_gfx_measure_text_cached_height(run), expected.run_height, 1.0f) << scale << " " << text;
        // fresh is released each time, so the loop does not pile up 18 fonts per density.
        vexlor_gfx_release_font(fresh);
      }
    }
  }
}

TEST_F(TextCache, MeasuringBadInputGivesZero) {
  const int32_t font = load(20), released = load(20);
  EXPECT_GT(vexlor_measure_text(released, "EASY"), 0.0f) << "measured (and kept) while the font is there";
  vexlor_gfx_release_font(released);
  EXPECT_EQ(vexlor_measure_text(font + 1000, "EASY"), 0.0f);
  EXPECT_EQ(vexlor_measure_text(0, "EASY"), 0.0f);
  // A released handle measures 0, like a handle never issued.
  EXPECT_EQ(vexlor_measure_text(released, "EASY"), 0.0f);
  EXPECT_EQ(vexlor_measure_text(font, nullptr), 0.0f);
  // Invalid UTF-8 measures 0 here, whereas inline_text_image draws such bytes replaced.
  EXPECT_EQ(vexlor_measure_text(font, "EA\xFFSY"), 0.0f);
  EXPECT_GT(vexlor_measure_text(font, "EASY"), 0.0f);
}

TEST_F(TextCache, RunsCarryTheirWidthAndTheFontsLineHeight) {
  const int32_t font = load(24);
  const int32_t short_run = vexlor_gfx_cache_text(font, "EASY");
  const int32_t long_run = vexlor_gfx_cache_text(font, "BREWING A NEW MAZE");
  const int32_t low_run = vexlor_gfx_cache_text(font, "gjpqy");
  ASSERT_GT(short_run, 0);
  ASSERT_GT(long_run, 0);
  ASSERT_GT(low_run, 0);
  EXPECT_NE(short_run, long_run);
  EXPECT_FLOAT_EQ(vexlor_gfx_measure_text_cached(short_run), vexlor_measure_text(font, "EASY"));
  EXPECT_FLOAT_EQ(vexlor_gfx_measure_text_cached(long_run), vexlor_measure_text(font, "BREWING A NEW MAZE"));
  const float height = vexlor_gfx_measure_text_cached_height(short_run);
  // A font's line height must be within 1 of its size, here 24.
  EXPECT_NEAR(height, 24.0f, 1.0f) << "a font's size is the height of its line";
  EXPECT_EQ(vexlor_gfx_measure_text_cached_height(long_run), height) << "one line height per font";
  // Descenders do not change the height, which is set per font rather than per text.
  EXPECT_EQ(vexlor_gfx_measure_text_cached_height(low_run), height);
}

TEST_F(TextCache, CachingBadInputGivesNoRun) {
  const int32_t font = load(20);
  struct Case {
    const char* what;
    int32_t font;
    const char* text;
  } cases[] = {
      {"no font", 0, "EASY"},
      {"unknown font", font + 1000, "EASY"},
      {"no text", font, nullptr},
      {"invalid byte", font, "EA\xFFSY"},
      {"overlong encoding", font, "\xC0\xAF"},
      {"truncated sequence", font, "EURO \xE2\x82"},
      {"surrogate", font, "\xED\xA0\x80"},
  };
  for (const Case& c : cases) {
    // Replacing with previous id 0 must fail in the same way and give 0 instead of a run.
    EXPECT_EQ(vexlor_gfx_cache_text(c.font, c.text), 0) << c.what;
    EXPECT_EQ(vexlor_gfx_replace_text(0, c.font, c.text), 0) << c.what;
  }
  EXPECT_EQ(vexlor_gfx_measure_text_cached(0), 0.0f);
  EXPECT_EQ(vexlor_gfx_measure_text_cached(-3), 0.0f);
  EXPECT_EQ(vexlor_gfx_measure_text_cached_height(12345), 0.0f);
  // Valid two- and three-byte sequences pass, so the cases above fail for their encoding alone.
  EXPECT_GT(vexlor_gfx_cache_text(font, "caf\xC3\xA9 \xE2\x82\xAC"), 0) << "multi-byte UTF-8 is fine";
}

TEST_F(TextCache, EmptyTextIsARunOfWidthZero) {
  const int32_t font = load(20);
  // Even an empty text gets a run id above 0.
  const int32_t run = vexlor_gfx_cache_text(font, "");
  ASSERT_GT(run, 0);
  EXPECT_EQ(vexlor_gfx_measure_text_cached(run), 0.0f);
  // Its height is the font's line height, the same as for a run that has ink.
  EXPECT_EQ(vexlor_gfx_measure_text_cached_height(run),
            vexlor_gfx_measure_text_cached_height(vexlor_gfx_cache_text(font, "EASY")));
}

TEST_F(TextCache, ReplaceReleasesThePreviousRunOnlyOnSuccess) {
  const int32_t font = load(20);
  const int32_t art = vexlor_gfx_cache_text(font, "LOADING ART");
  const int32_t audio = vexlor_gfx_replace_text(art, font, "LOADING AUDIO");
  ASSERT_GT(audio, 0);
  // The new text gets a new id, and art then measures 0 in both width and height.
  EXPECT_NE(audio, art);
  EXPECT_EQ(vexlor_gfx_measure_text_cached(art), 0.0f) << "the previous run is gone";
  EXPECT_EQ(vexlor_gfx_measure_text_cached_height(art), 0.0f);
  EXPECT_FLOAT_EQ(vexlor_gfx_measure_text_cached(audio), vexlor_measure_text(font, "LOADING AUDIO"));

  EXPECT_EQ(vexlor_gfx_replace_text(audio, font, "bad \xFF"), 0);
  EXPECT_EQ(vexlor_gfx_replace_text(audio, font + 1000, "LOADING"), 0);
  // Both failed replaces return 0 and leave audio measurable.
  EXPECT_GT(vexlor_gfx_measure_text_cached(audio), 0.0f) << "a failed replace keeps the previous run";

  // The same font and text return the id that was passed in, and audio is not released.
  EXPECT_EQ(vexlor_gfx_replace_text(audio, font, "LOADING AUDIO"), audio) << "same text: the same run stays";
  EXPECT_GT(vexlor_gfx_measure_text_cached(audio), 0.0f);
  // An unknown previous id does not make the replace fail.
  EXPECT_GT(vexlor_gfx_replace_text(987654, font, "LOADING"), 0) << "an unknown previous id is ignored";
}

TEST_F(TextCache, TheSameTextInTheSameFontIsOneRunWithReferences) {
  const int32_t font = load(20), other_font = load(20);
  const int32_t first = vexlor_gfx_cache_text(font, "EASY");
  const int32_t second = vexlor_gfx_cache_text(font, "EASY");
  EXPECT_EQ(first, second);
  // Runs are keyed by font handle and bytes, so another handle of the same file at the same size,
  // or an added trailing space, gives another id.
  EXPECT_NE(vexlor_gfx_cache_text(other_font, "EASY"), first);
  EXPECT_NE(vexlor_gfx_cache_text(font, "EASY "), first);

  // first and second are one id holding two references, and each replace drops one of them.
  ASSERT_GT(vexlor_gfx_replace_text(first, font, "MODERATE"), 0);
  EXPECT_GT(vexlor_gfx_measure_text_cached(first), 0.0f) << "one reference is left";
  ASSERT_GT(vexlor_gfx_replace_text(second, font, "INSANE"), 0);
  EXPECT_EQ(vexlor_gfx_measure_text_cached(first), 0.0f) << "the last reference is gone";
}

TEST_F(TextCache, ConcurrentCallersSeeConsistentRuns) {
  const int32_t font = load(18);
  // This is 4 threads × 150 texts. k stays under 1000, so w × 1000 + k makes every text distinct,
  // for example LEVEL 2149 for w 2 and k 149.
  constexpr int threads = 4, texts_per_thread = 150;
  std::vector<std::vector<int32_t>> runs(threads);
  std::vector<std::thread> workers;
  for (int w = 0; w < threads; ++w) {
    workers.emplace_back([&, w] {
      // Each worker loads and releases its own font while the other workers cache text in the
      // shared one.
      const int32_t own_font = vexlor_load_font(font_path, 18);
      for (int k = 0; k < texts_per_thread; ++k) {
        const std::string text = "LEVEL " + std::to_string(w * 1000 + k);
        const int32_t run = vexlor_gfx_cache_text(font, text.c_str());
        // Caches "x" in own_font and replaces it at once with "y", churning runs alongside the
        // shared-font caching.
        const int32_t replaced = vexlor_gfx_replace_text(vexlor_gfx_cache_text(own_font, "x"), own_font, "y");
        // A run is kept only when both calls succeeded, and the size assert below then requires
        // that all 150 did.
        if (run > 0 && replaced > 0) runs[w].push_back(run);
      }
      vexlor_gfx_release_font(own_font);
    });
  }
  for (std::thread& worker : workers) worker.join();
  std::vector<int32_t> all;
  for (int w = 0; w < threads; ++w) {
    ASSERT_EQ(runs[w].size(), static_cast<size_t>(texts_per_thread));
    for (int k = 0; k < texts_per_thread; ++k) {
      const std::string text = "LEVEL " + std::to_string(w * 1000 + k);
      // Each id, checked after all threads have joined, must still measure its own text.
      EXPECT_FLOAT_EQ(vexlor_gfx_measure_text_cached(runs[w][k]), vexlor_measure_text(font, text.c_str()));
      all.push_back(runs[w][k]);
    }
  }
  std::sort(all.begin(), all.end());
  // After sorting, the absence of equal neighbours means no two texts shared an id.
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "every text got its own id";
}

TEST_F(TextImages, RunImageIsWhiteInkInsideItsMeasuredBox) {
  const int32_t font = load(26);
  const char* text = "More from Kelm Varnholt at Varnholt Labs";
  int width_at_one = 0;
  for (float scale : {1.0f, 2.0f}) {
    // The same run is imaged at density 1 and then at density 2; a separate image is made for each
    // density.
    text_set_renderer(renderer, scale);
    const int32_t run = vexlor_gfx_cache_text(font, text);
    TextImage image{};
    ASSERT_TRUE(text_run_image(run, &image)) << scale;
    ASSERT_NE(image.pixels, nullptr);
    // width and height are in logical units, that is, pixels divided by the density.
    EXPECT_FLOAT_EQ(image.width, image.width_px / scale);
    EXPECT_FLOAT_EQ(image.height, image.height_px / scale);
    // The run was measured at density 1; its image at another density may
    // round differently.
    EXPECT_NEAR(image.width, vexlor_gfx_measure_text_cached(run), 1.0f) << "the image is the measured box";
    EXPECT_NEAR(image.height, vexlor_gfx_measure_text_cached_height(run), 1.0f);
    if (scale == 1.0f) width_at_one = image.width_px;
    if (scale == 2.0f) {
      // At density 2 the pixel width must be within 4 px of twice the width at density 1.
      EXPECT_NEAR(image.width_px, 2 * width_at_one, 4) << "crisp: rasterised at twice the pixels";
    }

    const int x0 = 10, y0 = 20;
    const std::vector<uint32_t> pixels = draw(image, x0, y0);
    int ink = 0, solid = 0, rightmost = -1, outside = 0, tinted = 0;
    for (int y = 0; y < surface_height; ++y) {
      for (int x = 0; x < surface_width; ++x) {
        const uint32_t pixel = pixels[static_cast<size_t>(y) * surface_width + x];
        // In ARGB8888 words, red is bits 16–23, green bits 8–15 and blue bits 0–7; alpha is not
        // looked at.
        const uint32_t red = (pixel >> 16) & 0xFF, green = (pixel >> 8) & 0xFF, blue = pixel & 0xFF;
        // Pure black is the cleared background, not ink.
        if (red == 0 && green == 0 && blue == 0) continue;
        const bool inside = x >= x0 && x < x0 + image.width_px && y >= y0 && y < y0 + image.height_px;
        outside += inside ? 0 : 1;
        tinted += red == green && green == blue ? 0 : 1;
        solid += red == 255 ? 1 : 0;
        rightmost = std::max(rightmost, x);
        ++ink;
      }
    }
    EXPECT_EQ(outside, 0) << "ink outside the measured box";
    EXPECT_EQ(tinted, 0) << "the text is white (grey where partly covered)";
    // The thresholds grow with the square of the density, as pixel area does: at density 2 they
    // require over 400 fully covered pixels and over 8000 ink pixels.
    EXPECT_GT(solid, 100 * scale * scale) << "bold strokes are fully covered";
    EXPECT_GT(ink, 2000 * scale * scale);
    // For example, an image 500 px wide drawn at x0 = 10 needs ink beyond x = 460.
    EXPECT_GT(rightmost, x0 + image.width_px * 9 / 10) << "the text fills its box";
  }
}

TEST_F(TextImages, ARunIsRasterisedOnceWhateverTheFramesDraw) {
  const int32_t font = load(22);
  const uint64_t before = text_rasterisation_count();
  const int32_t run = vexlor_gfx_cache_text(font, "MAZE COMPLETE");
  EXPECT_EQ(text_rasterisation_count(), before) << "rasterised on first draw";
  TextImage first{}, again{};
  // Draws the run and ends the frame 300 times; a referenced run's image must survive every one of
  // those frames.
  for (int frame = 0; frame < 300; ++frame) {
    ASSERT_TRUE(text_run_image(run, &again));
    text_end_frame();
  }
  ASSERT_TRUE(text_run_image(vexlor_gfx_cache_text(font, "MAZE COMPLETE"), &first));
  // Equal pixel pointers mean the very same image, not one drawn again.
  EXPECT_EQ(first.pixels, again.pixels);
  ASSERT_TRUE(inline_text_image(font, "MAZE COMPLETE", &first)) << "an inline text shares the run's image";
  EXPECT_EQ(first.pixels, again.pixels);
  // The run, the repeated cache call and the inline text together cost one rasterisation.
  EXPECT_EQ(text_rasterisation_count(), before + 1);

  text_set_renderer(renderer, 1.0f);  // the same renderer and density: nothing changes
  ASSERT_TRUE(text_run_image(run, &first));
  EXPECT_EQ(text_rasterisation_count(), before + 1);
  text_set_renderer(renderer, 2.0f);
  ASSERT_TRUE(text_run_image(run, &first));
  // Density 2 makes a second image, so the count becomes before + 2.
  EXPECT_EQ(text_rasterisation_count(), before + 2) << "a new density is a new image";
  EXPECT_NEAR(first.width, again.width, 1.0f) << "twice the pixels, the same logical width";

  text_set_renderer(nullptr, 2.0f);
  // With no renderer there is no image, though the run itself stays cached.
  EXPECT_FALSE(text_run_image(run, &first)) << "no renderer, no image";
  EXPECT_GT(vexlor_gfx_measure_text_cached(run), 0.0f) << "measuring needs no renderer";
}

TEST_F(TextImages, RunsWithoutInkAndGoneRunsDrawNothing) {
  const int32_t font = load(22), other = load(22);
  const uint64_t before = text_rasterisation_count();
  TextImage image{};
  // An empty text's run has no ink and so no image, ids 0 and 4242 have none either, and none of
  // these rasterise.
  EXPECT_FALSE(text_run_image(vexlor_gfx_cache_text(font, ""), &image));
  EXPECT_FALSE(text_run_image(0, &image));
  EXPECT_FALSE(text_run_image(4242, &image));
  EXPECT_EQ(text_rasterisation_count(), before);

  const int32_t run = vexlor_gfx_cache_text(font, "EASY");
  // kept is cached in another handle, so it must survive the release of font.
  const int32_t kept = vexlor_gfx_cache_text(other, "EASY");
  ASSERT_TRUE(text_run_image(run, &image));
  ASSERT_TRUE(inline_text_image(font, "Level 3", &image));
  vexlor_gfx_release_font(font);
  EXPECT_FALSE(text_run_image(run, &image)) << "releasing a font releases its runs";
  EXPECT_EQ(vexlor_gfx_measure_text_cached(run), 0.0f);
  // An inline text in a released font gives no image.
  EXPECT_FALSE(inline_text_image(font, "Level 3", &image));
  text_end_frame();  // the released textures are destroyed here
  EXPECT_TRUE(text_run_image(kept, &image)) << "runs of other fonts stay";
}

TEST_F(TextImages, DensitiesOutsideTheUsableRangeAreLimited) {
  const int32_t font = load(20);
  const int32_t run = vexlor_gfx_cache_text(font, "EASY");
  TextImage image{};
  // 8.0 acts as the upper bound, and its pixel width is what density 100 must match.
  text_set_renderer(renderer, 8.0f);
  ASSERT_TRUE(text_run_image(run, &image));
  const int width_at_eight = image.width_px;
  text_set_renderer(renderer, 1.0f);
  ASSERT_TRUE(text_run_image(run, &image));
  const int width_at_one = image.width_px;
  struct Case {
    float scale;
    int expected_width_px;
  } cases[] = {{std::numeric_limits<float>::quiet_NaN(), width_at_one},
               {0.0f, width_at_one},
               {-2.0f, width_at_one},
               {std::numeric_limits<float>::infinity(), width_at_one},
               {100.0f, width_at_eight}};
  for (const Case& c : cases) {
    // Setting 3.0 first makes each case a real change, because setting the same renderer and
    // density again does nothing.
    text_set_renderer(renderer, 3.0f);
    text_set_renderer(renderer, c.scale);
    ASSERT_TRUE(text_run_image(run, &image)) << c.scale;
    EXPECT_EQ(image.width_px, c.expected_width_px) << c.scale;
    // Whatever the density, the logical width stays within 0.01 of the measured width.
    EXPECT_NEAR(image.width, vexlor_measure_text(font, "EASY"), 0.01f) << c.scale;
  }
}

TEST_F(TextImages, InlineTextsAreCachedByFontAndBytes) {
  const int32_t font = load(20), other = load(20);
  const uint64_t before = text_rasterisation_count();
  TextImage image{}, again{};
  ASSERT_TRUE(inline_text_image(font, "Window 405 x 900", &image));
  ASSERT_TRUE(inline_text_image(font, "Window 405 x 900", &again));
  // The same font and bytes give the same image at the cost of one rasterisation.
  EXPECT_EQ(image.pixels, again.pixels);
  EXPECT_EQ(text_rasterisation_count(), before + 1);
  ASSERT_TRUE(inline_text_image(other, "Window 405 x 900", &again));
  EXPECT_NE(image.pixels, again.pixels) << "another font is another image";
  EXPECT_EQ(text_rasterisation_count(), before + 2);

  // The view holds 13 bytes with a NUL after the first 8. Only those 8 are drawn, so the width
  // matches measuring "Level 12".
  ASSERT_TRUE(inline_text_image(font, std::string_view("Level 12\0junk", 13), &image)) << "drawn up to the NUL";
  EXPECT_NEAR(image.width, vexlor_measure_text(font, "Level 12"), 0.01f);
  ASSERT_TRUE(inline_text_image(font, "bad \xFF byte", &image)) << "invalid bytes are drawn replaced";
  // The width equals that of the text with the invalid byte swapped for this three-byte sequence.
  EXPECT_NEAR(image.width, vexlor_measure_text(font, "bad \xEF\xBF\xBD byte"), 0.01f);
  EXPECT_FALSE(inline_text_image(font, "", &image));
  // A view holding only a NUL counts as empty and gives no image.
  EXPECT_FALSE(inline_text_image(font, std::string_view("\0", 1), &image));
  EXPECT_FALSE(inline_text_image(other + 1000, "Window", &image));
  EXPECT_FALSE(inline_text_image(0, "Window", &image));
}

TEST_F(TextImages, InlineTextsNotDrawnFor120FramesAreEvicted) {
  const int32_t font = load(20);
  TextImage image{};
  const uint64_t before = text_rasterisation_count();
  // Drawing the same inline text over 200 frames rasterises it only once.
  for (int frame = 0; frame < 200; ++frame) {
    ASSERT_TRUE(inline_text_image(font, "Pixels 810 x 1800", &image));
    text_end_frame();
  }
  EXPECT_EQ(text_rasterisation_count(), before + 1);

  // After 119 idle frames followed by one draw, the text is still cached and the count is
  // unchanged.
  idle_frames(119);
  ASSERT_TRUE(inline_text_image(font, "Pixels 810 x 1800", &image));
  text_end_frame();
  EXPECT_EQ(text_rasterisation_count(), before + 1) << "kept through 119 idle frames";

  // After the frame in which it was drawn, 120 idle frames evict it, so the next draw makes a new
  // image.
  idle_frames(120);
  ASSERT_TRUE(inline_text_image(font, "Pixels 810 x 1800", &image));
  EXPECT_EQ(text_rasterisation_count(), before + 2) << "evicted after 120 idle frames";

  const int32_t run = vexlor_gfx_cache_text(font, "HELD BY A RUN");
  ASSERT_TRUE(text_run_image(run, &image));
  // Even 1000 idle frames do not evict a referenced run's image; only its first draw rasterises,
  // bringing the total to before + 3.
  idle_frames(1000);
  ASSERT_TRUE(text_run_image(run, &image));
  EXPECT_EQ(text_rasterisation_count(), before + 3) << "a referenced run keeps its image";
}

TEST_F(TextImages, InlineTextsBeyond512EvictTheLeastRecentlyDrawn) {
  // Size 10 and short texts keep the 600 images small.
  const int32_t font = load(10);
  TextImage image{};
  // text(k) is k followed by '#', which is distinct for every k.
  auto text = [](int k) { return std::to_string(k) + "#"; };
  for (int k = 0; k < 100; ++k) ASSERT_TRUE(inline_text_image(font, text(k), &image));
  text_end_frame();
  // 500 more texts drawn in a second frame make 600 held at the end of that frame.
  for (int k = 100; k < 600; ++k) ASSERT_TRUE(inline_text_image(font, text(k), &image));
  text_end_frame();  // 600 kept would be above 512: the 88 oldest go

  const uint64_t before = text_rasterisation_count();
  // Texts 100 to 599, drawn in the last frame, are all still cached.
  for (int k = 100; k < 600; ++k) ASSERT_TRUE(inline_text_image(font, text(k), &image));
  EXPECT_EQ(text_rasterisation_count(), before) << "the texts of the last frame stay";
  for (int k = 0; k < 100; ++k) ASSERT_TRUE(inline_text_image(font, text(k), &image));
  // Of texts 0 to 99 from the older frame, 88 were evicted (600 − 512) and 12 kept, so redrawing
  // them makes 88 new images.
  EXPECT_EQ(text_rasterisation_count(), before + 88);
}

}  // namespace
