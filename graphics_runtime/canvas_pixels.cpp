#include "canvas_pixels.hpp"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vexlor_graphics {

namespace {

// x / 255 truncated, exact for every x up to 65535.
constexpr unsigned divide_by_255(unsigned x) { return (x * 0x8081u) >> 23; }

uint32_t* row(const CanvasPixels& canvas, int y) {
  return canvas.pixels + static_cast<ptrdiff_t>(y) * canvas.pitch;
}

unsigned channel(uint32_t pixel, int shift) { return (pixel >> shift) & 0xFFu; }

// One source pixel, already tinted and premultiplied, over one destination
// pixel: each destination channel scaled by (255 - source alpha) / 255.
uint32_t over(uint32_t premultiplied, uint32_t pixel) {
  const unsigned inverse_alpha = 255u - channel(premultiplied, 24);
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) out |= divide_by_255(channel(pixel, shift) * inverse_alpha) << shift;
  return out + premultiplied;  // no carry: each channel sums to at most 255
}

// A source pixel times the tint, its colour then times its alpha.
uint32_t tinted_premultiplied(uint32_t source, Tint tint) {
  const unsigned alpha = divide_by_255(channel(source, 24) * tint.a);
  const auto colour = [&](int shift, unsigned factor) {
    return divide_by_255(divide_by_255(channel(source, shift) * factor) * alpha) << shift;
  };
  return (alpha << 24) | colour(16, tint.r) | colour(8, tint.g) | colour(0, tint.b);
}

#if defined(__SSE2__)
__m128i divided_by_255(__m128i products) {
  return _mm_srli_epi16(_mm_mulhi_epu16(products, _mm_set1_epi16(static_cast<short>(0x8081))), 7);
}

// Each pixel's alpha in all four of its 16-bit lanes (two pixels).
__m128i alpha_lanes(__m128i channels) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(channels, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
}

// Two premultiplied source pixels over two destination pixels, 16 bits a
// channel.
__m128i over_wide(__m128i source, __m128i destination) {
  const __m128i inverse = _mm_sub_epi16(_mm_set1_epi16(255), alpha_lanes(source));
  return _mm_add_epi16(divided_by_255(_mm_mullo_epi16(destination, inverse)), source);
}

// Two source pixels, 16 bits a channel, tinted and premultiplied.
__m128i tinted_premultiplied_wide(__m128i source, __m128i tint) {
  const __m128i tinted = divided_by_255(_mm_mullo_epi16(source, tint));
  const __m128i alpha_kept = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
  const __m128i factor = _mm_or_si128(_mm_andnot_si128(alpha_kept, alpha_lanes(tinted)),
                                      _mm_and_si128(alpha_kept, _mm_set1_epi16(255)));
  return divided_by_255(_mm_mullo_epi16(tinted, factor));
}

__m128i load4(const uint32_t* pixels) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels)); }
void store4(uint32_t* pixels, __m128i four) { _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels), four); }

// Blends the premultiplied colour over the first count - count % 4 pixels;
// returns how many.
int blend_span_wide(uint32_t* pixels, int count, uint32_t premultiplied) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i source = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(premultiplied)), zero);
  int x = 0;
  for (; x + 4 <= count; x += 4) {
    const __m128i four = load4(pixels + x);
    const __m128i low = over_wide(source, _mm_unpacklo_epi8(four, zero));
    const __m128i high = over_wide(source, _mm_unpackhi_epi8(four, zero));
    store4(pixels + x, _mm_packus_epi16(low, high));
  }
  return x;
}

// The same for a row of tinted source pixels.
int copy_span_wide(uint32_t* pixels, const uint32_t* source, int count, Tint tint) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i factors = _mm_set_epi16(tint.a, tint.r, tint.g, tint.b, tint.a, tint.r, tint.g, tint.b);
  int x = 0;
  for (; x + 4 <= count; x += 4) {
    const __m128i four = load4(pixels + x);
    const __m128i from = load4(source + x);
    const __m128i low =
        over_wide(tinted_premultiplied_wide(_mm_unpacklo_epi8(from, zero), factors), _mm_unpacklo_epi8(four, zero));
    const __m128i high =
        over_wide(tinted_premultiplied_wide(_mm_unpackhi_epi8(from, zero), factors), _mm_unpackhi_epi8(four, zero));
    store4(pixels + x, _mm_packus_epi16(low, high));
  }
  return x;
}
#else
int blend_span_wide(uint32_t*, int, uint32_t) { return 0; }
int copy_span_wide(uint32_t*, const uint32_t*, int, Tint) { return 0; }
#endif

}  // namespace

void fill_solid(const CanvasPixels& canvas, const SDL_Rect& rect, uint32_t argb) {
  for (int y = rect.y; y < rect.y + rect.h; ++y) std::fill_n(row(canvas, y) + rect.x, rect.w, argb);
}

void fill_blended(const CanvasPixels& canvas, const SDL_Rect& rect, Tint colour) {
  const uint32_t premultiplied = tinted_premultiplied(0xFFFFFFFFu, colour);
  for (int y = rect.y; y < rect.y + rect.h; ++y) {
    uint32_t* pixels = row(canvas, y) + rect.x;
    for (int x = blend_span_wide(pixels, rect.w, premultiplied); x < rect.w; ++x)
      pixels[x] = over(premultiplied, pixels[x]);
  }
}

void copy_tinted(const CanvasPixels& canvas, const SDL_Rect& clip, const SDL_Surface& image, int x, int y, Tint tint) {
  const SDL_Rect placed{x, y, image.w, image.h};
  SDL_Rect shown{};
  if (!SDL_IntersectRect(&placed, &clip, &shown)) return;
  for (int line = 0; line < shown.h; ++line) {
    const auto* source = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(image.pixels) +
                                                           static_cast<ptrdiff_t>(shown.y - y + line) * image.pitch) +
                         (shown.x - x);
    uint32_t* pixels = row(canvas, shown.y + line) + shown.x;
    for (int i = copy_span_wide(pixels, source, shown.w, tint); i < shown.w; ++i)
      pixels[i] = over(tinted_premultiplied(source[i], tint), pixels[i]);
  }
}

}  // namespace vexlor_graphics
