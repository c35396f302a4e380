// The text of a game frame drawn through the text cache: the 17 prepared runs
// and 10 inline texts looked up and copied into the canvas tinted, as the
// runtime draws them, beside a baseline of as many SDL_RenderCopy calls of
// tinted textures made beforehand (SDL's software renderer); and the cost
// of one rasterisation (a cache miss). At the game's window of 405 × 900 at
// density 2.
#include <SDL_ttf.h>
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "canvas_pixels.hpp"
#include "text_cache.hpp"

namespace {

constexpr const char* font_path = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr float density = 2.0f;
constexpr vexlor_graphics::Tint ink{92, 58, 30, 255};

struct RunText {
  int32_t size;
  const char* text;
};

// The game's 17 runs, in the sizes of their font groups at layout scale 1.
constexpr std::array<RunText, 17> run_texts{{{30, "QUILLFEN MAZE 3"},
                                             {30, "QUILLFEN MAZE 3"},
                                             {22, "BREWING A NEW MAZE"},
                                             {22, "LOADING AUDIO"},
                                             {22, "LOADING ART"},
                                             {22, "EASY"},
                                             {22, "MODERATE"},
                                             {22, "CHALLENGING"},
                                             {22, "INSANE"},
                                             {17, "TAP / HOLD TOWARD PATH  -  HOLD ARROWS / WASD"},
                                             {26, "SPACE"},
                                             {26, "More from Kelm Varnholt at Varnholt Labs"},
                                             {22, "Unable to load the maze. Press R to retry."},
                                             {30, "MAZE COMPLETE"},
                                             {22, "LEVEL CLEARED"},
                                             {22, "CONTINUE"},
                                             {17, "TAP, CLICK, OR PRESS ENTER TO CONTINUE"}}};

constexpr std::array<const char*, 10> inline_texts{"Window", "405",  "x",      "900",    "Pixels",
                                                   "810",    "1800", "Usable", "Origin", "Level 12"};

struct PremadeImage {
  SDL_Texture* texture;
  int width_px;
  int height_px;
};

struct Bench {
  SDL_Surface* surface;
  SDL_Renderer* renderer;
  int32_t fonts[4];  // 17, 22, 26, 30
  std::vector<int32_t> runs;
  std::vector<PremadeImage> baseline_images;
  bool ready;
};

int32_t font_for(const Bench& b, int32_t size) {
  switch (size) {
    case 17:
      return b.fonts[0];
    case 22:
      return b.fonts[1];
    case 26:
      return b.fonts[2];
    default:
      return b.fonts[3];
  }
}

// The same white images, made without the cache.
PremadeImage premade_image(SDL_Renderer* renderer, int32_t size, const char* text) {
  const unsigned dpi = static_cast<unsigned>(72 * density);
  TTF_Font* face = TTF_OpenFontDPI(font_path, size, dpi, dpi);
  if (face == nullptr) return {};
  TTF_SetFontHinting(face, TTF_HINTING_LIGHT);
  SDL_Surface* surface = TTF_RenderUTF8_Blended(face, text, SDL_Color{255, 255, 255, 255});
  TTF_CloseFont(face);
  if (surface == nullptr) return {};
  PremadeImage image{SDL_CreateTextureFromSurface(renderer, surface), surface->w, surface->h};
  SDL_FreeSurface(surface);
  SDL_SetTextureBlendMode(image.texture, SDL_BLENDMODE_BLEND);
  SDL_SetTextureColorMod(image.texture, ink.r, ink.g, ink.b);
  return image;
}

Bench& bench() {
  static Bench b = [] {
    Bench made{};
    made.surface = SDL_CreateRGBSurfaceWithFormat(0, 810, 1800, 32, SDL_PIXELFORMAT_ARGB8888);
    made.renderer = made.surface != nullptr ? SDL_CreateSoftwareRenderer(made.surface) : nullptr;
    if (made.renderer == nullptr) return made;
    vexlor_graphics::text_set_renderer(made.renderer, density);
    const int32_t sizes[4] = {17, 22, 26, 30};
    for (int k = 0; k < 4; ++k) made.fonts[k] = vexlor_load_font(font_path, sizes[k]);
    for (const RunText& run : run_texts) {
      made.runs.push_back(vexlor_gfx_cache_text(font_for(made, run.size), run.text));
      made.baseline_images.push_back(premade_image(made.renderer, run.size, run.text));
    }
    for (const char* text : inline_texts) made.baseline_images.push_back(premade_image(made.renderer, 22, text));
    made.ready = TTF_WasInit() > 0;
    for (int32_t run : made.runs) made.ready = made.ready && run > 0;
    for (const PremadeImage& image : made.baseline_images) made.ready = made.ready && image.texture != nullptr;
    return made;
  }();
  return b;
}

void copy(SDL_Renderer* renderer, SDL_Texture* texture, int width_px, int height_px, int row) {
  const SDL_Rect target{20, 40 + row * 64, width_px, height_px};
  SDL_RenderCopy(renderer, texture, nullptr, &target);
}

void copy_into_canvas(const SDL_Surface& canvas, const vexlor_graphics::TextImage& image, int row) {
  const vexlor_graphics::CanvasPixels pixels{static_cast<uint32_t*>(canvas.pixels), canvas.pitch / 4};
  vexlor_graphics::copy_tinted(pixels, SDL_Rect{0, 0, canvas.w, canvas.h}, *image.pixels, 20, 40 + row * 64, ink);
}

// One frame's text through the cache: every lookup is a hit.
void BM_TextFrameThroughCache(benchmark::State& state) {
  Bench& b = bench();
  if (!b.ready) return state.SkipWithError("no renderer or font");
  const int32_t inline_font = font_for(b, 22);
  const uint64_t misses = vexlor_graphics::text_rasterisation_count();
  for (auto _ : state) {
    int row = 0;
    vexlor_graphics::TextImage image;
    for (int32_t run : b.runs) {
      if (vexlor_graphics::text_run_image(run, &image)) copy_into_canvas(*b.surface, image, row++);
    }
    for (const char* text : inline_texts) {
      if (vexlor_graphics::inline_text_image(inline_font, text, &image)) copy_into_canvas(*b.surface, image, row++);
    }
    vexlor_graphics::text_end_frame();
  }
  // The first frame rasterises; no later frame may.
  if (vexlor_graphics::text_rasterisation_count() - misses > run_texts.size() + inline_texts.size())
    state.SkipWithError("a cache hit rasterised");
}
BENCHMARK(BM_TextFrameThroughCache);

// Baseline: the same copies of textures made beforehand, by SDL.
void BM_TextFramePremadeTextures(benchmark::State& state) {
  Bench& b = bench();
  if (!b.ready) return state.SkipWithError("no renderer or font");
  for (auto _ : state) {
    int row = 0;
    for (const PremadeImage& image : b.baseline_images) {
      copy(b.renderer, image.texture, image.width_px, image.height_px, row++);
    }
    SDL_RenderFlush(b.renderer);
  }
}
BENCHMARK(BM_TextFramePremadeTextures);

// The lookups alone, without copying: the cache's own share of a frame.
void BM_TextFrameLookupsOnly(benchmark::State& state) {
  Bench& b = bench();
  if (!b.ready) return state.SkipWithError("no renderer or font");
  const int32_t inline_font = font_for(b, 22);
  for (auto _ : state) {
    vexlor_graphics::TextImage image;
    for (int32_t run : b.runs) benchmark::DoNotOptimize(vexlor_graphics::text_run_image(run, &image));
    for (const char* text : inline_texts)
      benchmark::DoNotOptimize(vexlor_graphics::inline_text_image(inline_font, text, &image));
    vexlor_graphics::text_end_frame();
  }
}
BENCHMARK(BM_TextFrameLookupsOnly);

// A miss: an inline text not seen before, rasterised and uploaded; the frame
// end evicts it 120 frames later, so memory stays bounded.
void BM_TextRasterisationMiss(benchmark::State& state) {
  Bench& b = bench();
  if (!b.ready) return state.SkipWithError("no renderer or font");
  const int32_t font = font_for(b, 22);
  static uint64_t serial = 0;
  std::string text;
  for (auto _ : state) {
    text = std::to_string(++serial);
    text += " LEVELS CLEARED";
    vexlor_graphics::TextImage image;
    benchmark::DoNotOptimize(vexlor_graphics::inline_text_image(font, text, &image));
    vexlor_graphics::text_end_frame();
  }
}
BENCHMARK(BM_TextRasterisationMiss);

}  // namespace

BENCHMARK_MAIN();
