// Asset tasks: sprites and sounds loaded in the background. A request
// returns a task number (> 0) at once and queues a job for the one worker
// thread, which reads and decodes the file (a sprite's PNG or SVG into
// pixels, a sound's WAV into the mixer's stream format). A sprite's pixels
// go onto an atlas page at the first poll or take that sees the job done,
// on the caller's thread under the runtime lock, since the worker never
// touches the renderer or the sprite store.
//
// vexlor_asset_task_poll answers the task's VexlorAssetTaskState
// (vexlor_graphics_abi.h); pending means the worker has not started it,
// loading that the worker is reading and decoding it.
//
// The policy of vexlor_asset_request_sprite_with_policy_v3 places the sprite
// in its page group exactly as vexlor_gfx_set_next_sprite_atlas_policy_v3
// does before a direct load.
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
#include <optional>
#include <string>
#include <vector>

#include "exports.hpp"
#include "sprite_store.hpp"

namespace vexlor_graphics {

inline constexpr size_t asset_task_limit = 4096;

enum class AssetTaskKind : uint8_t { sprite, audio };

// Every task in the table as it was requested and where it stands, for the
// runtime's resource record, with the last task number issued and the count
// of requests (the age of a task).
struct AssetTaskRecord {
  int32_t number;
  AssetTaskKind kind;
  VexlorAssetTaskState state;
  std::string path;  // as requested
  int32_t width;     // sprites only
  int32_t height;
  uint64_t group_id;  // sprites only: the page group of the request's policy
  uint64_t order;
  // A finished task's sprite or sound; 0 for a finished sprite whose pixels
  // have not gone onto a page yet, and for every unfinished task.
  int32_t handle;
};

struct AssetTaskTable {
  int32_t last_number;
  uint64_t requests;
  std::vector<AssetTaskRecord> tasks;  // by number
};

// Expects the runtime lock, like the functions below.
AssetTaskTable asset_task_table();

// A recorded task ready to go back into the table: a finished sprite whose
// pixels had not gone onto a page is decoded again.
struct RestoredAssetTask {
  AssetTaskRecord record;
  DecodedSprite decoded;
};

// Nothing, with the reason in error, for a sprite task of an unusable size
// or a finished sprite whose file cannot be decoded.
std::optional<RestoredAssetTask> prepare_asset_task(const AssetTaskRecord& record, std::string* error);

// Forgets every task, releasing what each holds (after waiting for a job the
// worker is running, so that no result of an old task lands on a new one),
// then puts these tasks in. Tasks that were pending or loading are pending
// again, and wait for start_pending_asset_tasks.
void replace_asset_tasks(std::vector<RestoredAssetTask> tasks, int32_t last_number, uint64_t requests);

// Queues the pending tasks, oldest first; each loads
// from the start. A restore calls it once the sprites and sounds are back,
// so that what a task loads takes a number those tables no longer give out.
void start_pending_asset_tasks();

}  // namespace vexlor_graphics
