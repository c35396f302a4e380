/*
 * Copies the host's per-frame block (the host_i32 words and host_f32 floats) into app::host::frame
 * through the runtime's keyed global stores, so game code reads host input as ordinary state
 * fields. The seam's tick calls read_host_frame first, then checks quit_requested, then runs
 * compute_layout and the game tick, so all of them see this frame's copy. Yes/no words are reduced
 * to 0 or 1, the pointer count is clamped to the slot range, and every pointer slot and key word
 * is copied whatever the count says.
 */
#include "host.hpp"

#include "game_kit.hpp"
#include "state_keys.hpp"
#include "state_tree.hpp"
#include "vexlor_host_frame.h"
#include "vexlor_jit_api.h"

namespace quillfen {

namespace {

namespace frame = state_keys::app::host::frame;
namespace display = state_keys::app::host::frame::display;
namespace pointers = state_keys::app::host::frame::pointers;

// Any nonzero word becomes exactly 1, so a host that sets a word to another value such as -1 still
// passes readers that test == 1, like the quit check in tick and the resized check in
// compute_layout.
int32_t flag(int32_t word) { return word != 0 ? 1 : 0; }

// Scalar stores by storage key; the frame and display keys name single fields of the state tree.
void store_i32(int32_t key, int32_t value) { vexlor_jit_global_i32_store(key, value); }
void store_f32(int32_t key, float value) { vexlor_jit_global_f32_store(key, value); }

// Writes slot p of the host's pointer block into element p of each column of the pointers
// collection. The id is copied raw because input code compares it with the tracked pointer id. The
// three state and edge words go through flag, and the six coordinates are copied unchanged.
void copy_pointer_slot(int32_t p) {
  // The host's index helpers turn a slot and a field into a flat index into host_i32 or host_f32.
  const auto pointer_word = [p](VexlorHostPointerWord field) { return host_i32[vexlor_host_pointer_word(p, field)]; };
  const auto pointer_float = [p](VexlorHostPointerFloat field) {
    return host_f32[vexlor_host_pointer_float(p, field)];
  };
  vexlor_jit_global_i32_array_store(pointers::key, pointers::id, p, pointer_word(VEXLOR_HOST_POINTER_ID));
  vexlor_jit_global_i32_array_store(pointers::key, pointers::is_down, p,
                                    flag(pointer_word(VEXLOR_HOST_POINTER_IS_DOWN)));
  vexlor_jit_global_i32_array_store(pointers::key, pointers::went_down, p,
                                    flag(pointer_word(VEXLOR_HOST_POINTER_WENT_DOWN)));
  vexlor_jit_global_i32_array_store(pointers::key, pointers::went_up, p,
                                    flag(pointer_word(VEXLOR_HOST_POINTER_WENT_UP)));
  vexlor_jit_global_f32_array_store(pointers::key, pointers::x_logical, p,
                                    pointer_float(VEXLOR_HOST_POINTER_X_LOGICAL));
  vexlor_jit_global_f32_array_store(pointers::key, pointers::y_logical, p,
                                    pointer_float(VEXLOR_HOST_POINTER_Y_LOGICAL));
  vexlor_jit_global_f32_array_store(pointers::key, pointers::dx_logical, p,
                                    pointer_float(VEXLOR_HOST_POINTER_DX_LOGICAL));
  vexlor_jit_global_f32_array_store(pointers::key, pointers::dy_logical, p,
                                    pointer_float(VEXLOR_HOST_POINTER_DY_LOGICAL));
  vexlor_jit_global_f32_array_store(pointers::key, pointers::x_normalized, p,
                                    pointer_float(VEXLOR_HOST_POINTER_X_NORMALIZED));
  vexlor_jit_global_f32_array_store(pointers::key, pointers::y_normalized, p,
                                    pointer_float(VEXLOR_HOST_POINTER_Y_NORMALIZED));
}

// A negative count stores 0 and a count above the slot total stores the slot total. Input code
// therefore scans slots [0, count) without leaving the columns; -3 gives 0.
int32_t clamped_pointer_count(int32_t count) {
  if (count < 0) return 0;
  return count > VEXLOR_HOST_POINTER_SLOTS ? VEXLOR_HOST_POINTER_SLOTS : count;
}

}  // namespace

// Each store is independent, so their order does not matter. Values the game derives from these,
// such as layout changes, are computed later by compute_layout.
void read_host_frame() {
  store_i32(frame::time_ms, host_word(VEXLOR_HOST_I32_TIME_MS));
  store_i32(frame::time_us, host_word(VEXLOR_HOST_I32_TIME_US));
  store_i32(frame::tick_index, host_word(VEXLOR_HOST_I32_TICK_INDEX));
  store_i32(frame::version, host_word(VEXLOR_HOST_I32_VERSION));
  store_i32(frame::flags, host_word(VEXLOR_HOST_I32_FLAGS));
  store_i32(frame::tick_hz, host_word(VEXLOR_HOST_I32_TICK_HZ));
  store_i32(frame::window_focused, flag(host_word(VEXLOR_HOST_I32_WINDOW_FOCUSED)));
  store_i32(frame::window_minimized, flag(host_word(VEXLOR_HOST_I32_WINDOW_MINIMIZED)));
  store_i32(frame::quit_requested, flag(host_word(VEXLOR_HOST_I32_QUIT_REQUESTED)));
  // Only this count is clamped. dropped_pointer_count below is copied raw, and input code only
  // asks whether it is above 0.
  store_i32(frame::pointer_count, clamped_pointer_count(host_word(VEXLOR_HOST_I32_POINTER_COUNT)));
  store_i32(frame::dropped_pointer_count, host_word(VEXLOR_HOST_I32_DROPPED_POINTER_COUNT));
  store_i32(display::resized, flag(host_word(VEXLOR_HOST_I32_RESIZED)));
  store_i32(display::screen_width_px, host_word(VEXLOR_HOST_I32_SCREEN_WIDTH_PX));
  store_i32(display::screen_height_px, host_word(VEXLOR_HOST_I32_SCREEN_HEIGHT_PX));
  store_i32(display::native_width_px, host_word(VEXLOR_HOST_I32_NATIVE_WIDTH_PX));
  store_i32(display::native_height_px, host_word(VEXLOR_HOST_I32_NATIVE_HEIGHT_PX));
  store_i32(display::drawable_width_px, host_word(VEXLOR_HOST_I32_DRAWABLE_WIDTH_PX));
  store_i32(display::drawable_height_px, host_word(VEXLOR_HOST_I32_DRAWABLE_HEIGHT_PX));
  store_f32(display::logical_width, host_float(VEXLOR_HOST_F32_LOGICAL_WIDTH));
  store_f32(display::logical_height, host_float(VEXLOR_HOST_F32_LOGICAL_HEIGHT));
  store_f32(display::safe_x, host_float(VEXLOR_HOST_F32_SAFE_X));
  store_f32(display::safe_y, host_float(VEXLOR_HOST_F32_SAFE_Y));
  store_f32(display::safe_width, host_float(VEXLOR_HOST_F32_SAFE_WIDTH));
  store_f32(display::safe_height, host_float(VEXLOR_HOST_F32_SAFE_HEIGHT));
  store_f32(display::available_width, host_float(VEXLOR_HOST_F32_AVAILABLE_WIDTH));
  store_f32(display::available_height, host_float(VEXLOR_HOST_F32_AVAILABLE_HEIGHT));
  store_f32(display::content_scale, host_float(VEXLOR_HOST_F32_CONTENT_SCALE));
  store_f32(display::raster_scale, host_float(VEXLOR_HOST_F32_RASTER_SCALE));
  // Copied raw; compute_layout compares it with the generation it saw last to notice a display
  // change.
  store_i32(display::generation, host_word(VEXLOR_HOST_I32_GENERATION));
  store_i32(display::density_generation, host_word(VEXLOR_HOST_I32_DENSITY_GENERATION));
  // All slots are copied, not just the first pointer_count of them, so slots past the count hold
  // whatever the host left there; readers must bound their scans by the count.
  for (int32_t p = 0; p < VEXLOR_HOST_POINTER_SLOTS; ++p) copy_pointer_slot(p);
  // Each key word goes to column 0, element k, of frame::keys unchanged; held_direction_key only
  // asks whether it is nonzero.
  for (int32_t k = 0; k < VEXLOR_HOST_KEY_COUNT; ++k)
    vexlor_jit_global_i32_array_store(frame::keys, 0, k, host_i32[vexlor_host_key_word(k)]);
}

}  // namespace quillfen
