// Network and realtime entry points. This build has neither service: each
// entry checks its arguments and answers with a fixed code, so that game
// code can tell a wrong call from a missing service. Array arguments are the
// first key of an i32 array (second key 0).
#pragma once

#include <cstdint>

#include "vexlor_export.h"

namespace vexlor {

inline constexpr int32_t jit_invalid_arguments = -1;
inline constexpr int32_t jit_service_unavailable = -4;
inline constexpr int32_t jit_array_missing = -11;

}  // namespace vexlor

extern "C" {
VEXLOR_EXPORT int32_t vexlor_jit_network_host_start(int32_t port, int32_t capacity) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_network_host_start_bind(int32_t port, int32_t capacity, int32_t bind_address) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_network_host_start_text(int32_t port, int32_t options) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_network_host_start_bind_text(int32_t port, int32_t options,
                                                              int32_t bind_address) noexcept;
VEXLOR_EXPORT void vexlor_jit_network_host_stop(void) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_network_host_send(int32_t peer, int32_t data, int32_t length) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_network_host_poll(int32_t events, int32_t event_capacity, int32_t payload,
                                                   int32_t payload_capacity) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_network_host_overflow_count(void) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_offline_web_network_checkpoint(int32_t phase, int32_t value) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_offline_web_network_send(int32_t data, int32_t length) noexcept;

VEXLOR_EXPORT int32_t vexlor_jit_realtime_start(void) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_realtime_stop(void) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_realtime_schedule(int32_t tick) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_realtime_record_hash(int32_t tick, int32_t hash) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_realtime_current_epoch(void) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_realtime_resync_required(void) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_realtime_build_payload(int32_t destination, int32_t reserved, int32_t kind,
                                                        int32_t epoch, int32_t tick, int32_t sequence, int32_t length,
                                                        int32_t axis_x, int32_t axis_y) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_realtime_submit_payload(int32_t payload, int32_t flags) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_realtime_read_control(int32_t tick, int32_t buttons, int32_t axis_x,
                                                       int32_t axis_y) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_realtime_apply_snapshot(int32_t epoch, int32_t tick, int32_t count, int32_t ids,
                                                         int32_t x, int32_t y, int32_t velocity_x, int32_t velocity_y,
                                                         int32_t state) noexcept;
}
