/*
 * Reads the host frame block, rewritten before each tick, as raw words, held keys and pointer
 * slots, where bad keys read as released and bad slots as empty pointers, and writes the window
 * request.
 */
#include "vexlor_host_input.hpp"

#include "state_tree.hpp"
#include "vexlor_arith.hpp"

namespace vexlor_kit {

int32_t host_word(VexlorHostI32Word word) { return host_i32[word]; }

float host_float(VexlorHostF32Word word) { return host_f32[word]; }

bool key_held(int32_t scancode) {
  if (scancode < 0 || scancode >= VEXLOR_HOST_KEY_COUNT) return false;
  return host_i32[vexlor_host_key_word(scancode)] != 0;
}

Pointer pointer(int32_t slot) {
  const int32_t reported = host_word(VEXLOR_HOST_I32_POINTER_COUNT);
  // A slot must lie below both the fixed slot count and the host-reported count; otherwise every
  // field is zero or false.
  if (slot < 0 || slot >= VEXLOR_HOST_POINTER_SLOTS || slot >= reported) return Pointer{};
  const auto word = [slot](VexlorHostPointerWord field) { return host_i32[vexlor_host_pointer_word(slot, field)]; };
  const auto position = [slot](VexlorHostPointerFloat field) {
    return host_f32[vexlor_host_pointer_float(slot, field)];
  };
  return Pointer{word(VEXLOR_HOST_POINTER_ID),
                 word(VEXLOR_HOST_POINTER_IS_DOWN) != 0,
                 word(VEXLOR_HOST_POINTER_WENT_DOWN) != 0,
                 word(VEXLOR_HOST_POINTER_WENT_UP) != 0,
                 position(VEXLOR_HOST_POINTER_X_LOGICAL),
                 position(VEXLOR_HOST_POINTER_Y_LOGICAL)};
}

void request_window_size(int32_t width_px, int32_t height_px) {
  host_req_flags = 1;
  host_req_window_w_px = width_px;
  host_req_window_h_px = height_px;
  // wrapping_add lets the request sequence pass INT32_MAX without overflowing.
  host_req_seq = wrapping_add(host_req_seq, 1);
}

}  // namespace vexlor_kit
