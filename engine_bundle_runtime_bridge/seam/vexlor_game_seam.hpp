// The seam between the engine's bridge and the one game a module holds.
//
// The bridge (engine_bundle_runtime_bridge/) is the same for every game: it
// exports vexlor_aot_bind_runtime_globals, main, tick, render, the replay
// image and the host table, and it knows a game only through what this header
// declares. A game defines these, in two parts:
//
//   - its state tree, written by the state-tree generator from the game's
//     state.tree into the generated state_tree.cpp: `state_tables`;
//   - its routines and its literal list, written by hand in one small file
//     of the game (the maze's is vexlor_aot_module/game_seam.cpp).
//
// Everything here runs on the game thread, inside the module's calls.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace vexlor_game {

// ---- the state tree (generated) ------------------------------------------------

// A state array as game code reads it (the generated app::maze::walls). The
// replay image may restore any bytes, so every index the game computes is
// checked here: a read out of range gives 0 and a write out of range is
// dropped.
template <typename T, int32_t N>
struct StateArray {
  T* data;

  static constexpr int32_t capacity = N;
  static constexpr bool in_range(int32_t index) { return index >= 0 && index < N; }

  T get(int32_t index) const { return in_range(index) ? data[index] : T{}; }
  void set(int32_t index, T value) const {
    if (in_range(index)) data[index] = value;
  }
};

// The kind of a global's storage, as the runtime's registry numbers them.
enum class StateKind : uint8_t { i32 = 0, f32 = 1, f64 = 2, u8 = 3, u16 = 4 };

// How one global is registered: its key (the pair of a collection's column),
// its memory and its element count (1 for a scalar).
struct StateBinding {
  StateKind kind;
  int32_t first_key;
  int32_t second_key;  // 0 for scalars and standalone arrays
  void* address;
  int32_t count;
};

// How one field lies in the replay image.
enum class ReplayEncoding : uint8_t {
  Bool,       // one byte, 0 or 1, from a 32-bit integer
  Word,       // four bytes, little-endian
  BoolArray,  // one byte per element
  WordArray,  // four bytes per element
  ByteArray,  // one byte per element, as stored
};

struct ReplayField {
  ReplayEncoding encoding;
  void* address;
  int32_t count;
};

struct StateTables {
  // Registered in this order: the root arrays, the early scalars, the
  // arrays, the scalars (each list in the order of exported symbol names).
  std::span<const StateBinding> root_arrays;
  std::span<const StateBinding> early_scalars;
  std::span<const StateBinding> arrays;
  std::span<const StateBinding> scalars;
  // The replay image's fields in dotted-path order, its size in bytes, and
  // its layout as text (a line per field: dotted path, scalar|array,
  // bool|i32|f32|u8, element count, value at load; tab-separated).
  std::span<const ReplayField> replay_fields;
  int32_t replay_image_size;
  const char* replay_layout;
};

extern const StateTables state_tables;

// ---- the literal list ----------------------------------------------------------

// A string literal of the game; its id is the FNV-1a hash of its text.
struct Literal {
  int32_t id;
  std::string_view text;
};

// The game's literals in ascending order of id, each id once.
extern const std::span<const Literal> literals;

// The literals of an X-macro list sorted by id, for the game's `literals`:
//   constexpr auto table = vexlor_game::literal_table(std::array{...});
//   static_assert(vexlor_game::ids_distinct(table), "two literals hash to the same id");
template <size_t N>
constexpr std::array<Literal, N> literal_table(std::array<Literal, N> entries) {
  std::sort(entries.begin(), entries.end(), [](const Literal& a, const Literal& b) { return a.id < b.id; });
  return entries;
}

template <size_t N>
constexpr bool ids_distinct(const std::array<Literal, N>& sorted) {
  for (size_t i = 1; i < N; ++i)
    if (sorted[i - 1].id == sorted[i].id) return false;
  return true;
}

// ---- the routines --------------------------------------------------------------

// The body of main: the game starts (window request, audio, first level).
void start();

// The body of tick: the host block is taken into the game and the game
// steps; 1 when the host asked to quit (the game then does nothing else),
// else 0.
int32_t tick();

// The body of render: the frame drawn into the command-frame buffers; what
// the frame writer answers.
int32_t render();

// After a host swapped in new code of the game and restored the state into
// it: what the game prepared once from its code, prepared again from the new
// code. Returns the VEXLOR_CODE_SWAP_KEPT_* bits of what stays from before.
uint32_t reprepare_after_code_swap();

}  // namespace vexlor_game
