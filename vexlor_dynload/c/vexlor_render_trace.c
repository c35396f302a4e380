#include "vexlor_render_trace.h"

#include <immintrin.h>
#include <string.h>

#include "vexlor_frame_validators.h"

enum {
  SALT_LOWER_RECT = 2,
  SALT_SPRITE = 3,
  SALT_TEXT_RUN = 4,
  SALT_TEXT_INLINE = 5,
  SALT_COMPLETE = 6,
  SALT_UPPER_RECT = 7,
  SALT_CLIP_PUSH = 8,
  SALT_CLIP_POP = 9,
  SALT_BATCH = 10
};

static const uint32_t fnv_prime = 16777619u;
static const uint32_t salt_prime = 0x502C3F11u;
static const uint32_t start_plain = 0xCCF7ED9Du;
static const uint32_t start_clear_color = 0x36C02B5Cu;

/* ---- validation ---------------------------------------------------------- */

/* The validators of vexlor_frame_validators.h: the portable one first, then
 * the one that takes eight words at a time, the one that takes four, and
 * their table. */

static bool header_supported(const int32_t* i32) {
  return i32[GXF_WORD_MAGIC] == GXF_MAGIC && (i32[GXF_WORD_VERSION] == 7 || i32[GXF_WORD_VERSION] == 8);
}

static bool counts_in_range(const int32_t* i32, VexlorRenderFrameCounts* c) {
  c->lower_rects = (uint32_t)i32[GXF_WORD_LOWER_RECTS];
  c->upper_rects = (uint32_t)i32[GXF_WORD_UPPER_RECTS];
  c->sprites = (uint32_t)i32[GXF_WORD_SPRITES];
  c->batches = (uint32_t)i32[GXF_WORD_BATCHES];
  c->texts = (uint32_t)i32[GXF_WORD_TEXTS];
  c->text_bytes = (uint32_t)i32[GXF_WORD_TEXT_BYTES];
  c->draws = (uint32_t)i32[GXF_WORD_DRAWS];
  c->clips = (uint32_t)i32[GXF_WORD_CLIPS];
  return c->sprites <= GXF_MAX_SPRITES && c->lower_rects <= GXF_MAX_RECTS && c->text_bytes <= GXF_U8_COUNT &&
         c->texts <= GXF_MAX_TEXTS && i32[GXF_WORD_UPPER_RECTS] >= 0 && c->draws <= GXF_MAX_DRAWS &&
         c->batches <= GXF_MAX_BATCHES && c->clips <= GXF_MAX_CLIPS &&
         c->upper_rects <= GXF_MAX_RECTS - c->lower_rects;
}

static bool frame_counts(const int32_t* i32, const float* f32, VexlorRenderFrameCounts* c) {
  return i32 != NULL && f32 != NULL && header_supported(i32) && counts_in_range(i32, c);
}

static bool batches_valid(const int32_t* i32, const VexlorRenderFrameCounts* c) {
  for (uint32_t b = 0; b < c->batches; ++b) {
    const int32_t* batch = i32 + GXF_I32_BATCHES + GXF_BATCH_WORDS * b;
    const int32_t start = batch[0];
    const int32_t count = batch[1];
    const int32_t clip = batch[2];
    if (start < 0 || count < 1 || (uint32_t)start > c->sprites || (uint32_t)count > c->sprites - (uint32_t)start)
      return false;
    if (clip != -1 && (clip < 0 || (uint32_t)clip >= c->clips)) return false;
    if ((batch[3] | batch[4] | batch[5] | batch[6] | batch[7]) != 0) return false;
  }
  return true;
}

/* The sprite checks are branch-free and split so that the compiler can
 * vectorise them: all sprite floats lie in one block and are checked for
 * finiteness in one loop; invalid frames are rare and bounded in size. */
static bool all_finite(const float* floats, uint32_t count) {
  uint32_t non_finite = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t bits;
    memcpy(&bits, &floats[i], sizeof bits);
    non_finite |= (bits & 0x7F800000u) == 0x7F800000u;
  }
  return non_finite == 0;
}

/* Floats: x, y, width, height, source x, y, width, height, origin x, y,
 * scale x, y, rotation; all finite (checked before). The width and height
 * are above 0, the source rectangle not negative with a width of 0 exactly
 * when its height is 0, and neither scale 0. Three 4-float loads and four
 * comparisons (SSE2, part of x86-64) do the eleven tests. */
static bool sprite_valid(const int32_t* words, const float* f) {
  const __m128 zero = _mm_setzero_ps();
  const __m128 size = _mm_loadu_ps(f);        /* x, y, width, height */
  const __m128 source = _mm_loadu_ps(f + 4);  /* source x, y, width, height */
  const __m128 scale = _mm_loadu_ps(f + 8);   /* origin x, y, scale x, y */
  const int positive = _mm_movemask_ps(_mm_cmpgt_ps(size, zero)) & 0xC;
  const int not_negative = _mm_movemask_ps(_mm_cmpge_ps(source, zero));
  const int source_zero = _mm_movemask_ps(_mm_cmpeq_ps(source, zero));
  const int scale_set = _mm_movemask_ps(_mm_cmpneq_ps(scale, zero)) & 0xC;
  return (words[0] != 0) & (words[2] == 0) & (positive == 0xC) & (not_negative == 0xF) &
         (((source_zero >> 2) & 1) == ((source_zero >> 3) & 1)) & (scale_set == 0xC);
}

/* Sprites first to end. */
static bool sprites_valid(const int32_t* i32, const float* f32, uint32_t first, uint32_t end) {
  bool valid = all_finite(f32 + GXF_F32_SPRITES + GXF_SPRITE_FLOATS * first, GXF_SPRITE_FLOATS * (end - first));
  for (uint32_t k = first; k < end; ++k)
    valid &= sprite_valid(i32 + GXF_I32_SPRITES + GXF_SPRITE_WORDS * k, f32 + GXF_F32_SPRITES + GXF_SPRITE_FLOATS * k);
  return valid;
}

/* Texts first to the last. */
static bool texts_valid(const int32_t* i32, const VexlorRenderFrameCounts* c, uint32_t first) {
  for (uint32_t n = first; n < c->texts; ++n) {
    const int32_t* text = i32 + GXF_I32_TEXTS + GXF_TEXT_WORDS * n;
    const int32_t offset = text[1];
    const int32_t length = text[2];
    if (offset < 0) {
      if (offset == INT32_MIN || length != 0) return false;
    } else if ((uint32_t)offset >= c->text_bytes || length < 0 ||
               (uint32_t)length >= c->text_bytes - (uint32_t)offset) {
      return false;
    }
  }
  return true;
}

/* A walk along the draw list: whether an entry's index was out of bounds,
 * and the clip depth as a signed count with its lowest and highest values. */
typedef struct DrawListWalk {
  uint32_t out_of_bounds;
  int32_t depth;
  int32_t lowest;
  int32_t highest;
} DrawListWalk;

/* The bound of a draw entry's index by its kind: the count of the records
 * it names (kinds 0 and 7 name none; a pop names clip 0). */
enum { DRAW_KINDS = 8 };
static void draw_index_bounds(const VexlorRenderFrameCounts* c, uint32_t index_bound[DRAW_KINDS]) {
  const uint32_t bounds[DRAW_KINDS] = {0, c->lower_rects, c->batches, c->texts, c->upper_rects, c->clips, 1, 0};
  memcpy(index_bound, bounds, sizeof bounds);
}

/* Entries first to end. Table-driven and branch-free: the entry's kind
 * selects the bound of its index (a kind past 7, a negative entry among
 * them, counts as kind 0). */
static void walk_draw_list(DrawListWalk* walk, const int32_t* i32, const uint32_t index_bound[DRAW_KINDS],
                           uint32_t first, uint32_t end) {
  for (uint32_t d = first; d < end; ++d) {
    const uint32_t entry = (uint32_t)i32[GXF_I32_DRAWS + d];
    const uint32_t shifted_kind = entry >> GXF_DRAW_KIND_SHIFT;
    const uint32_t kind = shifted_kind < DRAW_KINDS ? shifted_kind : 0;
    walk->out_of_bounds |= (entry & GXF_DRAW_INDEX_MASK) >= index_bound[kind];
    walk->depth += (int32_t)(kind == GXF_DRAW_CLIP_PUSH) - (int32_t)(kind == GXF_DRAW_CLIP_POP);
    walk->lowest = walk->depth < walk->lowest ? walk->depth : walk->lowest;
    walk->highest = walk->depth > walk->highest ? walk->depth : walk->highest;
  }
}

/* Every index in bounds; the clip depth within 0..256 all along and 0 at
 * the end. */
static bool draw_list_walk_valid(const DrawListWalk* walk) {
  return (walk->out_of_bounds == 0) & (walk->lowest >= 0) & (walk->highest <= GXF_MAX_CLIP_DEPTH) & (walk->depth == 0);
}

static bool always_available(void) { return true; }

static bool validate_portable(const int32_t* i32, const float* f32, VexlorRenderFrameCounts* counts) {
  VexlorRenderFrameCounts c;
  if (!frame_counts(i32, f32, &c) || !batches_valid(i32, &c) || !sprites_valid(i32, f32, 0, c.sprites) ||
      !texts_valid(i32, &c, 0))
    return false;
  uint32_t index_bound[DRAW_KINDS];
  draw_index_bounds(&c, index_bound);
  DrawListWalk walk = {0, 0, 0, 0};
  walk_draw_list(&walk, i32, index_bound, 0, c.draws);
  if (!draw_list_walk_valid(&walk)) return false;
  if (counts != NULL) *counts = c;
  return true;
}

/* ---- validation eight words at a time (AVX2) ----------------------------- */

/* x86-64 promises SSE2 only: these functions are compiled for AVX2 and run
 * only where the processor has it. */
#define WIDE __attribute__((target("avx2")))

static bool wide_available(void) { return __builtin_cpu_supports("avx2"); }

WIDE static __m256i load8(const void* p) { return _mm256_loadu_si256((const __m256i*)p); }

/* Lanes where a is above b, both read as unsigned: not zero when any is. */
WIDE static __m256i above(__m256i a, __m256i b) { return _mm256_xor_si256(_mm256_max_epu32(a, b), b); }

/* Each batch is one vector: start, count - 1, clip + 1 and the five settings
 * must each be at most (unsigned) sprites - 1, sprites - 1 - start, the clip
 * count and 0. Exact, as the portable check: a batch needs a sprite, so a
 * start equal to the sprite count is refused either way. */
WIDE static bool batches_valid_wide(const int32_t* i32, const VexlorRenderFrameCounts* c) {
  if (c->batches == 0) return true;
  if (c->sprites == 0) return false;
  const int32_t last_sprite = (int32_t)c->sprites - 1;
  const __m256i offsets = _mm256_setr_epi32(0, -1, 1, 0, 0, 0, 0, 0);
  const __m256i limits = _mm256_setr_epi32(last_sprite, last_sprite, (int32_t)c->clips, 0, 0, 0, 0, 0);
  const __m256i count_lane = _mm256_setr_epi32(0, -1, 0, 0, 0, 0, 0, 0);
  __m256i over = _mm256_setzero_si256();
  for (uint32_t b = 0; b < c->batches; ++b) {
    const uint32_t first = GXF_I32_BATCHES + GXF_BATCH_WORDS * b;
    const __m256i batch = load8(i32 + first);
    /* The word before the batch, loaded with it, puts the start in the count's lane. */
    const __m256i start = _mm256_and_si256(load8(i32 + first - 1), count_lane);
    over = _mm256_or_si256(over, above(_mm256_add_epi32(batch, offsets), _mm256_sub_epi32(limits, start)));
  }
  return _mm256_testz_si256(over, over);
}

/* Eight sprites are 24 integer words (three vectors) and 104 floats
 * (thirteen vectors); lane l of vector j holds word (8j + l) mod 3 and float
 * (8j + l) mod 13 of a sprite, and the tables below hold what each lane
 * checks. Each float, read as an integer u, passes when (u & mask) - low is
 * at most 0x7F7FFFFE (unsigned), where the mask drops the sign unless the
 * float may not be negative (width, height, the source) and low is 1 where 0
 * is refused (width, height, scales). That accepts only finite floats that
 * keep their rules, but also refuses a source value of -0 and the largest
 * finite float where 0 is allowed: a frame with those, valid or not, is left
 * to the portable checks. The source width must be 0 exactly when the source
 * height is: the eight sprites' source widths lie in eight different lanes of
 * their vectors, so blending those lanes together gives one vector of the
 * eight widths; their heights, each in the lane after its width (lane 0 of
 * the next vector after lane 7), blend likewise into a vector that, turned
 * by one lane, holds each height in its width's lane. */
#define SPRITE_FLOAT(j, lane) (((j)*8 + (lane)) % GXF_SPRITE_FLOATS)
#define SPRITE_WORD(j, lane) (((j)*8 + (lane)) % GXF_SPRITE_WORDS)
#define FLOAT_NOT_NEGATIVE(f) ((f) >= 2 && (f) <= 7)
#define FLOAT_NOT_ZERO(f) ((f) == 2 || (f) == 3 || (f) == 10 || (f) == 11)

/* The rules of a float or word by its place in the sprite record. */
#define PLACE_MASK(f) (FLOAT_NOT_NEGATIVE(f) ? -1 : 0x7FFFFFFF)
#define PLACE_LOW(f) (FLOAT_NOT_ZERO(f) ? 1 : 0)
#define PLACE_RESERVED(w) ((w) == 2 ? -1 : 0)
#define PLACE_NOT_IMAGE(w) ((w) == 0 ? 0 : -1)

#define FLOAT_MASK(j, l) PLACE_MASK(SPRITE_FLOAT(j, l))
#define FLOAT_LOW(j, l) PLACE_LOW(SPRITE_FLOAT(j, l))
#define WORD_RESERVED(j, l) PLACE_RESERVED(SPRITE_WORD(j, l))
#define WORD_NOT_IMAGE(j, l) PLACE_NOT_IMAGE(SPRITE_WORD(j, l))

#define LANES(j, of) \
  { of(j, 0), of(j, 1), of(j, 2), of(j, 3), of(j, 4), of(j, 5), of(j, 6), of(j, 7) }
#define WORD_VECTORS(of) \
  { LANES(0, of), LANES(1, of), LANES(2, of) }
#define FLOAT_VECTORS(of)                                                                                           \
  {                                                                                                                 \
    LANES(0, of), LANES(1, of), LANES(2, of), LANES(3, of), LANES(4, of), LANES(5, of), LANES(6, of), LANES(7, of), \
        LANES(8, of), LANES(9, of), LANES(10, of), LANES(11, of), LANES(12, of)                                     \
  }

enum { SPRITE_BLOCK = 8, BLOCK_WORD_VECTORS = 3, BLOCK_FLOAT_VECTORS = 13 };

typedef struct SpriteBlockLanes {
  int32_t word_reserved[BLOCK_WORD_VECTORS][8];
  int32_t word_not_image[BLOCK_WORD_VECTORS][8];
  int32_t float_mask[BLOCK_FLOAT_VECTORS][8];
  int32_t float_low[BLOCK_FLOAT_VECTORS][8];
} SpriteBlockLanes;

static const SpriteBlockLanes sprite_block_lanes = {WORD_VECTORS(WORD_RESERVED), WORD_VECTORS(WORD_NOT_IMAGE),
                                                    FLOAT_VECTORS(FLOAT_MASK), FLOAT_VECTORS(FLOAT_LOW)};

/* The lanes of vector j that hold a source width or height, as a blend's
 * immediate. */
#define FLOAT_LANE(j, l, f) ((SPRITE_FLOAT(j, l) == (f)) << (l))
#define FLOAT_LANES(j, f)                                                                                    \
  (FLOAT_LANE(j, 0, f) | FLOAT_LANE(j, 1, f) | FLOAT_LANE(j, 2, f) | FLOAT_LANE(j, 3, f) | FLOAT_LANE(j, 4, f) | \
   FLOAT_LANE(j, 5, f) | FLOAT_LANE(j, 6, f) | FLOAT_LANE(j, 7, f))
#define WIDTH_LANES(j) FLOAT_LANES(j, 6)
#define HEIGHT_LANES(j) FLOAT_LANES(j, 7)
#define BLOCK_SUM(of) \
  (of(0) + of(1) + of(2) + of(3) + of(4) + of(5) + of(6) + of(7) + of(8) + of(9) + of(10) + of(11) + of(12))
_Static_assert(BLOCK_SUM(WIDTH_LANES) == 0xFF && BLOCK_SUM(HEIGHT_LANES) == 0xFF,
               "each lane holds exactly one sprite's source width and one's height");

/* The checks of float vector j of the block at `floats`: the lane rules into
 * `highest`, the source widths and heights into `widths` and `heights`. A
 * macro, so that the blends' immediates are constants. */
#define CHECK_FLOAT_VECTOR(j, highest)                                                           \
  do {                                                                                         \
    const __m256i bits = load8(floats + 8 * (j));                                              \
    const __m256i masked = _mm256_and_si256(bits, load8(lanes->float_mask[j]));                \
    highest = _mm256_max_epu32(highest, _mm256_sub_epi32(masked, load8(lanes->float_low[j]))); \
    widths = _mm256_blend_epi32(widths, bits, WIDTH_LANES(j));                                 \
    heights = _mm256_blend_epi32(heights, bits, HEIGHT_LANES(j));                              \
  } while (0)

WIDE static bool sprite_blocks_valid_wide(const int32_t* i32, const float* f32, uint32_t blocks) {
  const SpriteBlockLanes* lanes = &sprite_block_lanes;
  const __m256i zero = _mm256_setzero_si256();
  __m256i reserved = zero;
  __m256i lowest_image = _mm256_set1_epi32(-1);
  __m256i highest_even = zero; /* two running maxima, so that their chains overlap */
  __m256i highest_odd = zero;
  __m256i unpaired = zero;
  const __m256i next_lane = _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 0);
  for (uint32_t b = 0; b < blocks; ++b) {
    const int32_t* words = i32 + GXF_I32_SPRITES + GXF_SPRITE_WORDS * SPRITE_BLOCK * b;
    for (int j = 0; j < BLOCK_WORD_VECTORS; ++j) {
      const __m256i vector = load8(words + 8 * j);
      reserved = _mm256_or_si256(reserved, _mm256_and_si256(vector, load8(lanes->word_reserved[j])));
      lowest_image = _mm256_min_epu32(lowest_image, _mm256_or_si256(vector, load8(lanes->word_not_image[j])));
    }
    const float* floats = f32 + GXF_F32_SPRITES + GXF_SPRITE_FLOATS * SPRITE_BLOCK * b;
    __m256i widths = zero;
    __m256i heights = zero;
    CHECK_FLOAT_VECTOR(0, highest_even);
    CHECK_FLOAT_VECTOR(1, highest_odd);
    CHECK_FLOAT_VECTOR(2, highest_even);
    CHECK_FLOAT_VECTOR(3, highest_odd);
    CHECK_FLOAT_VECTOR(4, highest_even);
    CHECK_FLOAT_VECTOR(5, highest_odd);
    CHECK_FLOAT_VECTOR(6, highest_even);
    CHECK_FLOAT_VECTOR(7, highest_odd);
    CHECK_FLOAT_VECTOR(8, highest_even);
    CHECK_FLOAT_VECTOR(9, highest_odd);
    CHECK_FLOAT_VECTOR(10, highest_even);
    CHECK_FLOAT_VECTOR(11, highest_odd);
    CHECK_FLOAT_VECTOR(12, highest_even);
    heights = _mm256_permutevar8x32_epi32(heights, next_lane);
    unpaired = _mm256_or_si256(unpaired,
                               _mm256_xor_si256(_mm256_cmpeq_epi32(widths, zero), _mm256_cmpeq_epi32(heights, zero)));
  }
  const __m256i highest_float = _mm256_max_epu32(highest_even, highest_odd);
  const __m256i bad = _mm256_or_si256(_mm256_or_si256(reserved, _mm256_cmpeq_epi32(lowest_image, zero)),
                                      _mm256_or_si256(above(highest_float, _mm256_set1_epi32(0x7F7FFFFE)), unpaired));
  return _mm256_testz_si256(bad, bad);
}

/* Eight texts are 24 words (three vectors) in which their offsets lie in
 * eight different lanes, and so do their lengths, each in the lane after its
 * offset: blends gather the eight offsets into one vector and the lengths
 * into another that, turned by one lane, holds each length in its offset's
 * lane. An offset is refused when it lies in [text bytes, INT32_MIN] read as
 * unsigned (past the used bytes, or the one negative value without a run),
 * that is when offset - text bytes is at most INT32_MIN - text bytes; the
 * length must then be at most text bytes - 1 - offset for an inline text
 * (room for its zero byte) and 0 for a run. The last texts, fewer than
 * eight, go through the portable checks. */
#define TEXT_WORD(j, l) (((j)*8 + (l)) % GXF_TEXT_WORDS)
#define TEXT_LANE(j, l, w) ((TEXT_WORD(j, l) == (w)) << (l))
#define TEXT_LANES(j, w)                                                                                        \
  (TEXT_LANE(j, 0, w) | TEXT_LANE(j, 1, w) | TEXT_LANE(j, 2, w) | TEXT_LANE(j, 3, w) | TEXT_LANE(j, 4, w) |      \
   TEXT_LANE(j, 5, w) | TEXT_LANE(j, 6, w) | TEXT_LANE(j, 7, w))
_Static_assert((TEXT_LANES(0, 1) | TEXT_LANES(1, 1) | TEXT_LANES(2, 1)) == 0xFF &&
                   TEXT_LANES(0, 1) + TEXT_LANES(1, 1) + TEXT_LANES(2, 1) == 0xFF &&
                   TEXT_LANES(0, 2) + TEXT_LANES(1, 2) + TEXT_LANES(2, 2) == 0xFF &&
                   (TEXT_LANES(0, 2) | TEXT_LANES(1, 2) | TEXT_LANES(2, 2)) == 0xFF,
               "each lane holds exactly one text's offset and one's length");

WIDE static bool texts_valid_wide(const int32_t* i32, const VexlorRenderFrameCounts* c) {
  const __m256i text_bytes = _mm256_set1_epi32((int32_t)c->text_bytes);
  const __m256i last_byte = _mm256_set1_epi32((int32_t)c->text_bytes - 1);
  const __m256i offset_room = _mm256_set1_epi32((int32_t)(0x80000000u - c->text_bytes));
  const __m256i next_lane = _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 0);
  __m256i bad = _mm256_setzero_si256();
  uint32_t n = 0;
  for (; n + 8 <= c->texts; n += 8) {
    const int32_t* words = i32 + GXF_I32_TEXTS + GXF_TEXT_WORDS * n;
    const __m256i v0 = load8(words), v1 = load8(words + 8), v2 = load8(words + 16);
    const __m256i offsets =
        _mm256_blend_epi32(_mm256_blend_epi32(v0, v1, TEXT_LANES(1, 1)), v2, TEXT_LANES(2, 1));
    const __m256i lengths = _mm256_permutevar8x32_epi32(
        _mm256_blend_epi32(_mm256_blend_epi32(v0, v1, TEXT_LANES(1, 2)), v2, TEXT_LANES(2, 2)), next_lane);
    const __m256i past = _mm256_sub_epi32(offsets, text_bytes);
    const __m256i bad_offset = _mm256_cmpeq_epi32(_mm256_min_epu32(past, offset_room), past);
    const __m256i run = _mm256_srai_epi32(offsets, 31);
    const __m256i longest = _mm256_andnot_si256(run, _mm256_sub_epi32(last_byte, offsets));
    bad = _mm256_or_si256(bad, _mm256_or_si256(bad_offset, above(lengths, longest)));
  }
  return _mm256_testz_si256(bad, bad) && texts_valid(i32, c, n);
}

/* Eight entries at a time: every entry at most 0x1FFFF (kind 0..7), its
 * index below the bound its kind selects from a vector of eight bounds, and
 * the clip depth, summed across the lanes, within 0..256 (only for entries
 * that push or pop). The last entries, fewer than eight, are walked. */
WIDE static bool draw_list_valid_wide(const int32_t* i32, const VexlorRenderFrameCounts* c) {
  uint32_t index_bound[DRAW_KINDS];
  draw_index_bounds(c, index_bound);
  const __m256i bounds = load8(index_bound);
  const __m256i index_mask = _mm256_set1_epi32(GXF_DRAW_INDEX_MASK);
  /* +1 for a push, -1 for a pop, by kind. */
  const __m256i steps = _mm256_setr_epi32(0, 0, 0, 0, 0, 1, -1, 0);
  _Static_assert(GXF_DRAW_CLIP_PUSH == 5 && GXF_DRAW_CLIP_POP == 6, "the steps' lanes are the clip kinds");
  const __m256i zero = _mm256_setzero_si256();
  __m256i highest_entry = zero;
  __m256i least_room = _mm256_set1_epi32(1);
  __m256i depth = zero;
  __m256i lowest = zero;
  __m256i highest = zero;
  uint32_t d = 0;
  for (; d + 8 <= c->draws; d += 8) {
    const __m256i entries = load8(i32 + GXF_I32_DRAWS + d);
    highest_entry = _mm256_max_epu32(highest_entry, entries);
    const __m256i kind = _mm256_srli_epi32(entries, GXF_DRAW_KIND_SHIFT);
    const __m256i bound = _mm256_permutevar8x32_epi32(bounds, kind);
    least_room = _mm256_min_epi32(least_room, _mm256_sub_epi32(bound, _mm256_and_si256(entries, index_mask)));
    /* The steps, summed from the first lane on. */
    __m256i step = _mm256_permutevar8x32_epi32(steps, kind);
    if (!_mm256_testz_si256(step, step)) {
      step = _mm256_add_epi32(step, _mm256_slli_si256(step, 4));
      step = _mm256_add_epi32(step, _mm256_slli_si256(step, 8));
      const __m256i lower_half_sum = _mm256_shuffle_epi32(step, 0xFF);
      step = _mm256_add_epi32(step, _mm256_permute2x128_si256(lower_half_sum, lower_half_sum, 0x08));
      const __m256i running = _mm256_add_epi32(depth, step);
      lowest = _mm256_min_epi32(lowest, running);
      highest = _mm256_max_epi32(highest, running);
      depth = _mm256_permutevar8x32_epi32(running, _mm256_set1_epi32(7));
    }
  }
  const __m256i bad_entries = _mm256_or_si256(above(highest_entry, _mm256_set1_epi32(0x1FFFF)),
                                              _mm256_cmpgt_epi32(_mm256_set1_epi32(1), least_room));
  const __m256i bad_depth = _mm256_or_si256(_mm256_cmpgt_epi32(zero, lowest),
                                            _mm256_cmpgt_epi32(highest, _mm256_set1_epi32(GXF_MAX_CLIP_DEPTH)));
  const __m256i bad = _mm256_or_si256(bad_entries, bad_depth);
  DrawListWalk walk = {0, _mm256_cvtsi256_si32(depth), 0, 0};
  walk_draw_list(&walk, i32, index_bound, d, c->draws);
  return _mm256_testz_si256(bad, bad) & draw_list_walk_valid(&walk);
}

WIDE static bool validate_wide(const int32_t* i32, const float* f32, VexlorRenderFrameCounts* counts) {
  VexlorRenderFrameCounts c;
  if (!frame_counts(i32, f32, &c)) return false;
  const uint32_t blocked = c.sprites - c.sprites % SPRITE_BLOCK;
  if (!batches_valid_wide(i32, &c) || !sprite_blocks_valid_wide(i32, f32, blocked / SPRITE_BLOCK) ||
      !sprites_valid(i32, f32, blocked, c.sprites) || !texts_valid_wide(i32, &c) || !draw_list_valid_wide(i32, &c))
    return false;
  if (counts != NULL) *counts = c;
  return true;
}

/* ---- validation four words at a time (SSE2) ------------------------------ */

/* SSE2 is part of x86-64: this validator runs on every processor and is the
 * fast one where AVX2 is missing. SSE2 has no unsigned 32-bit comparison or
 * maximum, no blend and no lane permute by a vector: unsigned comparisons are
 * made signed by flipping the sign bit of both sides (adding INT32_MIN), and
 * the lane tables are for four lanes. */

static __m128i load4(const void* p) { return _mm_loadu_si128((const __m128i*)p); }

static bool all_zero(__m128i v) { return _mm_movemask_epi8(_mm_cmpeq_epi32(v, _mm_setzero_si128())) == 0xFFFF; }

/* As batches_valid_wide, with each batch in two vectors: the first four
 * words against their limits, the other four must be 0. */
static bool batches_valid_narrow(const int32_t* i32, const VexlorRenderFrameCounts* c) {
  if (c->batches == 0) return true;
  if (c->sprites == 0) return false;
  const int32_t last_sprite = (int32_t)c->sprites - 1;
  /* start, count - 1, clip + 1 and the first setting, each with its sign bit flipped */
  const __m128i offsets = _mm_setr_epi32(INT32_MIN, INT32_MAX, INT32_MIN + 1, INT32_MIN);
  const __m128i limits =
      _mm_add_epi32(_mm_setr_epi32(last_sprite, last_sprite, (int32_t)c->clips, 0), _mm_set1_epi32(INT32_MIN));
  const __m128i count_lane = _mm_setr_epi32(0, -1, 0, 0);
  __m128i over = _mm_setzero_si128();
  __m128i settings = _mm_setzero_si128();
  for (uint32_t b = 0; b < c->batches; ++b) {
    const uint32_t first = GXF_I32_BATCHES + GXF_BATCH_WORDS * b;
    const __m128i start = _mm_and_si128(load4(i32 + first - 1), count_lane);
    const __m128i words = _mm_add_epi32(load4(i32 + first), offsets);
    over = _mm_or_si128(over, _mm_cmpgt_epi32(words, _mm_sub_epi32(limits, start)));
    settings = _mm_or_si128(settings, load4(i32 + first + 4));
  }
  return all_zero(_mm_or_si128(over, settings));
}

/* Four sprites are 12 words (three vectors) and 52 floats (thirteen
 * vectors); lane l of vector j holds word (4j + l) mod 3 and float
 * (4j + l) mod 13. The floats pass the rule of the wide check, (u & mask) -
 * low at most 0x7F7FFFFE unsigned, judged on the upper 16 bits alone with
 * SSE2's signed 16-bit maximum: adding INT32_MIN - low instead of
 * subtracting low flips their sign, so they pass when at most 0x7F7E - 0x8000
 * (signed). That also refuses finite floats from 0x7F7F0000 (about 3.39e38)
 * on, left to the portable checks with the rest this check refuses. */
#define QUAD_FLOAT(j, l) (((j)*4 + (l)) % GXF_SPRITE_FLOATS)
#define QUAD_WORD(j, l) (((j)*4 + (l)) % GXF_SPRITE_WORDS)
#define QUAD_MASK(j, l) PLACE_MASK(QUAD_FLOAT(j, l))
#define QUAD_BIAS(j, l) (PLACE_LOW(QUAD_FLOAT(j, l)) ? INT32_MAX : INT32_MIN)
#define QUAD_RESERVED(j, l) PLACE_RESERVED(QUAD_WORD(j, l))
#define QUAD_NOT_IMAGE(j, l) PLACE_NOT_IMAGE(QUAD_WORD(j, l))

#define LANES4(j, of) \
  { of(j, 0), of(j, 1), of(j, 2), of(j, 3) }
#define QUAD_WORD_VECTORS(of) \
  { LANES4(0, of), LANES4(1, of), LANES4(2, of) }
#define QUAD_FLOAT_VECTORS(of)                                                                                    \
  {                                                                                                               \
    LANES4(0, of), LANES4(1, of), LANES4(2, of), LANES4(3, of), LANES4(4, of), LANES4(5, of), LANES4(6, of),      \
        LANES4(7, of), LANES4(8, of), LANES4(9, of), LANES4(10, of), LANES4(11, of), LANES4(12, of)               \
  }

enum { SPRITE_QUAD = 4, QUAD_WORD_VECTORS = 3, QUAD_FLOAT_VECTORS = 13 };

/* Aligned, so that the checks can take the lanes straight from memory. */
typedef struct SpriteQuadLanes {
  _Alignas(16) int32_t word_reserved[QUAD_WORD_VECTORS][4];
  _Alignas(16) int32_t word_not_image[QUAD_WORD_VECTORS][4];
  _Alignas(16) int32_t float_mask[QUAD_FLOAT_VECTORS][4];
  _Alignas(16) int32_t float_bias[QUAD_FLOAT_VECTORS][4];
} SpriteQuadLanes;

static const SpriteQuadLanes sprite_quad_lanes = {
    QUAD_WORD_VECTORS(QUAD_RESERVED), QUAD_WORD_VECTORS(QUAD_NOT_IMAGE), QUAD_FLOAT_VECTORS(QUAD_MASK),
    QUAD_FLOAT_VECTORS(QUAD_BIAS)};

static __m128i lanes4(const int32_t* lanes) { return _mm_load_si128((const __m128i*)lanes); }

/* Sprite s's source width, float 13s + 6, lies in vector (13s + 6) / 4 at
 * lane (13s + 6) % 4, and its height in the float after it. The shuffles
 * below gather them from vectors 1, 4, 5, 8 and 11. */
#define QUAD_SOURCE_AT(s, f, vector, lane) \
  ((GXF_SPRITE_FLOATS * (s) + (f)) / 4 == (vector) && (GXF_SPRITE_FLOATS * (s) + (f)) % 4 == (lane))
_Static_assert(QUAD_SOURCE_AT(0, 6, 1, 2) && QUAD_SOURCE_AT(0, 7, 1, 3) && QUAD_SOURCE_AT(1, 6, 4, 3) &&
                   QUAD_SOURCE_AT(1, 7, 5, 0) && QUAD_SOURCE_AT(2, 6, 8, 0) && QUAD_SOURCE_AT(2, 7, 8, 1) &&
                   QUAD_SOURCE_AT(3, 6, 11, 1) && QUAD_SOURCE_AT(3, 7, 11, 2),
               "the source widths and heights are where the shuffles take them");

/* Lanes where the source width of a sprite is 0 and its height is not, or
 * the other way round. */
static __m128i unpaired_sources(const __m128i floats[QUAD_FLOAT_VECTORS]) {
  const __m128 first = _mm_shuffle_ps(_mm_castsi128_ps(floats[8]), _mm_castsi128_ps(floats[1]),
                                      _MM_SHUFFLE(3, 2, 1, 0)); /* w2 h2 w0 h0 */
  const __m128 split = _mm_shuffle_ps(_mm_castsi128_ps(floats[4]), _mm_castsi128_ps(floats[5]),
                                      _MM_SHUFFLE(0, 0, 3, 3)); /* w1 w1 h1 h1 */
  const __m128 second = _mm_shuffle_ps(_mm_castsi128_ps(floats[11]), split, _MM_SHUFFLE(2, 0, 2, 1)); /* w3 h3 w1 h1 */
  const __m128i widths = _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i heights = _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1)));
  const __m128i zero = _mm_setzero_si128();
  return _mm_xor_si128(_mm_cmpeq_epi32(widths, zero), _mm_cmpeq_epi32(heights, zero));
}

static bool sprite_quads_valid_narrow(const int32_t* i32, const float* f32, uint32_t quads) {
  const SpriteQuadLanes* lanes = &sprite_quad_lanes;
  const __m128i zero = _mm_setzero_si128();
  __m128i reserved = zero;
  __m128i zero_image = zero;
  __m128i unpaired = zero;
  /* four running maxima, so that their chains overlap */
  __m128i highest[4] = {_mm_set1_epi16(INT16_MIN), _mm_set1_epi16(INT16_MIN), _mm_set1_epi16(INT16_MIN),
                        _mm_set1_epi16(INT16_MIN)};
  for (uint32_t q = 0; q < quads; ++q) {
    const int32_t* words = i32 + GXF_I32_SPRITES + GXF_SPRITE_WORDS * SPRITE_QUAD * q;
    for (int j = 0; j < QUAD_WORD_VECTORS; ++j) {
      const __m128i vector = load4(words + 4 * j);
      reserved = _mm_or_si128(reserved, _mm_and_si128(vector, lanes4(lanes->word_reserved[j])));
      const __m128i image = _mm_or_si128(vector, lanes4(lanes->word_not_image[j]));
      zero_image = _mm_or_si128(zero_image, _mm_cmpeq_epi32(image, zero));
    }
    const float* floats = f32 + GXF_F32_SPRITES + GXF_SPRITE_FLOATS * SPRITE_QUAD * q;
    __m128i vectors[QUAD_FLOAT_VECTORS];
    for (int j = 0; j < QUAD_FLOAT_VECTORS; ++j) {
      vectors[j] = load4(floats + 4 * j);
      const __m128i masked = _mm_and_si128(vectors[j], lanes4(lanes->float_mask[j]));
      highest[j % 4] = _mm_max_epi16(highest[j % 4], _mm_add_epi32(masked, lanes4(lanes->float_bias[j])));
    }
    unpaired = _mm_or_si128(unpaired, unpaired_sources(vectors));
  }
  const __m128i highest_float = _mm_max_epi16(_mm_max_epi16(highest[0], highest[1]), _mm_max_epi16(highest[2], highest[3]));
  /* Only the upper halves of the lanes (bytes 2 and 3 of each) hold the floats' tops. */
  const __m128i over = _mm_cmpgt_epi16(highest_float, _mm_set1_epi16((int16_t)(0x7F7E - 0x8000)));
  return all_zero(_mm_or_si128(_mm_or_si128(reserved, zero_image), unpaired)) &&
         (_mm_movemask_epi8(over) & 0xCCCC) == 0;
}

/* As texts_valid_wide, four texts (12 words, three vectors) at a time: their
 * offsets lie in four different lanes, and so do their lengths, each in the
 * lane after its offset's. */
#define QUAD_TEXT_WORD(j, l) (((j)*4 + (l)) % GXF_TEXT_WORDS)
#define QUAD_TEXT_OFFSET(j, l) (QUAD_TEXT_WORD(j, l) == 1 ? -1 : 0)
#define QUAD_TEXT_LENGTH(j, l) (QUAD_TEXT_WORD(j, l) == 2 ? -1 : 0)

typedef struct TextQuadLanes {
  _Alignas(16) int32_t offset[3][4];
  _Alignas(16) int32_t length[3][4];
} TextQuadLanes;

static const TextQuadLanes text_quad_lanes = {QUAD_WORD_VECTORS(QUAD_TEXT_OFFSET), QUAD_WORD_VECTORS(QUAD_TEXT_LENGTH)};

/* The lanes of three vectors that `lanes` selects, one from each vector. */
static __m128i gather3(const __m128i v[3], const int32_t lanes[3][4]) {
  return _mm_or_si128(_mm_or_si128(_mm_and_si128(v[0], lanes4(lanes[0])), _mm_and_si128(v[1], lanes4(lanes[1]))),
                      _mm_and_si128(v[2], lanes4(lanes[2])));
}

static bool texts_valid_narrow(const int32_t* i32, const VexlorRenderFrameCounts* c) {
  const __m128i flip = _mm_set1_epi32(INT32_MIN);
  const __m128i text_bytes = _mm_set1_epi32((int32_t)c->text_bytes);
  const __m128i last_byte = _mm_set1_epi32((int32_t)c->text_bytes - 1);
  /* offset - text bytes must be above INT32_MIN - text bytes (unsigned), both flipped */
  const __m128i offset_room = _mm_sub_epi32(_mm_setzero_si128(), text_bytes);
  __m128i good_offsets = _mm_set1_epi32(-1);
  __m128i long_lengths = _mm_setzero_si128();
  uint32_t n = 0;
  for (; n + 4 <= c->texts; n += 4) {
    const int32_t* words = i32 + GXF_I32_TEXTS + GXF_TEXT_WORDS * n;
    const __m128i v[3] = {load4(words), load4(words + 4), load4(words + 8)};
    const __m128i offsets = gather3(v, text_quad_lanes.offset);
    const __m128i lengths = _mm_shuffle_epi32(gather3(v, text_quad_lanes.length), _MM_SHUFFLE(0, 3, 2, 1));
    const __m128i past = _mm_add_epi32(_mm_sub_epi32(offsets, text_bytes), flip);
    good_offsets = _mm_and_si128(good_offsets, _mm_cmpgt_epi32(past, offset_room));
    const __m128i run = _mm_srai_epi32(offsets, 31);
    const __m128i longest = _mm_andnot_si128(run, _mm_sub_epi32(last_byte, offsets));
    long_lengths = _mm_or_si128(long_lengths, _mm_cmpgt_epi32(_mm_add_epi32(lengths, flip), _mm_add_epi32(longest, flip)));
  }
  return _mm_movemask_epi8(good_offsets) == 0xFFFF && all_zero(long_lengths) && texts_valid(i32, c, n);
}

/* Four entries at a time, on the guess that they are of one kind, as draw
 * lists mostly are: all four pass when each lies within the entries of the
 * first one's kind whose index is in bounds, and a push or a pop then moves
 * the clip depth by four. Four entries that do not are walked one by one. */
static bool draw_list_valid_narrow(const int32_t* i32, const VexlorRenderFrameCounts* c) {
  uint32_t index_bound[DRAW_KINDS];
  draw_index_bounds(c, index_bound);
  /* entry - first entry of the kind, flipped, and the bound, flipped */
  __m128i kind_start[DRAW_KINDS];
  __m128i kind_bound[DRAW_KINDS];
  for (uint32_t kind = 0; kind < DRAW_KINDS; ++kind) {
    kind_start[kind] = _mm_set1_epi32((int32_t)(0x80000000u - (kind << GXF_DRAW_KIND_SHIFT)));
    kind_bound[kind] = _mm_set1_epi32((int32_t)(index_bound[kind] ^ 0x80000000u));
  }
  const int32_t step[DRAW_KINDS] = {0, 0, 0, 0, 0, 4, -4, 0};
  DrawListWalk walk = {0, 0, 0, 0};
  uint32_t d = 0;
  for (; d + 4 <= c->draws; d += 4) {
    const __m128i entries = load4(i32 + GXF_I32_DRAWS + d);
    const uint32_t kind = ((uint32_t)i32[GXF_I32_DRAWS + d] >> GXF_DRAW_KIND_SHIFT) & 7;
    const __m128i within = _mm_cmpgt_epi32(kind_bound[kind], _mm_add_epi32(entries, kind_start[kind]));
    if (_mm_movemask_epi8(within) != 0xFFFF) {
      walk_draw_list(&walk, i32, index_bound, d, d + 4);
    } else if (step[kind] != 0) {
      walk.depth += step[kind];
      walk.lowest = walk.depth < walk.lowest ? walk.depth : walk.lowest;
      walk.highest = walk.depth > walk.highest ? walk.depth : walk.highest;
    }
  }
  walk_draw_list(&walk, i32, index_bound, d, c->draws);
  return draw_list_walk_valid(&walk);
}

static bool validate_narrow(const int32_t* i32, const float* f32, VexlorRenderFrameCounts* counts) {
  VexlorRenderFrameCounts c;
  if (!frame_counts(i32, f32, &c)) return false;
  const uint32_t quads = c.sprites / SPRITE_QUAD;
  if (!batches_valid_narrow(i32, &c) || !sprite_quads_valid_narrow(i32, f32, quads) ||
      !sprites_valid(i32, f32, quads * SPRITE_QUAD, c.sprites) || !texts_valid_narrow(i32, &c) ||
      !draw_list_valid_narrow(i32, &c))
    return false;
  if (counts != NULL) *counts = c;
  return true;
}

const VexlorFrameValidator vexlor_frame_validators[VEXLOR_FRAME_VALIDATORS] = {
    {"avx2", wide_available, validate_wide},
    {"sse2", always_available, validate_narrow},
    {"portable", always_available, validate_portable},
};

bool vexlor_render_frame_validate_from(int first, const int32_t* i32, const float* f32,
                                       VexlorRenderFrameCounts* counts) {
  for (int v = first; v < VEXLOR_FRAME_VALIDATORS; ++v) {
    const VexlorFrameValidator* validator = &vexlor_frame_validators[v];
    if (validator->available() && validator->validate(i32, f32, counts)) return true;
  }
  return false;
}

bool vexlor_render_frame_validate(const int32_t* i32, const float* f32, VexlorRenderFrameCounts* counts) {
  return vexlor_render_frame_validate_from(0, i32, f32, counts);
}

/* ---- hashing ------------------------------------------------------------- */

static inline uint32_t hash_byte(uint32_t h, uint8_t byte) { return (h ^ byte) * fnv_prime; }

static inline uint32_t hash_salt(uint32_t h, uint32_t salt) { return (h ^ salt) * salt_prime; }

/* A word is hashed as its four bytes, least significant first. */
static inline uint32_t hash_u32(uint32_t h, uint32_t word) {
  h = hash_byte(h, (uint8_t)word);
  h = hash_byte(h, (uint8_t)(word >> 8));
  h = hash_byte(h, (uint8_t)(word >> 16));
  return hash_byte(h, (uint8_t)(word >> 24));
}

static uint32_t hash_words(uint32_t h, const int32_t* words, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) h = hash_u32(h, (uint32_t)words[i]);
  return h;
}

static uint32_t hash_floats(uint32_t h, const float* floats, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t bits;
    memcpy(&bits, &floats[i], sizeof bits);
    h = hash_u32(h, bits);
  }
  return h;
}

static uint32_t hash_lower_rect(uint32_t h, const float* f32, uint32_t k) {
  return hash_floats(hash_salt(h, SALT_LOWER_RECT), f32 + GXF_F32_LOWER_RECTS + GXF_RECT_FLOATS * k, GXF_RECT_FLOATS);
}

static uint32_t hash_upper_rect(uint32_t h, const float* f32, uint32_t c) {
  return hash_floats(hash_salt(h, SALT_UPPER_RECT), f32 + GXF_F32_UPPER_RECT_0 - GXF_RECT_FLOATS * c, GXF_RECT_FLOATS);
}

static uint32_t hash_batch(uint32_t h, const int32_t* i32, const float* f32, uint32_t b) {
  const int32_t* batch = i32 + GXF_I32_BATCHES + GXF_BATCH_WORDS * b;
  h = hash_words(hash_salt(h, SALT_BATCH), batch, GXF_BATCH_WORDS);
  const uint32_t end = (uint32_t)batch[0] + (uint32_t)batch[1];
  for (uint32_t k = (uint32_t)batch[0]; k < end; ++k) {
    h = hash_salt(h, SALT_SPRITE);
    h = hash_words(h, i32 + GXF_I32_SPRITES + GXF_SPRITE_WORDS * k, GXF_SPRITE_WORDS);
    h = hash_floats(h, f32 + GXF_F32_SPRITES + GXF_SPRITE_FLOATS * k, GXF_SPRITE_FLOATS);
  }
  return h;
}

static uint32_t hash_text(uint32_t h, const int32_t* i32, const float* f32, const uint8_t* u8, uint32_t n) {
  const int32_t* text = i32 + GXF_I32_TEXTS + GXF_TEXT_WORDS * n;
  const int32_t offset = text[1];
  h = hash_salt(h, offset >= 0 ? SALT_TEXT_INLINE : SALT_TEXT_RUN);
  h = hash_words(h, text, GXF_TEXT_WORDS);
  h = hash_floats(h, f32 + GXF_F32_TEXTS + GXF_TEXT_FLOATS * n, GXF_TEXT_FLOATS);
  /* Validation has bounded an inline text by the used text bytes. */
  if (u8 != NULL && offset >= 0) {
    const uint8_t* bytes = u8 + offset;
    for (int32_t i = 0; i < text[2]; ++i) h = hash_byte(h, bytes[i]);
  }
  return h;
}

static uint32_t hash_clip_push(uint32_t h, const float* f32, uint32_t e) {
  return hash_floats(hash_salt(h, SALT_CLIP_PUSH), f32 + GXF_F32_CLIPS + GXF_CLIP_FLOATS * e, GXF_CLIP_FLOATS);
}

/* Without a draw list every record is hashed, kind by kind. */
static uint32_t hash_canonical_order(uint32_t h, const int32_t* i32, const float* f32, const uint8_t* u8,
                                     const VexlorRenderFrameCounts* c) {
  for (uint32_t k = 0; k < c->lower_rects; ++k) h = hash_lower_rect(h, f32, k);
  for (uint32_t k = 0; k < c->upper_rects; ++k) h = hash_upper_rect(h, f32, k);
  for (uint32_t b = 0; b < c->batches; ++b) h = hash_batch(h, i32, f32, b);
  for (uint32_t n = 0; n < c->texts; ++n) h = hash_text(h, i32, f32, u8, n);
  return h;
}

static uint32_t hash_draw_list(uint32_t h, const int32_t* i32, const float* f32, const uint8_t* u8,
                               const VexlorRenderFrameCounts* c) {
  for (uint32_t d = 0; d < c->draws; ++d) {
    const int32_t entry = i32[GXF_I32_DRAWS + d];
    const uint32_t index = (uint32_t)entry & GXF_DRAW_INDEX_MASK;
    switch (entry >> GXF_DRAW_KIND_SHIFT) {
      case GXF_DRAW_LOWER_RECT: h = hash_lower_rect(h, f32, index); break;
      case GXF_DRAW_BATCH: h = hash_batch(h, i32, f32, index); break;
      case GXF_DRAW_TEXT: h = hash_text(h, i32, f32, u8, index); break;
      case GXF_DRAW_UPPER_RECT: h = hash_upper_rect(h, f32, index); break;
      case GXF_DRAW_CLIP_PUSH: h = hash_clip_push(h, f32, index); break;
      case GXF_DRAW_CLIP_POP: h = hash_salt(h, SALT_CLIP_POP); break;
      default: break;
    }
  }
  return h;
}

uint32_t vexlor_render_trace_native(const int32_t* i32, const float* f32, const uint8_t* u8) {
  VexlorRenderFrameCounts c;
  if (!vexlor_render_frame_validate(i32, f32, &c)) return 0;
  const int32_t flags = i32[GXF_WORD_FLAGS];
  uint32_t h = start_plain;
  if (flags & GXF_FLAG_CLEAR_COLOR) h = hash_floats(start_clear_color, f32 + GXF_F32_CLEAR_COLOR, 4);
  h = c.draws == 0 ? hash_canonical_order(h, i32, f32, u8, &c) : hash_draw_list(h, i32, f32, u8, &c);
  if (flags & GXF_FLAG_COMPLETE) h = hash_salt(h, SALT_COMPLETE);
  return h;
}
