/*
 * Maps a difficulty tier to its picker name label and size text, resets the per-level state to
 * begin loading a level, and derives the seed of the next level. start_level clears modal, input,
 * loading and audio state, configures the maze tier and only then switches the phase to loading.
 * next_level_seed combines the current seed and level index with wrapping arithmetic.
 */
#include "level.hpp"

#include <cstdint>

#include "game_kit.hpp"
#include "audio.hpp"
#include "flow.hpp"
#include "fonts.hpp"
#include "input.hpp"
#include "literals.hpp"
#include "loading.hpp"
#include "maze_generation.hpp"
#include "state_tree.hpp"

namespace quillfen {

namespace {

// Indexed by tier from 0 to 3; difficulty looks the tier up through effective_maze_tier.
constexpr Difficulty difficulties[difficulty_count] = {
    {label::easy::key, lit::size_label_easy},
    {label::moderate::key, lit::size_label_moderate},
    {label::challenging::key, lit::size_label_challenging},
    {label::insane::key, lit::size_label_insane},
};

// Steps used by next_level_seed.
constexpr int32_t next_seed_step = 7919;
constexpr int32_t next_seed_level_step = 97;

}  // namespace

const Difficulty& difficulty(int32_t tier) { return difficulties[effective_maze_tier(tier)]; }

void start_level(int32_t seed) {
  app::level::seed = seed;
  app::flow::modal = 0;
  app::input::modal_cancel_key_down = 0;
  // Clears intents and pointer tracking, so a pointer still held from the picker gives no move in
  // the new level.
  release_pointer();
  configure_maze_tier(app::level::selected_difficulty);
  app::flow::maze_generation_started = 0;
  reset_loading();
  reset_audio_loading();
  app::level::elapsed_ticks = 0;
  app::level::last_move_count = 0;
  app::level::cheese_sound_played = 0;
  // Set last, so every per-level field above already holds its starting value once the phase reads
  // loading.
  app::flow::phase = flow_phase_loading;
}

// wrapping_add and wrapping_mul wrap on 32-bit overflow. Example: seed 17731 at index 2 gives
// 17731 + 7919 + 2 x 97 = 25844.
int32_t next_level_seed() {
  return wrapping_add(wrapping_add(app::level::seed, next_seed_step),
                      wrapping_mul(app::level::index, next_seed_level_step));
}

}  // namespace quillfen
