// vexlor_aot_bind_runtime_globals: makes every exported global and every
// literal of the game known to the runtime.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge.hpp"
#include "literals.hpp"
#include "vexlor_export.h"
#include "registry.hpp"
#include "state_tables.hpp"
#include "text.hpp"

namespace quillfen {

namespace {

struct LiteralEntry {
  int32_t id;
  std::string_view text;
};

#define QUILLFEN_LITERAL_ENTRY(name, text) LiteralEntry{lit::name, text},
constexpr std::array game_literals = {QUILLFEN_LITERALS(QUILLFEN_LITERAL_ENTRY)};
#undef QUILLFEN_LITERAL_ENTRY

constexpr auto literals_by_id() {
  auto sorted = game_literals;
  std::sort(sorted.begin(), sorted.end(), [](const LiteralEntry& a, const LiteralEntry& b) { return a.id < b.id; });
  return sorted;
}

constexpr bool ids_distinct(const std::array<LiteralEntry, game_literals.size()>& sorted) {
  for (size_t i = 1; i < sorted.size(); ++i)
    if (sorted[i - 1].id == sorted[i].id) return false;
  return true;
}

constexpr auto game_literals_by_id = literals_by_id();
static_assert(ids_distinct(game_literals_by_id), "two literals hash to the same id");

// Empties the runtime's literal table and inserts the game's literals in
// ascending order of id.
void load_game_literals() {
  vexlor::clear_jit_string_literal_table();
  for (const LiteralEntry& literal : game_literals_by_id)
    vexlor::upsert_jit_string_literal(literal.id, std::string(literal.text));
}

void register_scalar(const StateBinding& scalar) {
  if (scalar.kind == vexlor::JitStorageKind::F32)
    vexlor::register_global_f32_ptr(scalar.first_key, static_cast<float*>(scalar.address));
  else
    vexlor::register_global_i32_ptr(scalar.first_key, static_cast<int32_t*>(scalar.address));
}

void register_array(const StateBinding& array) {
  const auto count = static_cast<size_t>(array.count);
  switch (array.kind) {
    case vexlor::JitStorageKind::F32:
      vexlor::register_global_f32_array(array.first_key, array.second_key, static_cast<float*>(array.address), count);
      break;
    case vexlor::JitStorageKind::U8:
      vexlor::register_global_u8_array(array.first_key, array.second_key, static_cast<uint8_t*>(array.address), count);
      break;
    default:
      vexlor::register_global_i32_array(array.first_key, array.second_key, static_cast<int32_t*>(array.address),
                                        count);
      break;
  }
}

}  // namespace

void bind_runtime_globals() {
  for (const StateBinding& array : root_array_bindings) register_array(array);
  for (const StateBinding& scalar : early_scalar_bindings) register_scalar(scalar);
  for (const StateBinding& array : state_array_bindings) register_array(array);
  for (const StateBinding& scalar : state_scalar_bindings) register_scalar(scalar);
  load_game_literals();
}

}  // namespace quillfen

extern "C" VEXLOR_EXPORT void vexlor_aot_bind_runtime_globals() { quillfen::bind_runtime_globals(); }
