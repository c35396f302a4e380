// Any replay image is safe to restore and play on: real images taken while the
// game loads and plays on every tier, with fields set to extreme values, bytes
// flipped or every byte random, are restored and run with random input. Every
// tick answers 0 or 1, every frame the game writes copies out whole and the
// real graphics runtime (headless) draws it without refusing it. In
// the sanitizer build any access outside a state array and any undefined
// arithmetic stops the test.
#include "replay_robustness.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game_session.hpp"
#include "level.hpp"
#include "state_keys.hpp"
#include "state_manifest.hpp"

namespace {

using namespace replay_robustness;
using game_session::GameTest;
namespace keys = state_keys::app;

testing::Environment* const assets_table =
    testing::AddGlobalTestEnvironment(new AssetsTableEnvironment(fake_runtime_path("full")));

constexpr int32_t long_run_frames = 600;

uint32_t word_at(const Image& image, const ImageField& field) {
  uint32_t word = 0;
  for (int32_t byte = 0; byte < 4; ++byte) word |= uint32_t{image[field.offset + byte]} << (8 * byte);
  return word;
}

class ReplayRobustnessTest : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    if (bases_.empty()) bases_ = record_base_images();
    if (!drawing_runtime()) {
      ASSERT_EQ(open_drawing_runtime(QUILLFEN_GRAPHICS_RUNTIME_PATH), "");
    }
  }

  static const std::vector<ImageField>& fields() {
    static const std::vector<ImageField> all = image_fields();
    return all;
  }

  const BaseImage& base(const std::string& name) const {
    for (const BaseImage& image : bases_) {
      if (image.name == name) return image;
    }
    throw std::runtime_error("no base image " + name);
  }

  // The value of the scalar stored under `key`.
  static int32_t field_value(const Image& image, int32_t key) {
    const ImageField* field = find_field(fields(), manifest_scalar(key).path);
    return field == nullptr ? -1 : static_cast<int32_t>(word_at(image, *field));
  }

  static inline std::vector<BaseImage> bases_;
};

// The images the other tests start from are what their names say: else the
// mutations below would only ever start from one screen.
TEST_F(ReplayRobustnessTest, RecordedImagesCoverLoadingPlayMenuAndPickerOnEveryTier) {
  struct Expected {
    std::string name;
    int32_t phase;
    int32_t tier;
  };
  const std::vector<Expected> expected{
      {"loading EASY", quillfen::flow_phase_loading, 0},   {"play EASY", quillfen::flow_phase_play, 0},
      {"loading tier 1", quillfen::flow_phase_loading, 1}, {"play tier 1", quillfen::flow_phase_play, 1},
      {"loading tier 2", quillfen::flow_phase_loading, 2}, {"play tier 2", quillfen::flow_phase_play, 2},
      {"loading tier 3", quillfen::flow_phase_loading, 3}, {"play tier 3", quillfen::flow_phase_play, 3},
      {"play menu", quillfen::flow_phase_play, 3},         {"picker", quillfen::flow_phase_picker, 3},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    const Image& image = base(e.name).image;
    EXPECT_EQ(field_value(image, keys::flow::phase), e.phase);
    EXPECT_EQ(field_value(image, keys::level::selected_difficulty), e.tier);
  }
  EXPECT_EQ(field_value(base("loading tier 3").image, keys::maze::ready) & 0xFF, 0) << "generation still running";
  EXPECT_GT(field_value(base("play EASY, mouse moving").image, keys::player::moves), 0);
  EXPECT_EQ(field_value(base("play menu").image, keys::flow::modal), quillfen::modal_play_menu);
}

// Every field of the image at each of its extremes (a whole array filled with
// it), from each recorded screen in turn, for a few frames of random input.
TEST_F(ReplayRobustnessTest, EveryFieldAtEachExtremeValueIsSafe) {
  Rng rng(1);
  size_t next_base = 0;
  for (const ImageField& field : fields()) {
    for (uint32_t bits : extremes_of(field)) {
      Image image = bases_[next_base++ % bases_.size()].image;
      fill_field(image, field, bits);
      EXPECT_EQ(restore_and_run(image, 2, rng), "") << field.path << " = " << bits;
    }
  }
}

// Mutated images run long enough for every timer, cursor and loading step
// they hold to come round: each recorded image with bytes flipped, and with
// several fields at extremes, and images of random bytes.
TEST_F(ReplayRobustnessTest, MutatedAndRandomImagesRunSixHundredFrames) {
  Rng rng(2);
  for (const BaseImage& base_image : bases_) {
    SCOPED_TRACE(base_image.name);
    Image flipped = base_image.image;
    flip_random_bytes(flipped, rng, 64);
    EXPECT_EQ(restore_and_run(flipped, long_run_frames, rng), "") << "bytes flipped";
    Image extremes = base_image.image;
    for (int32_t i = 0; i < 12; ++i) set_random_extreme(extremes, fields(), rng);
    EXPECT_EQ(restore_and_run(extremes, long_run_frames, rng), "") << "fields at extremes";
  }
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(restore_and_run(random_image(rng), long_run_frames, rng), "") << "random";
}

}  // namespace
