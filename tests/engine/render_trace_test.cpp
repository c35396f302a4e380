/*
 * Checks the render trace hash, the frame validators and the copy-out of a game's frame, using
 * GxfFrameBuilder frames as input. Each builder holds an integer, a float and a byte section;
 * trace() hashes them, and every entry of vexlor_frame_validators either accepts or refuses them.
 * The copy-out path registers the three sections as the game's globals, copies into a Destination
 * prefilled with a byte pattern, then clears the registrations. A refused frame must leave that
 * pattern byte for byte. copy_out shares one static Destination across calls and restores the
 * pattern whenever a copy wrote into it.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "c/vexlor_frame_validators.h"
#include "fnv.hpp"
#include "gxf_frame_builder.hpp"
#include "registry.hpp"
#include "render_frame.hpp"

// Found by argument lookup in the validator's own (global) namespace.
void PrintTo(const VexlorFrameValidator& v, std::ostream* os) { *os << v.name; }

namespace {

TEST(RenderTrace, KnownValuesOfEmptyFrames) {
  GxfFrameBuilder complete;
  // Pinned values catch any change in which words are hashed or in what order.
  EXPECT_EQ(complete.trace(), 0xE693EC4Bu);

  GxfFrameBuilder cleared;
  cleared.clear_color(0, 0, 0, 1);
  EXPECT_EQ(cleared.word(GXF_WORD_FLAGS), 3);
  // The clear colour changes the flags word and the trace, so the flags word is part of the hash.
  EXPECT_EQ(cleared.trace(), 0x96AF03C7u);

  GxfFrameBuilder incomplete(0);
  // An incomplete frame (flags 0) still gets its own nonzero trace instead of being refused.
  EXPECT_EQ(incomplete.trace(), 0xCCF7ED9Du);

  GxfFrameBuilder version7(GXF_FLAG_COMPLETE, 7);
  EXPECT_EQ(version7.trace(), 0xE693EC4Bu);
}

// Reference values computed independently from the hashing rules.
TEST(RenderTrace, KnownValuesOfFramesWithEveryRecordKind) {
  // Reference values for frames holding every record kind, so changes to per-record hashing show
  // up here and not only in the empty-frame values.
  EXPECT_EQ(every_record_frame(true).trace(), 0x9D06517Bu);
  EXPECT_EQ(every_record_frame(false, GXF_FLAG_CLEAR_COLOR).trace(), 0x69A5A634u);
}

// Draw order is hashed, and a record enters the trace only through a draw entry that names it.
TEST(RenderTrace, DrawOrderCountsAndUnreferencedRecordsDoNot) {
  GxfFrameBuilder base = every_record_frame();
  const uint32_t trace = base.trace();

  GxfFrameBuilder swapped = base;
  // Swapping two draw entries keeps the same set of records, so only their order differs.
  std::swap(swapped.word(GXF_I32_DRAWS + 1), swapped.word(GXF_I32_DRAWS + 2));
  EXPECT_NE(swapped.trace(), trace);

  GxfFrameBuilder unreferenced = base;
  // This raises the upper-rectangle count to two, but no draw entry uses index 1.
  unreferenced.upper_rect({1, 1, 1, 1, 1, 1, 1, 1});  // counted, never drawn
  unreferenced.upper_rect_floats(1)[0] = 99;
  const uint32_t with_extra = unreferenced.trace();
  EXPECT_NE(with_extra, 0u);
  unreferenced.upper_rect_floats(1)[0] = 98;
  EXPECT_EQ(unreferenced.trace(), with_extra);
  // The extra rectangle's floats and the larger count both leave the base trace unchanged.
  EXPECT_EQ(with_extra, trace);

  GxfFrameBuilder referenced = base;
  // Upper rectangle 0 is drawn, so its floats are hashed.
  referenced.upper_rect_floats(0)[0] = 11;
  EXPECT_NE(referenced.trace(), trace);
}

// The inline text "abc" sits in u8[0..2] with its zero byte at u8[3]. Only those three bytes are
// hashed, and only when a byte buffer is passed.
TEST(RenderTrace, TextBytesAreHashedOnlyForInlineTextWithABuffer) {
  GxfFrameBuilder f;
  f.inline_text(1, "abc", {0, 0, 1, 1, 1, 1});
  f.draw(GXF_DRAW_TEXT, 0);
  const uint32_t with_bytes = f.trace();
  // A null byte pointer still gives a nonzero trace; the text's words are hashed and its bytes are
  // skipped.
  const uint32_t without_buffer = vexlor_render_trace_native(f.i32.data(), f.f32.data(), nullptr);
  EXPECT_NE(without_buffer, 0u);
  EXPECT_NE(with_bytes, without_buffer);
  f.u8[1] = 'X';
  EXPECT_NE(f.trace(), with_bytes);
  f.u8[3] = 'Y';  // the terminating zero is not part of the text
  // Putting 'b' back restores the original trace, which shows that u8[3] was never read.
  f.u8[1] = 'b';
  EXPECT_EQ(f.trace(), with_bytes);

  GxfFrameBuilder empty_text;
  empty_text.inline_text(1, "", {0, 0, 1, 1, 1, 1});
  empty_text.draw(GXF_DRAW_TEXT, 0);
  const uint32_t empty_trace = empty_text.trace();
  // A zero-length text hashes no bytes, so passing the buffer or null gives the same trace.
  EXPECT_EQ(vexlor_render_trace_native(empty_text.i32.data(), empty_text.f32.data(), nullptr), empty_trace);
  // u8[0] is only the empty text's zero byte, so changing it cannot alter the trace.
  empty_text.u8[0] = 'Z';
  EXPECT_EQ(empty_text.trace(), empty_trace);
  empty_text.text_words(0)[0] = 2;  // the font word is hashed
  EXPECT_NE(empty_text.trace(), empty_trace);
}

// One named change to a frame, used as a test parameter. PrintTo below makes gtest show the name
// instead of raw bytes.
struct Malformation {
  const char* name;
  std::function<void(GxfFrameBuilder&)> apply;
};

void PrintTo(const Malformation& m, std::ostream* os) { *os << m.name; }

const float nan_value = std::numeric_limits<float>::quiet_NaN();
const float inf_value = std::numeric_limits<float>::infinity();

// Every case breaks one rule on a frame that is valid without it.
const Malformation malformations[] = {
    {"bad magic", [](auto& f) { f.word(GXF_WORD_MAGIC) = 0x31465847; }},
    {"version 6", [](auto& f) { f.word(GXF_WORD_VERSION) = 6; }},
    {"version 9", [](auto& f) { f.word(GXF_WORD_VERSION) = 9; }},
    {"sprite count 4097", [](auto& f) { f.word(GXF_WORD_SPRITES) = 4097; }},
    {"negative sprite count", [](auto& f) { f.word(GXF_WORD_SPRITES) = -1; }},
    {"lower count 10001", [](auto& f) { f.word(GXF_WORD_LOWER_RECTS) = 10001; }},
    {"text bytes 65537", [](auto& f) { f.word(GXF_WORD_TEXT_BYTES) = 65537; }},
    {"text count 2049", [](auto& f) { f.word(GXF_WORD_TEXTS) = 2049; }},
    {"negative upper count", [](auto& f) { f.word(GXF_WORD_UPPER_RECTS) = -1; }},
    {"draw count 16657", [](auto& f) { f.word(GXF_WORD_DRAWS) = 16657; }},
    {"batch count 4097", [](auto& f) { f.word(GXF_WORD_BATCHES) = 4097; }},
    {"clip count 257", [](auto& f) { f.word(GXF_WORD_CLIPS) = 257; }},
    {"rectangle pool overfull",
     [](auto& f) { f.word(GXF_WORD_LOWER_RECTS) = 5000, f.word(GXF_WORD_UPPER_RECTS) = 5001; }},
    {"batch start -1", [](auto& f) { f.batch_words(0)[0] = -1; }},
    {"batch count 0", [](auto& f) { f.batch_words(0)[1] = 0; }},
    {"batch start past sprites", [](auto& f) { f.batch_words(0)[0] = 2; }},
    {"batch past last sprite", [](auto& f) { f.batch_words(0)[1] = 2; }},
    {"batch clip -2", [](auto& f) { f.batch_words(0)[2] = -2; }},
    {"batch clip not written", [](auto& f) { f.batch_words(0)[2] = 1; }},
    {"batch material", [](auto& f) { f.batch_words(0)[3] = 1; }},
    {"batch flags", [](auto& f) { f.batch_words(0)[7] = 1; }},
    {"sprite image 0", [](auto& f) { f.sprite_words(0)[0] = 0; }},
    {"sprite reserved word", [](auto& f) { f.sprite_words(0)[2] = 1; }},
    {"sprite x NaN", [](auto& f) { f.sprite_floats(0)[0] = nan_value; }},
    {"sprite rotation infinite", [](auto& f) { f.sprite_floats(0)[12] = inf_value; }},
    {"sprite width 0", [](auto& f) { f.sprite_floats(0)[2] = 0; }},
    {"sprite height negative", [](auto& f) { f.sprite_floats(0)[3] = -1; }},
    {"sprite source x negative", [](auto& f) { f.sprite_floats(0)[4] = -1; }},
    {"sprite source width 0 with height 5", [](auto& f) { f.sprite_floats(0)[6] = 0, f.sprite_floats(0)[7] = 5; }},
    {"sprite source height 0 with width 5", [](auto& f) { f.sprite_floats(0)[6] = 5, f.sprite_floats(0)[7] = 0; }},
    {"sprite scale x 0", [](auto& f) { f.sprite_floats(0)[10] = 0; }},
    {"sprite scale y 0", [](auto& f) { f.sprite_floats(0)[11] = -0.0f; }},
    {"text run offset most negative", [](auto& f) { f.text_words(1)[1] = INT_MIN; }},
    {"text run with a length", [](auto& f) { f.text_words(1)[2] = 1; }},
    {"inline text offset at text bytes", [](auto& f) { f.text_words(0)[1] = f.word(GXF_WORD_TEXT_BYTES); }},
    {"inline text length negative", [](auto& f) { f.text_words(0)[2] = -1; }},
    {"inline text without its zero byte", [](auto& f) { f.text_words(0)[2] = 3; }},
    {"negative draw entry", [](auto& f) { f.word(GXF_I32_DRAWS + 1) = -1; }},
    {"draw kind 0", [](auto& f) { f.word(GXF_I32_DRAWS + 1) = 0; }},
    {"draw kind 7", [](auto& f) { f.word(GXF_I32_DRAWS + 1) = 7 << 14; }},
    {"draw lower index out of range", [](auto& f) { f.word(GXF_I32_DRAWS + 5) = 1 << 14 | 1; }},
    {"draw batch index out of range", [](auto& f) { f.word(GXF_I32_DRAWS + 2) = 2 << 14 | 1; }},
    {"draw text index out of range", [](auto& f) { f.word(GXF_I32_DRAWS + 3) = 3 << 14 | 2; }},
    {"draw upper index out of range", [](auto& f) { f.word(GXF_I32_DRAWS + 1) = 4 << 14 | 1; }},
    {"draw clip push index out of range", [](auto& f) { f.word(GXF_I32_DRAWS + 0) = 5 << 14 | 1; }},
    {"draw clip pop index 1", [](auto& f) { f.word(GXF_I32_DRAWS + 4) = 6 << 14 | 1; }},
    {"pop without push", [](auto& f) { f.word(GXF_I32_DRAWS + 0) = 4 << 14 | 0; }},
    {"push left open", [](auto& f) { f.word(GXF_I32_DRAWS + 4) = 4 << 14 | 0; }},
    {"clip nesting 257 deep",
     [](auto& f) {
       // The draw list is emptied and rebuilt balanced, but it nests one level deeper than the 256
       // that harmless_changes shows are accepted.
       f.word(GXF_WORD_DRAWS) = 0;
       for (int i = 0; i < 257; ++i) f.draw(GXF_DRAW_CLIP_PUSH, 0);
       for (int i = 0; i < 257; ++i) f.draw(GXF_DRAW_CLIP_POP, 0);
     }},
};

// The validators this processor runs.
std::vector<VexlorFrameValidator> available_validators() {
  // Entries whose available() is false are left out, so parameterised tests run only the
  // validators this processor can execute.
  std::vector<VexlorFrameValidator> available;
  for (const VexlorFrameValidator& v : vexlor_frame_validators)
    if (v.available()) available.push_back(v);
  return available;
}

bool accepts(const VexlorFrameValidator& validator, const GxfFrameBuilder& f) {
  // The validator fills in counts; only its yes-or-no answer is used here.
  VexlorRenderFrameCounts counts;
  return validator.validate(f.i32.data(), f.f32.data(), &counts);
}

// The validator's place in the table, from which the copy-out can be made to
// start trying them.
int table_index(const VexlorFrameValidator& validator) {
  // Entries are matched by their validate function pointer. When nothing matches, the loop returns
  // the table size, one past the last index.
  for (int v = 0; v < VEXLOR_FRAME_VALIDATORS; ++v)
    if (vexlor_frame_validators[v].validate == validator.validate) return v;
  return VEXLOR_FRAME_VALIDATORS;
}

// A copy-out destination filled with a pattern of bytes that no record of
// the test frames holds.
struct Destination {
  // Each section is as long as a full frame's section, so the copy-out always has room and every
  // byte not written keeps the pattern.
  std::vector<int32_t> i32 = patterned<int32_t>(GXF_I32_COUNT);
  std::vector<float> f32 = patterned<float>(GXF_F32_COUNT);
  std::vector<uint8_t> u8 = patterned<uint8_t>(GXF_U8_COUNT);

  template <class T>
  static std::vector<T> patterned(size_t count) {
    std::vector<T> values(count);
    auto* bytes = reinterpret_cast<unsigned char*>(values.data());
    // The pattern is computed per byte, not per element, so neighbouring elements differ. For
    // example, byte 0 is 0xA5 and byte 1 is 0xA5 ^ 7 = 0xA2.
    for (size_t i = 0; i < count * sizeof(T); ++i) bytes[i] = static_cast<unsigned char>(0xA5 ^ (i * 7));
    return values;
  }

  bool same_bytes(const Destination& other) const {
    // memcmp compares raw bytes, so patterned floats whose bits form a NaN still compare equal,
    // which == on floats would reject.
    return std::memcmp(i32.data(), other.i32.data(), i32.size() * sizeof(int32_t)) == 0 &&
           std::memcmp(f32.data(), other.f32.data(), f32.size() * sizeof(float)) == 0 &&
           std::memcmp(u8.data(), other.u8.data(), u8.size()) == 0;
  }
};

const Destination& pattern() {
  // Built once on first call, this is the reference every destination is compared with.
  static const Destination destination;
  return destination;
}

// The copy-out of `f`, registered as the game's frame, into `dst`, trying
// the validators from `first_validator` on.
vexlor::Result<std::optional<vexlor::RenderFrameCounts>> copy_out_into(Destination& dst, GxfFrameBuilder& f,
                                                                       int first_validator) {
  // The copy-out finds the frame only through these three registrations.
  vexlor::register_global_i32_array(vexlor::key_of("gfx_cmd_i32"), 0, f.i32.data(), f.i32.size());
  vexlor::register_global_f32_array(vexlor::key_of("gfx_cmd_f32"), 0, f.f32.data(), f.f32.size());
  vexlor::register_global_u8_array(vexlor::key_of("gfx_cmd_u8"), 0, f.u8.data(), f.u8.size());
  auto copied = vexlor::copy_jit_render_active(dst.i32.data(), dst.i32.size(), dst.f32.data(), dst.f32.size(),
                                               dst.u8.data(), dst.u8.size(), first_validator);
  // Clearing the registrations keeps later calls from reaching f's buffers after the caller's
  // builder is gone.
  vexlor::clear_registered_global_memory();
  return copied;
}

// What the copy-out did with `f`: its error ("" when it did not refuse) and
// whether the patterned destination kept every byte.
struct CopyOutOutcome {
  // Empty when the copy-out returned a value, which includes a result that holds no counts.
  std::string error;
  bool destination_untouched;
};

CopyOutOutcome copy_out(GxfFrameBuilder& f, int first_validator) {
  static Destination dst;
  auto copied = copy_out_into(dst, f, first_validator);
  // same_bytes runs after the copy whatever the result, so a refusal that still wrote something
  // shows up as false.
  const CopyOutOutcome outcome{copied ? "" : copied.error(), dst.same_bytes(pattern())};
  // The pattern is copied back only when something changed, so most calls skip copying three full
  // sections.
  if (!outcome.destination_untouched) dst = pattern();
  return outcome;
}

// The Validator tests expect this exact error text. MalformedFrame only requires some error.
const std::string invalid_frame_message = "JIT frame failed canonical render validation";

class MalformedFrame : public testing::TestWithParam<Malformation> {};

// The copy-out refuses the frame before writing anything, through every
// validator.
TEST_P(MalformedFrame, FailsValidationAndTracesToZero) {
  GxfFrameBuilder f = every_record_frame();
  // The base frame must pass the builder's own check, so any failure below comes from the one
  // applied change.
  ASSERT_TRUE(f.valid());
  GetParam().apply(f);
  EXPECT_FALSE(f.valid());
  // Every invalid frame traces to 0, whatever its rule.
  EXPECT_EQ(f.trace(), 0u);
  for (const VexlorFrameValidator& v : available_validators()) {
    EXPECT_FALSE(accepts(v, f)) << v.name;
    // The copy-out starts at this validator's place in the table, so each available validator gets
    // to reject the frame itself.
    const CopyOutOutcome outcome = copy_out(f, table_index(v));
    EXPECT_NE(outcome.error, "") << v.name;
    EXPECT_TRUE(outcome.destination_untouched) << v.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, MalformedFrame, testing::ValuesIn(malformations));

// Words and records that readers do not check.
const Malformation harmless_changes[] = {
    {"sprite colour", [](auto& f) { f.sprite_words(0)[1] = -1; }},
    {"text font", [](auto& f) { f.text_words(0)[0] = INT_MIN; }},
    {"reserved header words",
     [](auto& f) {
       // Header words at these indices can hold any value and the frame still validates.
       for (int w : {5, 10, 21, 26, 31}) f.word(w) = -77;
     }},
    {"drop counters",
     [](auto& f) {
       for (int w : {6, 8, 23, 25, 28, 30}) f.word(w) = -5;
     }},
    {"sprite beyond the sprite count", [](auto& f) { f.sprite_words(1)[0] = 0, f.sprite_floats(1)[0] = nan_value; }},
    {"clip nesting 256 deep",
     [](auto& f) {
       // Exactly 256 nested pushes are allowed, one fewer than the refused case in malformations.
       f.word(GXF_WORD_DRAWS) = 0;
       for (int i = 0; i < 256; ++i) f.draw(GXF_DRAW_CLIP_PUSH, 0);
       for (int i = 0; i < 256; ++i) f.draw(GXF_DRAW_CLIP_POP, 0);
     }},
    {"full rectangle pool", [](auto& f) { f.word(GXF_WORD_LOWER_RECTS) = 9999; }},
};

class AcceptedFrame : public testing::TestWithParam<Malformation> {};

TEST_P(AcceptedFrame, StaysValid) {
  GxfFrameBuilder f = every_record_frame();
  GetParam().apply(f);
  EXPECT_TRUE(f.valid());
  // A valid frame never traces to 0, so 0 is left to mean refusal.
  EXPECT_NE(f.trace(), 0u);
  for (const VexlorFrameValidator& v : available_validators()) EXPECT_TRUE(accepts(v, f)) << v.name;
}

INSTANTIATE_TEST_SUITE_P(Unchecked, AcceptedFrame, testing::ValuesIn(harmless_changes));

// Every validator this processor runs, on frames of the length at which the
// faster ones take several records at a time: each fault is put into every
// record in turn, so that it lands in every lane, in whole groups and in the
// rest. Every validator must refuse each fault, and the copy-out that starts
// with it must refuse the frame leaving its destination byte for byte as it
// was; every validator must accept the ordinary frames, and the portable one
// every valid frame.

class Validator : public testing::TestWithParam<VexlorFrameValidator> {
 protected:
  // The member's own name hides the free function, so :: is needed to reach it.
  bool accepts(const GxfFrameBuilder& f) const { return ::accepts(GetParam(), f); }

  // `f` is invalid: the validator refuses it, and so does the copy-out.
  void expect_refused(GxfFrameBuilder& f, const std::string& what) {
    // ASSERT stops only this helper; the calling loop goes on to the next record or fault.
    ASSERT_FALSE(f.valid()) << what;
    EXPECT_FALSE(accepts(f)) << what;
    const CopyOutOutcome outcome = copy_out(f, table_index(GetParam()));
    // The exact message separates a validation refusal from other copy-out errors.
    EXPECT_EQ(outcome.error, invalid_frame_message) << what;
    EXPECT_TRUE(outcome.destination_untouched) << what;
  }

  // Applies `fault` to every record of `count` in turn, each time to a fresh
  // long frame, and expects it refused.
  void expect_refused_everywhere(const std::string& fault, int count,
                                 const std::function<void(GxfFrameBuilder&, int)>& at) {
    // A fresh frame for each record, so each frame carries exactly one fault.
    for (int record = 0; record < count; ++record) {
      GxfFrameBuilder f = long_frame();
      at(f, record);
      expect_refused(f, fault + " at " + std::to_string(record));
    }
  }
};

// The portable validator is the table's last entry.
const VexlorFrameValidator& portable_validator() { return vexlor_frame_validators[VEXLOR_FRAME_VALIDATORS - 1]; }

const float largest_float = std::numeric_limits<float>::max();
const float smallest_float = std::numeric_limits<float>::denorm_min();

// A sprite fault: floats set by their place in the record.
struct SpriteFloats {
  std::string name;
  std::vector<std::pair<int, float>> floats;
};

// Each place gets NaN, infinity and minus infinity, then the rules for finite values are added.
std::vector<SpriteFloats> broken_sprite_floats() {
  std::vector<SpriteFloats> faults;
  for (int place = 0; place < GXF_SPRITE_FLOATS; ++place) {
    const std::string at = " at float " + std::to_string(place);
    faults.push_back({"NaN" + at, {{place, nan_value}}});
    faults.push_back({"infinity" + at, {{place, inf_value}}});
    faults.push_back({"minus infinity" + at, {{place, -inf_value}}});
  }
  // The -0 cases show that width, height and scale must be strictly above zero, even at negative
  // zero. A source size of 0 is refused only when the other side is nonzero; all-zero source is
  // accepted in AcceptsOrdinaryFrames.
  const std::vector<SpriteFloats> rules = {
      {"width 0", {{2, 0}}},
      {"height -0", {{3, -0.0f}}},
      {"width negative", {{2, -1}}},
      {"height below 0 by the least", {{3, -smallest_float}}},
      {"source x negative", {{4, -1}}},
      {"source y below 0 by the least", {{5, -smallest_float}}},
      {"source width negative", {{6, -8}}},
      {"source height negative", {{7, -1}}},
      {"source height largest negative", {{7, -largest_float}}},
      {"source width 0 alone", {{6, 0}, {7, 5}}},
      {"source height 0 alone", {{6, 5}, {7, 0}}},
      {"source width -0 alone", {{6, -0.0f}, {7, 5}}},
      {"scale x 0", {{10, 0}}},
      {"scale y -0", {{11, -0.0f}}},
  };
  faults.insert(faults.end(), rules.begin(), rules.end());
  return faults;
}

TEST_P(Validator, RefusesEveryBrokenSpriteFloatInEverySprite) {
  const int sprites = long_frame().word(GXF_WORD_SPRITES);
  for (const SpriteFloats& fault : broken_sprite_floats()) {
    expect_refused_everywhere(fault.name, sprites, [&](GxfFrameBuilder& f, int k) {
      for (auto [place, value] : fault.floats) f.sprite_floats(k)[place] = value;
    });
  }
}

TEST_P(Validator, RefusesEveryBrokenSpriteWordInEverySprite) {
  const int sprites = long_frame().word(GXF_WORD_SPRITES);
  // Image 0 is refused, and word 2 must be zero: any of 1, INT_MIN or -1 is refused.
  const std::pair<int, int32_t> faults[] = {{0, 0}, {2, 1}, {2, INT_MIN}, {2, -1}};
  for (auto [place, value] : faults) {
    expect_refused_everywhere("sprite word " + std::to_string(place) + " = " + std::to_string(value), sprites,
                              [&](GxfFrameBuilder& f, int k) { f.sprite_words(k)[place] = value; });
  }
}

TEST_P(Validator, RefusesEveryBrokenBatch) {
  const GxfFrameBuilder base = long_frame();
  // Read once from the unchanged frame, so the lambdas below use the base values.
  const int32_t sprites = base.i32[GXF_WORD_SPRITES];
  const int32_t clips = base.i32[GXF_WORD_CLIPS];
  // Every fault is written to batch 0; the loop below moves it to each batch.
  const Malformation faults[] = {
      {"start -1", [](auto& f) { f.batch_words(0)[0] = -1; }},
      {"count 0", [](auto& f) { f.batch_words(0)[1] = 0; }},
      {"count -1", [](auto& f) { f.batch_words(0)[1] = -1; }},
      {"count largest", [](auto& f) { f.batch_words(0)[1] = INT_MAX; }},
      {"start at the sprite count", [&](auto& f) { f.batch_words(0)[0] = sprites, f.batch_words(0)[1] = 1; }},
      {"past the last sprite", [&](auto& f) { f.batch_words(0)[1] = sprites - f.batch_words(0)[0] + 1; }},
      {"clip -2", [](auto& f) { f.batch_words(0)[2] = -2; }},
      {"clip at the clip count", [&](auto& f) { f.batch_words(0)[2] = clips; }},
      {"clip most negative", [](auto& f) { f.batch_words(0)[2] = INT_MIN; }},
      {"material", [](auto& f) { f.batch_words(0)[3] = 1; }},
      {"blend", [](auto& f) { f.batch_words(0)[4] = -1; }},
      {"filter", [](auto& f) { f.batch_words(0)[5] = 1; }},
      {"pass", [](auto& f) { f.batch_words(0)[6] = INT_MIN; }},
      {"flags", [](auto& f) { f.batch_words(0)[7] = 1; }},
  };
  for (const Malformation& fault : faults) {
    // Moved to each batch in turn: the fault is written to batch 0's words
    // of a copy, which then replace batch b's.
    expect_refused_everywhere(fault.name, base.i32[GXF_WORD_BATCHES], [&](GxfFrameBuilder& f, int b) {
      GxfFrameBuilder faulty = f;
      std::copy_n(f.batch_words(b), GXF_BATCH_WORDS, faulty.batch_words(0));
      fault.apply(faulty);
      std::copy_n(faulty.batch_words(0), GXF_BATCH_WORDS, f.batch_words(b));
    });
  }
  GxfFrameBuilder no_sprites = long_frame();
  // Every batch's start is now past the sprite count, so the frame is refused.
  no_sprites.word(GXF_WORD_SPRITES) = 0;
  expect_refused(no_sprites, "batches without sprites");
}

// A negative offset marks a run, whose length must be 0 and whose offset must not be INT_MIN. A
// nonnegative offset is inline text, whose zero byte must lie below the text-byte count.
TEST_P(Validator, RefusesEveryBrokenText) {
  const GxfFrameBuilder base = long_frame();
  const int32_t text_bytes = base.i32[GXF_WORD_TEXT_BYTES];
  // An offset and a length written over any text, inline or run.
  const std::pair<const char*, std::pair<int32_t, int32_t>> faults[] = {
      {"run most negative", {INT_MIN, 0}},
      {"run with a length", {-9, 1}},
      {"run with a negative length", {-1, -1}},
      {"inline at the text bytes", {text_bytes, 0}},
      {"inline offset largest", {INT_MAX, 0}},
      {"inline length -1", {0, -1}},
      {"inline without its zero byte", {1, text_bytes - 1}},
      {"inline length largest", {0, INT_MAX}},
  };
  for (const auto& [name, words] : faults) {
    // Both words are overwritten, so the same fault lands on inline texts and runs alike.
    expect_refused_everywhere(name, base.i32[GXF_WORD_TEXTS], [&](GxfFrameBuilder& f, int n) {
      f.text_words(n)[1] = words.first;
      f.text_words(n)[2] = words.second;
    });
  }
}

TEST_P(Validator, RefusesEveryBrokenDrawEntryInEveryPlace) {
  const GxfFrameBuilder base = long_frame();
  const int draws = base.i32[GXF_WORD_DRAWS];
  // Indexed by draw kind: 1 through 6 are lower rectangles, batches, texts, upper rectangles, clip
  // pushes and pops. Bound 1 for pops means only index 0 is valid; kind 0 has no valid index.
  const int32_t bounds[] = {0,
                            base.i32[GXF_WORD_LOWER_RECTS],
                            base.i32[GXF_WORD_BATCHES],
                            base.i32[GXF_WORD_TEXTS],
                            base.i32[GXF_WORD_UPPER_RECTS],
                            base.i32[GXF_WORD_CLIPS],
                            1};
  const std::pair<const char*, std::function<int32_t(int32_t)>> faults[] = {
      {"negative", [](int32_t) { return -1; }},
      {"most negative", [](int32_t) { return INT_MIN; }},
      {"kind 0", [](int32_t) { return 0; }},
      {"kind 7", [](int32_t) { return 7 << GXF_DRAW_KIND_SHIFT; }},
      {"kind 8", [](int32_t) { return 8 << GXF_DRAW_KIND_SHIFT; }},
      // Kinds read modulo 8 would be a lower rectangle and a clip pop.
      {"kind 9", [](int32_t) { return 9 << GXF_DRAW_KIND_SHIFT; }},
      {"kind 14", [](int32_t) { return 14 << GXF_DRAW_KIND_SHIFT; }},
      {"high bit above a valid entry", [](int32_t entry) { return entry | 0x40000000; }},
      {"sign bit above a valid entry", [](int32_t entry) { return entry | INT_MIN; }},
      {"index at its kind's bound",
       [&](int32_t entry) {
         // long_frame's entries are all valid, so kind is between 1 and 6 and bounds[kind] stays
         // within the array.
         const int32_t kind = entry >> GXF_DRAW_KIND_SHIFT;
         // The index becomes its kind's count, exactly one past the last valid record.
         return kind << GXF_DRAW_KIND_SHIFT | bounds[kind];
       }},
  };
  for (const auto& [name, broken] : faults) {
    expect_refused_everywhere(name, draws, [&](GxfFrameBuilder& f, int d) {
      int32_t& entry = f.word(GXF_I32_DRAWS + d);
      entry = broken(entry);
    });
  }
}

// Draw lists of upper rectangles "u", clip pushes "(" and pops ")".
GxfFrameBuilder with_draw_list(std::string_view entries) {
  // Keeps long_frame's records and rebuilds only the draw list; characters other than u, ( and )
  // add nothing.
  GxfFrameBuilder f = long_frame();
  f.word(GXF_WORD_DRAWS) = 0;
  for (char e : entries) {
    if (e == 'u') f.draw(GXF_DRAW_UPPER_RECT, 0);
    if (e == '(') f.draw(GXF_DRAW_CLIP_PUSH, 0);
    if (e == ')') f.draw(GXF_DRAW_CLIP_POP, 0);
  }
  return f;
}

TEST_P(Validator, FollowsTheClipDepthAcrossGroupsOfEntries) {
  // Some lists close more often than they open, such as ")(uuuuuuuu". Others close before they
  // open, such as "((((uuuu)))))(uuuuuuu", which has five pushes and five pops but drops below
  // depth 0. The rest leave a push open, such as nine pushes with eight pops. Their lengths vary,
  // so the fault falls at different places within a group.
  const char* unbalanced[] = {
      ")(uuuuuuuu", "uuu)(uuuu", "uuuuuuuuu)(uuu",           "((((uuuu)))))(uuuuuuu",
      "(uuuuuuuu",  "uuuuuuuu(", "(((((((((uuuuuuu))))))))", "((((((((uuuuuuuu)))))))",
  };
  for (const char* entries : unbalanced) {
    GxfFrameBuilder f = with_draw_list(entries);
    expect_refused(f, entries);
  }
  // The empty list is balanced, so a frame with no draws is accepted.
  const char* balanced[] = {"((((uuuu))))uu", "(u)(u)(u)(u)(u)(u)(u)(u)", "uuuuuuu((((((((uuuuuuuu))))))))", ""};
  for (const char* entries : balanced) EXPECT_TRUE(accepts(with_draw_list(entries))) << entries;
  EXPECT_TRUE(accepts(with_draw_list(std::string(256, '(') + std::string(256, ')'))));
  // The seven leading entries move the 257th push to a different place among the entries read
  // together.
  for (const std::string& too_deep : {std::string(257, '(') + std::string(257, ')'),
                                      "uuuuuuu" + std::string(257, '(') + std::string(257, ')')}) {
    GxfFrameBuilder f = with_draw_list(too_deep);
    // find('(') gives 0 or 7, telling the two cases apart in the message.
    expect_refused(f, "257 deep after " + std::to_string(too_deep.find('(')));
  }
}

TEST_P(Validator, AcceptsOrdinaryFrames) {
  EXPECT_TRUE(accepts(GxfFrameBuilder()));
  EXPECT_TRUE(accepts(every_record_frame()));
  // Counts around 8 and 16, plus 21 and 64, give full groups, groups with one left over, and a
  // single record.
  for (int sprites : {1, 7, 8, 9, 16, 21, 64}) EXPECT_TRUE(accepts(long_frame(sprites))) << sprites << " sprites";

  // Values at the edges of the rules, in every sprite.
  const SpriteFloats edges[] = {
      {"x far left", {{0, -1e30f}}},
      {"width the least above 0", {{2, smallest_float}}},
      {"height large", {{3, 1e38f}}},
      {"source all 0", {{4, 0}, {5, 0}, {6, 0}, {7, 0}}},
      {"source the least above 0", {{6, smallest_float}, {7, smallest_float}}},
      {"origin negative", {{8, -100}, {9, -1e-30f}}},
      {"scales the least, negative", {{10, -smallest_float}, {11, -smallest_float}}},
      {"rotation large negative", {{12, -1e38f}}},
  };
  const int sprites = long_frame().word(GXF_WORD_SPRITES);
  for (const SpriteFloats& edge : edges) {
    for (int k = 0; k < sprites; ++k) {
      GxfFrameBuilder f = long_frame();
      for (auto [place, value] : edge.floats) f.sprite_floats(k)[place] = value;
      EXPECT_TRUE(accepts(f)) << edge.name << " in sprite " << k;
    }
  }

  // Texts at the edges of their rules, in every text.
  const int32_t text_bytes = long_frame().word(GXF_WORD_TEXT_BYTES);
  // For example, offset 0 with length text_bytes - 1 puts the zero byte on the last byte. Offset
  // -1 and INT_MIN + 1 are the extremes of valid runs.
  const std::pair<int32_t, int32_t> text_edges[] = {{0, text_bytes - 1}, {text_bytes - 1, 0}, {-1, 0}, {INT_MIN + 1, 0}};
  for (auto [offset, length] : text_edges) {
    for (int n = 0; n < long_frame().word(GXF_WORD_TEXTS); ++n) {
      GxfFrameBuilder f = long_frame();
      f.text_words(n)[1] = offset;
      f.text_words(n)[2] = length;
      EXPECT_TRUE(accepts(f)) << "offset " << offset << " length " << length << " in text " << n;
    }
  }

  // What follows the last record is not read as a record.
  GxfFrameBuilder garbage_after = long_frame(16);
  // Record 16 is the first past long_frame(16)'s sprites; image 0 and NaN floats would be refused
  // if it were read.
  garbage_after.sprite_words(16)[0] = 0;
  for (int place = 0; place < GXF_SPRITE_FLOATS; ++place) garbage_after.sprite_floats(16)[place] = nan_value;
  // The word right after the last draw entry gets an invalid value, which must not be read.
  garbage_after.word(GXF_I32_DRAWS + garbage_after.word(GXF_WORD_DRAWS)) = -1;
  EXPECT_TRUE(accepts(garbage_after));
}

// Valid values that a faster validator may leave to the portable one: the
// frame stays valid, and the portable validator accepts it.
TEST(FrameValidation, ValidFramesAtTheEdgesOfTheFloatRangeStayValid) {
  // Negative zero source values and the largest finite floats are valid; only the builder and the
  // portable validator must agree here.
  const SpriteFloats edges[] = {
      {"source x -0", {{4, -0.0f}}},
      {"source width and height -0", {{6, -0.0f}, {7, -0.0f}}},
      {"x largest", {{0, largest_float}}},
      {"rotation largest negative", {{12, -largest_float}}},
      {"source width largest", {{6, largest_float}, {7, 1}}},
      {"width and scale largest", {{2, largest_float}, {10, largest_float}}},
  };
  const int sprites = long_frame().word(GXF_WORD_SPRITES);
  for (const SpriteFloats& edge : edges) {
    for (int k = 0; k < sprites; ++k) {
      GxfFrameBuilder f = long_frame();
      for (auto [place, value] : edge.floats) f.sprite_floats(k)[place] = value;
      EXPECT_TRUE(f.valid()) << edge.name << " in sprite " << k;
      EXPECT_TRUE(::accepts(portable_validator(), f)) << edge.name << " in sprite " << k;
    }
  }
}

// The copy-out that starts with this validator copies the used part of
// every section and nothing else.
TEST_P(Validator, TheCopyOutThroughItCopiesTheUsedPartOfEverySection) {
  GxfFrameBuilder f = long_frame();
  const Destination& before = pattern();
  Destination dst;
  auto copied = copy_out_into(dst, f, table_index(GetParam()));
  // A successful copy-out of a valid active frame returns its counts.
  ASSERT_TRUE(copied && copied->has_value());
  // long_frame has 21 sprites and 29 draws; the sections below also use 19 texts, 3 batches, 3
  // clips and one lower rectangle.
  EXPECT_EQ((*copied)->sprites, 21u);
  EXPECT_EQ((*copied)->draws, 29u);
  // Tracing the destination gives the source's trace, so everything hashed was copied.
  EXPECT_EQ(vexlor::current_render_trace(dst.i32, dst.f32, dst.u8), f.trace());

  // Each section's used part is copied; the element after it, or before it
  // for the upper rectangles that grow downwards, keeps the pattern.
  struct Section {
    int first, used;
  };
  // Uses memcmp because the patterned float may have NaN bits.
  const auto same_float_bytes = [&](int at) { return std::memcmp(&dst.f32[at], &before.f32[at], sizeof(float)) == 0; };
  const Section word_sections[] = {{GXF_I32_SPRITES, GXF_SPRITE_WORDS * 21},
                                   {GXF_I32_TEXTS, GXF_TEXT_WORDS * 19},
                                   {GXF_I32_BATCHES, GXF_BATCH_WORDS * 3},
                                   {GXF_I32_DRAWS, 29}};
  for (const Section& s : word_sections) {
    for (int w = s.first; w < s.first + s.used; ++w) ASSERT_EQ(dst.i32[w], f.i32[w]) << "word " << w;
    // The word just past each section still holds the pattern, so nothing beyond the used part was
    // written.
    EXPECT_EQ(dst.i32[s.first + s.used], before.i32[s.first + s.used]) << "after the section at " << s.first;
  }
  const Section float_sections[] = {{GXF_F32_LOWER_RECTS, GXF_RECT_FLOATS},
                                    {GXF_F32_SPRITES, GXF_SPRITE_FLOATS * 21},
                                    {GXF_F32_TEXTS, GXF_TEXT_FLOATS * 19},
                                    {GXF_F32_CLIPS, GXF_CLIP_FLOATS * 3}};
  for (const Section& s : float_sections) {
    for (int k = s.first; k < s.first + s.used; ++k) ASSERT_EQ(dst.f32[k], f.f32[k]) << "float " << k;
    EXPECT_TRUE(same_float_bytes(s.first + s.used)) << "after the section at " << s.first;
  }
  // Five upper rectangles end where the sprite floats begin, so the copied range runs from here up
  // to GXF_F32_SPRITES.
  const int upper_first = GXF_F32_UPPER_RECT_0 - GXF_RECT_FLOATS * 5;
  for (int k = upper_first; k < GXF_F32_SPRITES; ++k) ASSERT_EQ(dst.f32[k], f.f32[k]) << "float " << k;
  // The float just below the upper rectangles must keep the pattern.
  EXPECT_TRUE(same_float_bytes(upper_first - 1)) << "before the upper rectangles";
}

// Instances are named after their validator, not by a running number.
std::string validator_name(const testing::TestParamInfo<VexlorFrameValidator>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Available, Validator, testing::ValuesIn(available_validators()), validator_name);

// Only the byte buffer may be null. Without either of the other two, the trace is 0.
TEST(RenderTrace, NullIntegerOrFloatBufferTracesToZero) {
  GxfFrameBuilder f;
  EXPECT_EQ(vexlor_render_trace_native(nullptr, f.f32.data(), f.u8.data()), 0u);
  EXPECT_EQ(vexlor_render_trace_native(f.i32.data(), nullptr, f.u8.data()), 0u);
}

TEST(CurrentRenderTrace, RequiresFullSlicesAndASupportedHeader) {
  GxfFrameBuilder f = every_record_frame();
  const uint32_t native = f.trace();
  EXPECT_EQ(vexlor::current_render_trace(f.i32, f.f32, f.u8), native);
  // A short slice is refused before any word is read.
  EXPECT_EQ(vexlor::current_render_trace(std::span<const int32_t>(f.i32.data(), GXF_I32_COUNT - 1), f.f32, f.u8), 0u);
  EXPECT_EQ(vexlor::current_render_trace(f.i32, std::span<const float>(f.f32.data(), GXF_F32_COUNT - 1), f.u8), 0u);
  // An empty byte span gives 0, while a null byte pointer to the native function still hashes the
  // words.
  EXPECT_EQ(vexlor::current_render_trace(f.i32, f.f32, {}), 0u);
  // An unsupported version is refused even when the slices are full.
  f.word(GXF_WORD_VERSION) = 9;
  EXPECT_EQ(vexlor::current_render_trace(f.i32, f.f32, f.u8), 0u);
}

}  // namespace
