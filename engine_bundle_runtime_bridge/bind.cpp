// vexlor_aot_bind_runtime_globals: makes every exported global and every
// literal of the game known to the runtime, from the game's side of the seam.
#include <cstdint>
#include <string>

#include "bridge.hpp"
#include "registry.hpp"
#include "text.hpp"
#include "vexlor_export.h"
#include "vexlor_game_seam.hpp"

namespace vexlor_bridge {

namespace {

using vexlor_game::StateBinding;
using vexlor_game::StateKind;

// Keeps the seam's StateKind numbering equal to the registry's JitStorageKind for i32, f32 and u8,
// so renumbering either side fails to compile.
static_assert(static_cast<int>(StateKind::i32) == static_cast<int>(vexlor::JitStorageKind::I32) &&
                  static_cast<int>(StateKind::f32) == static_cast<int>(vexlor::JitStorageKind::F32) &&
                  static_cast<int>(StateKind::u8) == static_cast<int>(vexlor::JitStorageKind::U8),
              "the seam numbers storage kinds as the registry does");

// Empties the runtime's literal table and inserts the game's literals in
// ascending order of id.
void load_game_literals() {
  // Clearing first means a second bind replaces the table rather than leaving earlier literals in
  // it.
  vexlor::clear_jit_string_literal_table();
  for (const vexlor_game::Literal& literal : vexlor_game::literals)
    vexlor::upsert_jit_string_literal(literal.id, std::string(literal.text));
}

void register_scalar(const StateBinding& scalar) {
  // Only f32 gets the float registration; every other kind, u8 included, is registered as an i32
  // pointer under first_key.
  if (scalar.kind == StateKind::f32)
    vexlor::register_global_f32_ptr(scalar.first_key, static_cast<float*>(scalar.address));
  else
    vexlor::register_global_i32_ptr(scalar.first_key, static_cast<int32_t*>(scalar.address));
}

void register_array(const StateBinding& array) {
  const auto count = static_cast<size_t>(array.count);
  // Arrays pass both keys and the element count; i32 and any kind not listed fall to the i32
  // registration.
  switch (array.kind) {
    case StateKind::f32:
      vexlor::register_global_f32_array(array.first_key, array.second_key, static_cast<float*>(array.address), count);
      break;
    case StateKind::u8:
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
  // Registration follows the tables' order: root arrays, early scalars, arrays, scalars, then the
  // literals.
  const vexlor_game::StateTables& tables = vexlor_game::state_tables;
  for (const StateBinding& array : tables.root_arrays) register_array(array);
  for (const StateBinding& scalar : tables.early_scalars) register_scalar(scalar);
  for (const StateBinding& array : tables.arrays) register_array(array);
  for (const StateBinding& scalar : tables.scalars) register_scalar(scalar);
  load_game_literals();
}

}  // namespace vexlor_bridge

// Exported with C linkage for the host, which calls it once before main.
extern "C" VEXLOR_EXPORT void vexlor_aot_bind_runtime_globals() { vexlor_bridge::bind_runtime_globals(); }
