// Levels: the difficulty table and the start of a level's loading.
#pragma once

#include <cstdint>

namespace quillfen {

inline constexpr int32_t first_level_seed = 17731;
inline constexpr int32_t difficulty_count = 4;

// What the picker and the tier badge show of a tier. The grid size of a
// tier is the maze generator's (maze_tier).
struct Difficulty {
  int32_t name_label;  // storage key of the UI label with the tier's name
  int32_t size_label;  // literal id of the size text, "12 x 12 MAZE"
};

// Any tier other than 0, 1 and 2 is the last one.
const Difficulty& difficulty(int32_t tier);

// Begins loading a level of app::level::selected_difficulty with `seed`.
void start_level(int32_t seed);
// The seed of the level chosen in the picker after a completion: the
// previous seed + 7919 + levels completed x 97, wrapping.
int32_t next_level_seed();

}  // namespace quillfen
