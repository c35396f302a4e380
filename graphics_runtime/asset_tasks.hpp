// Asset tasks: sprites and sounds loaded in the background. A request
// returns a task number (> 0) at once and queues a job for the one worker
// thread, which reads and decodes the file (a sprite's PNG or SVG into
// pixels, a sound's WAV into the mixer's stream format). A sprite's pixels
// go onto an atlas page at the first poll or take that sees the job done,
// on the caller's thread under the runtime lock, since the worker never
// touches the renderer or the sprite store.
//
// Task states, as vexlor_asset_task_poll answers:
//   1 pending    queued, the worker has not started it
//   2 loading    the worker is reading and decoding it
//   3 finished   the sprite or sound is ready; take its handle
//   4 failed     missing, unreadable or undecodable file
//   5 cancelled  cancelled before its handle was taken
//   0            unknown task: never issued, already taken, or forgotten
//
// vexlor_asset_task_take_handle gives the handle of a finished task once and
// forgets the task; it gives 0 for a task in any other state and changes
// nothing then. The caller owns a taken handle (release it with
// vexlor_gfx_release_sprite or vexlor_audio_release). Cancelling releases
// whatever the task holds, at once or, for a job the worker is running, as
// soon as it ends. A request with no path, or a sprite size outside 1 to
// 8192 pixels a side, is refused with 0.
//
// The table holds at most asset_task_limit tasks. Settled tasks (finished,
// failed, cancelled) are kept until their handle is taken; when the table is
// full, a new request makes room by forgetting the oldest settled task,
// releasing what it holds. With every slot pending or loading, requests are
// refused with 0.
//
// The worker starts with the first request and is stopped and joined when
// the library is unloaded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "export.hpp"

namespace vexlor_graphics {

inline constexpr size_t asset_task_limit = 4096;

}  // namespace vexlor_graphics

extern "C" {
VEXLOR_EXPORT int32_t vexlor_asset_request_sprite(const char* path, int32_t width, int32_t height) noexcept;
// The policy places the sprite in its page group exactly as
// vexlor_gfx_set_next_sprite_atlas_policy_v3 does before a direct load.
VEXLOR_EXPORT int32_t vexlor_asset_request_sprite_with_policy_v3(const char* path, int32_t width, int32_t height,
                                                                 uint8_t present, uint64_t group_id,
                                                                 uint32_t group_count, uint64_t group_value,
                                                                 uint32_t group_param_a,
                                                                 uint32_t group_param_b) noexcept;
VEXLOR_EXPORT int32_t vexlor_asset_request_audio(const char* path) noexcept;
VEXLOR_EXPORT int32_t vexlor_asset_task_poll(int32_t task) noexcept;
VEXLOR_EXPORT int32_t vexlor_asset_task_take_handle(int32_t task) noexcept;
VEXLOR_EXPORT void vexlor_asset_task_cancel(int32_t task) noexcept;
}
