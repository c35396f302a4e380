/*
 * C entry points for host networking, offline web networking and realtime sessions, with no
 * service behind them. Most check their arguments and return jit_invalid_arguments for bad ones,
 * jit_array_missing when a named i32 array is absent or too short, and jit_service_unavailable
 * otherwise. A few skip the checks: the text starts and four realtime calls always answer
 * unavailable, the epoch and resync queries always answer invalid arguments, stop does nothing and
 * the overflow count is 0. Unused parameters are left unnamed.
 */
#include "network.hpp"

#include <cstddef>
#include <initializer_list>

#include "collections.hpp"

using namespace vexlor;

namespace {

// Host start accepts capacities from 1 up to this value; messages may be up to 65536 bytes.
constexpr int32_t max_host_capacity = 33554432;
constexpr uint32_t max_message_length = 65536;

int32_t unavailable_unless_invalid(bool arguments_valid) {
  return arguments_valid ? jit_service_unavailable : jit_invalid_arguments;
}

// A negative length reads as a huge unsigned one and is refused.
bool message_length_valid(int32_t length) { return static_cast<uint32_t>(length) <= max_message_length; }

// Both ends are included: phase -1 and phase 7 pass the checkpoint test, 8 does not.
bool in_range(int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; }

// Every array exists and holds at least `minimum` elements.
bool arrays_hold(std::initializer_list<int32_t> arrays, size_t minimum) {
  for (int32_t array : arrays) {
    // An empty capacity means the array does not exist; a minimum of 0 accepts any existing array,
    // even an empty one.
    const auto capacity = jit_i32_array_capacity(array, 0);
    if (!capacity || *capacity < minimum) return false;
  }
  return true;
}

// Only reached after the scalar arguments have passed, so bad arguments are reported before
// missing arrays.
int32_t unavailable_unless_missing(bool arrays_present) {
  return arrays_present ? jit_service_unavailable : jit_array_missing;
}

}  // namespace

extern "C" {

int32_t vexlor_jit_network_host_start(int32_t, int32_t capacity) noexcept {
  return unavailable_unless_invalid(in_range(capacity, 1, max_host_capacity));
}

int32_t vexlor_jit_network_host_start_bind(int32_t port, int32_t capacity, int32_t) noexcept {
  // The third argument is ignored, so binding is checked exactly like a plain start.
  return vexlor_jit_network_host_start(port, capacity);
}

int32_t vexlor_jit_network_host_start_text(int32_t, int32_t) noexcept { return jit_service_unavailable; }

int32_t vexlor_jit_network_host_start_bind_text(int32_t, int32_t, int32_t) noexcept { return jit_service_unavailable; }

void vexlor_jit_network_host_stop(void) noexcept {}

int32_t vexlor_jit_network_host_send(int32_t peer, int32_t, int32_t length) noexcept {
  // The peer must be positive; the data argument is not checked.
  return unavailable_unless_invalid(peer > 0 && message_length_valid(length));
}

int32_t vexlor_jit_network_host_poll(int32_t, int32_t event_capacity, int32_t, int32_t payload_capacity) noexcept {
  // The event buffer must hold at least 3 values; a payload capacity of 0 is allowed.
  return unavailable_unless_invalid(event_capacity >= 3 && payload_capacity >= 0);
}

int32_t vexlor_jit_network_host_overflow_count(void) noexcept { return 0; }

int32_t vexlor_jit_offline_web_network_checkpoint(int32_t phase, int32_t value) noexcept {
  return unavailable_unless_invalid(in_range(phase, -1, 7) && value >= 0);
}

int32_t vexlor_jit_offline_web_network_send(int32_t, int32_t length) noexcept {
  return unavailable_unless_invalid(message_length_valid(length));
}

int32_t vexlor_jit_realtime_start(void) noexcept { return jit_service_unavailable; }
int32_t vexlor_jit_realtime_stop(void) noexcept { return jit_service_unavailable; }
int32_t vexlor_jit_realtime_schedule(int32_t) noexcept { return jit_service_unavailable; }
int32_t vexlor_jit_realtime_record_hash(int32_t, int32_t) noexcept { return jit_service_unavailable; }

// No value to report: there is no session.
int32_t vexlor_jit_realtime_current_epoch(void) noexcept { return jit_invalid_arguments; }
int32_t vexlor_jit_realtime_resync_required(void) noexcept { return jit_invalid_arguments; }

int32_t vexlor_jit_realtime_build_payload(int32_t, int32_t reserved, int32_t kind, int32_t epoch, int32_t tick,
                                          int32_t sequence, int32_t length, int32_t axis_x, int32_t axis_y) noexcept {
  // Kind and length are read unsigned, so a negative value fails; length must be below 65536,
  // whereas the send calls accept exactly 65536.
  return unavailable_unless_invalid(reserved == 0 && static_cast<uint32_t>(kind) <= 7 && epoch > 0 && tick > 0 &&
                                    sequence >= 0 && static_cast<uint32_t>(length) < 65536 &&
                                    in_range(axis_x, -128, 127) && in_range(axis_y, -128, 127));
}

int32_t vexlor_jit_realtime_submit_payload(int32_t payload, int32_t flags) noexcept {
  // Flags are checked before the payload array is looked up.
  if (flags != 0) return jit_invalid_arguments;
  return unavailable_unless_missing(arrays_hold({payload}, 0));
}

int32_t vexlor_jit_realtime_read_control(int32_t tick, int32_t buttons, int32_t axis_x, int32_t axis_y) noexcept {
  if (tick < 0) return jit_invalid_arguments;
  // Each of the three arrays must exist and hold at least one element.
  return unavailable_unless_missing(arrays_hold({buttons, axis_x, axis_y}, 1));
}

int32_t vexlor_jit_realtime_apply_snapshot(int32_t epoch, int32_t tick, int32_t count, int32_t ids, int32_t x,
                                           int32_t y, int32_t velocity_x, int32_t velocity_y, int32_t state) noexcept {
  // With count 5, an x array of 4 elements yields jit_array_missing, while count 9 fails here as
  // invalid arguments.
  if (epoch <= 0 || tick < 0 || !in_range(count, 1, 8)) return jit_invalid_arguments;
  return unavailable_unless_missing(
      arrays_hold({ids, x, y, velocity_x, velocity_y, state}, static_cast<size_t>(count)));
}

}  // extern "C"
