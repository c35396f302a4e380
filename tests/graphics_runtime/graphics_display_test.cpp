// The display's arithmetic, linked directly: where a window goes and how
// large it may be on a screen of a given usable size, and the canvas's own
// rectangle fills against SDL's software renderer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "canvas_pixels.hpp"
#include "display.hpp"

namespace {

TEST(WindowFit, AWindowTooLargeForTheScreenKeepsItsShapeAndFitsWithItsFrame) {
  using vexlor_graphics::WindowBorders;
  struct Case {
    const char* what;
    SDL_Rect usable;
    WindowBorders borders;
    int width, height;
    vexlor_graphics::WindowFit expected;
  };
  const Case cases[] = {
      {"fits as asked, centred", {0, 0, 1280, 1024}, {20, 1, 5, 1}, 405, 900, {437, 69, 405, 900}},
      {"laptop screen: shrunk to the height", {0, 0, 1366, 768}, {20, 1, 5, 1}, 405, 900, {516, 20, 334, 743}},
      {"a panel takes the top", {0, 32, 1366, 736}, {20, 1, 5, 1}, 405, 900, {523, 52, 319, 711}},
      {"narrow screen: shrunk to the width", {0, 0, 300, 2000}, {0, 0, 0, 0}, 405, 900, {0, 667, 300, 666}},
      {"second monitor to the right", {1280, 0, 1024, 768}, {0, 0, 0, 0}, 400, 300, {1592, 234, 400, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const vexlor_graphics::WindowFit fit = vexlor_graphics::fit_window(c.width, c.height, c.usable, c.borders);
    EXPECT_EQ(fit.x, c.expected.x);
    EXPECT_EQ(fit.y, c.expected.y);
    EXPECT_EQ(fit.width, c.expected.width);
    EXPECT_EQ(fit.height, c.expected.height);
    EXPECT_GE(fit.y - c.borders.top, c.usable.y) << "title bar on the screen";
    EXPECT_LE(fit.y + fit.height + c.borders.bottom, c.usable.y + c.usable.h) << "bottom on the screen";
  }
}

TEST(WindowFit, AWindowMovedOffTheScreenComesBackJustInside) {
  const SDL_Rect usable{0, 0, 1366, 768};
  const vexlor_graphics::WindowBorders borders{20, 1, 5, 1};
  const vexlor_graphics::WindowFit size{0, 0, 400, 300};
  struct Case {
    int x, y, expected_x, expected_y;
  };
  for (const Case& c : {Case{100, 100, 100, 100}, Case{-500, 50, 1, 50}, Case{2000, 900, 965, 463},
                        Case{500, -40, 500, 20}}) {
    const vexlor_graphics::WindowFit kept = vexlor_graphics::keep_window_inside(size, c.x, c.y, usable, borders);
    EXPECT_EQ(kept.x, c.expected_x) << c.x << "," << c.y;
    EXPECT_EQ(kept.y, c.expected_y) << c.x << "," << c.y;
  }
}

}  // namespace

namespace {

// A canvas of random pixels, alpha included, so that every channel of the
// blend meets every value.
SDL_Surface* noise_canvas(int width, int height, uint32_t seed) {
  SDL_Surface* canvas = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
  std::mt19937 random(seed);
  auto* pixels = static_cast<uint32_t*>(canvas->pixels);
  for (int i = 0; i < width * height; ++i) pixels[i] = static_cast<uint32_t>(random());
  return canvas;
}

// The largest difference of one channel of one pixel between two canvases.
int largest_difference(const SDL_Surface* a, const SDL_Surface* b) {
  const auto* first = static_cast<const uint32_t*>(a->pixels);
  const auto* second = static_cast<const uint32_t*>(b->pixels);
  int largest = 0;
  for (int i = 0; i < a->w * a->h; ++i)
    for (int shift = 0; shift < 32; shift += 8)
      largest = std::max(largest, std::abs(int((first[i] >> shift) & 255) - int((second[i] >> shift) & 255)));
  return largest;
}

vexlor_graphics::CanvasPixels pixels_of(SDL_Surface* canvas) {
  return {static_cast<uint32_t*>(canvas->pixels), canvas->pitch / 4};
}

TEST(CanvasFill, FillsGiveExactlyThePixelsOfSdlsSoftwareRenderer) {
  struct Case {
    SDL_Rect rect;
    vexlor_graphics::Tint colour;
  };
  const Case cases[] = {
      {{0, 0, 37, 29}, {255, 0, 0, 255}},      // opaque: a plain store
      {{3, 5, 1, 1}, {10, 200, 30, 1}},        // one pixel, nearly transparent
      {{1, 0, 3, 7}, {0, 0, 0, 128}},          // narrower than four pixels
      {{2, 2, 5, 9}, {255, 255, 255, 254}},    // one pixel past a group of four
      {{0, 11, 37, 18}, {17, 99, 250, 77}},    // whole rows
      {{6, 1, 17, 27}, {128, 64, 192, 200}},   // odd start and width
      {{35, 28, 2, 1}, {1, 2, 3, 127}},        // the last pixels of the canvas
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rect " << c.rect.x << "," << c.rect.y << " " << c.rect.w << "x" << c.rect.h
                                    << " alpha " << int{c.colour.a});
    SDL_Surface* by_sdl = noise_canvas(37, 29, 7);
    SDL_Surface* by_us = noise_canvas(37, 29, 7);
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(by_sdl);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer, c.colour.r, c.colour.g, c.colour.b, c.colour.a);
    SDL_RenderFillRect(renderer, &c.rect);
    SDL_RenderFlush(renderer);
    if (c.colour.a == 255)
      vexlor_graphics::fill_solid(pixels_of(by_us), c.rect,
                                  0xFF000000u | (uint32_t{c.colour.r} << 16) | (uint32_t{c.colour.g} << 8) | c.colour.b);
    else
      vexlor_graphics::fill_blended(pixels_of(by_us), c.rect, c.colour);
    EXPECT_EQ(largest_difference(by_sdl, by_us), 0);
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(by_sdl);
    SDL_FreeSurface(by_us);
  }
}

// A tinted image copied into the canvas, as texts are drawn, against the
// same copy by SDL's software renderer: placed inside, across the clip's
// edges and partly off the canvas. Untinted, SDL takes a blitter of its own
// that rounds differently, by at most 2.
TEST(CanvasFill, TintedCopiesGiveExactlyThePixelsOfSdlsSoftwareRenderer) {
  struct Case {
    const char* what;
    int x, y;
    SDL_Rect clip;
    vexlor_graphics::Tint tint;
    int largest_difference;
  };
  const Case cases[] = {
      {"inside, tinted", 4, 3, {0, 0, 37, 29}, {92, 58, 30, 255}, 0},
      {"tinted and faded", 4, 3, {0, 0, 37, 29}, {200, 180, 20, 90}, 0},
      {"across the clip", 2, 6, {5, 8, 9, 7}, {10, 250, 128, 200}, 0},
      {"partly off the canvas", -5, 20, {0, 0, 37, 29}, {255, 128, 0, 255}, 0},
      {"off the right edge", 30, -2, {0, 0, 37, 29}, {1, 2, 3, 4}, 0},
      {"untinted", 3, 3, {0, 0, 37, 29}, {255, 255, 255, 255}, 2},
  };
  SDL_Surface* image = noise_canvas(13, 11, 99);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SDL_Surface* by_sdl = noise_canvas(37, 29, 5);
    SDL_Surface* by_us = noise_canvas(37, 29, 5);
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(by_sdl);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, image);
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    SDL_SetTextureColorMod(texture, c.tint.r, c.tint.g, c.tint.b);
    SDL_SetTextureAlphaMod(texture, c.tint.a);
    SDL_RenderSetClipRect(renderer, &c.clip);
    const SDL_Rect target{c.x, c.y, image->w, image->h};
    SDL_RenderCopy(renderer, texture, nullptr, &target);
    SDL_RenderFlush(renderer);
    vexlor_graphics::copy_tinted(pixels_of(by_us), c.clip, *image, c.x, c.y, c.tint);
    EXPECT_LE(largest_difference(by_sdl, by_us), c.largest_difference);
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(by_sdl);
    SDL_FreeSurface(by_us);
  }
  SDL_FreeSurface(image);
}

}  // namespace
