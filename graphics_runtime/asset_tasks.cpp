/*
 * Loads sprites and sounds on one background worker. request files a job under a fresh task number
 * and queues it. The worker marks the task loading, runs the job without holding the mutex, and
 * keep_result marks it finished or failed. poll and take_handle put finished sprite pixels onto a
 * page; take_handle then hands the handle over and forgets the task. A state restore snapshots the
 * table with asset_task_table, checks each record with prepare_asset_task, swaps the table with
 * replace_asset_tasks, and then start_pending_asset_tasks queues the pending jobs again.
 */
#include "asset_tasks.hpp"

#include <SDL.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "audio_mixer.hpp"
#include "background_thread.hpp"
#include "exports.hpp"
#include "vexlor_graphics_abi.h"
#include "runtime_lock.hpp"
#include "sprite_store.hpp"

namespace vexlor_graphics {

namespace {

using TaskKind = AssetTaskKind;

struct AssetJob {
  TaskKind kind;
  std::string path;
  int32_t width;  // sprites only
  int32_t height;
};

// What the worker made of a job: a sprite's pixels, or a sound in the mixer.
struct JobResult {
  DecodedSprite sprite;
  int32_t sound = 0;

  // A sound handle of 0 or less counts as failure, as does a sprite without pixels.
  bool succeeded() const { return sprite.pixels != nullptr || sound > 0; }
};

struct AssetTask {
  AssetJob job;
  SpriteAtlasPolicy policy;
  VexlorAssetTaskState state;
  uint64_t order;         // requests before it, for making room oldest first
  DecodedSprite decoded;  // a finished sprite's pixels until they go onto a page
  // 0 means the task holds nothing, and release_holdings returns early on 0.
  int32_t handle;         // the sprite or sound of a finished task
};

// The task table, the queue of pending task numbers and the worker. The
// exported calls take the runtime lock and then this mutex; the worker takes
// only this one.
struct AssetTasks {
  std::mutex mutex;
  std::condition_variable work_queued;
  std::condition_variable work_done;
  std::map<int32_t, AssetTask> tasks;
  std::deque<int32_t> queue;
  BackgroundThread worker;
  bool reproducible = false;  // polls wait for their job, see the header
  // The number handed out most recently; next_task_number counts on from it.
  int32_t last_number = 0;
  // Counts every request ever filed and gives each task its order.
  uint64_t requests = 0;
};

// Never destroyed: the worker may still use it while the library unloads.
AssetTasks& asset_tasks() {
  static AssetTasks& the_tasks = *new AssetTasks;
  return the_tasks;
}

JobResult run_job(const AssetJob& job) {
  JobResult result;
  if (job.kind == TaskKind::sprite) {
    result.sprite = decode_sprite(job.path.c_str(), job.width, job.height);
    if (result.sprite.pixels == nullptr) report_sprite_failure(result.sprite);
  } else {
    result.sound = graphics_audio_load_sound(job.path.c_str());
  }
  return result;
}

// Files the worker's result under its task; a task that was cancelled or
// forgotten meanwhile gets nothing, and the result is released.
void keep_result(AssetTasks& t, int32_t number, JobResult result) {
  const auto found = t.tasks.find(number);
  // A task cancelled while loading is CANCELLED here. Its sound is released so the mixer keeps
  // nothing that no task owns; the sprite pixels go away with the result.
  if (found == t.tasks.end() || found->second.state != VEXLOR_ASSET_TASK_LOADING) {
    if (result.sound > 0) graphics_audio::mixer_release_sound(result.sound);
    return;
  }
  AssetTask& task = found->second;
  task.state = result.succeeded() ? VEXLOR_ASSET_TASK_FINISHED : VEXLOR_ASSET_TASK_FAILED;
  task.decoded = std::move(result.sprite);
  task.handle = result.sound;
}

void run_jobs_until_stopped() {
  AssetTasks& t = asset_tasks();
  std::unique_lock<std::mutex> hold(t.mutex);
  for (;;) {
    t.work_queued.wait(hold, [&t] { return t.worker.stopping || !t.queue.empty(); });
    if (t.worker.stopping) return;
    const int32_t number = t.queue.front();
    t.queue.pop_front();
    const auto found = t.tasks.find(number);
    // Skips numbers whose task was forgotten, or that are no longer pending, after they were
    // queued.
    if (found == t.tasks.end() || found->second.state != VEXLOR_ASSET_TASK_PENDING) continue;
    found->second.state = VEXLOR_ASSET_TASK_LOADING;
    // The job is copied and the mutex released, so poll and cancel can run during a slow decode.
    // The task may vanish meanwhile, so keep_result looks it up again.
    const AssetJob job = found->second.job;
    hold.unlock();
    JobResult result = run_job(job);
    hold.lock();
    keep_result(t, number, std::move(result));
    // Wakes wait_for_job and replace_asset_tasks, both of which wait for a job to end.
    t.work_done.notify_all();
  }
}

void stop_worker() {
  AssetTasks& t = asset_tasks();
  stop_background_thread(t.worker, t.mutex, {&t.work_queued, &t.work_done});
}

// Started with the first job, after every static object the jobs use, so it
// is stopped at unload before any of them is destroyed.
bool start_worker(AssetTasks& t) { return start_background_thread<stop_worker>(t.worker, run_jobs_until_stopped); }

// Releases the sprite, sound or pixels the task holds. Needs the runtime lock.
void release_holdings(AssetTask& task) {
  task.decoded.pixels.reset();
  if (task.handle == 0) return;
  if (task.job.kind == TaskKind::sprite)
    release_sprite(task.handle);
  else
    graphics_audio::mixer_release_sound(task.handle);
  task.handle = 0;
}

bool settled(const AssetTask& task) {
  return task.state != VEXLOR_ASSET_TASK_PENDING && task.state != VEXLOR_ASSET_TASK_LOADING;
}

// Room for one more task: true at once below the limit, else after
// forgetting the oldest settled task.
bool make_room(AssetTasks& t) {
  // When the table is full and every task is pending or loading, nothing can be forgotten and
  // request answers 0. Among settled tasks of orders 3 and 5, order 3 goes.
  if (t.tasks.size() < asset_task_limit) return true;
  auto oldest = t.tasks.end();
  for (auto entry = t.tasks.begin(); entry != t.tasks.end(); ++entry) {
    if (settled(entry->second) && (oldest == t.tasks.end() || entry->second.order < oldest->second.order))
      oldest = entry;
  }
  if (oldest == t.tasks.end()) return false;
  release_holdings(oldest->second);
  t.tasks.erase(oldest);
  return true;
}

int32_t next_task_number(AssetTasks& t) {
  do {
    // Wraps from INT32_MAX to 1, so 0, the failure answer, is never handed out, and skips numbers
    // still in use.
    t.last_number = t.last_number == INT32_MAX ? 1 : t.last_number + 1;
  } while (t.tasks.contains(t.last_number));
  return t.last_number;
}

int32_t request(AssetJob job, SpriteAtlasPolicy policy) {
  AssetTasks& t = asset_tasks();
  std::lock_guard<std::mutex> hold(t.mutex);
  // On any of these failures no task is added and 0 is returned.
  if (t.worker.stopping || !make_room(t) || !start_worker(t)) return 0;
  const int32_t number = next_task_number(t);
  t.tasks.emplace(number,
                  AssetTask{std::move(job), policy, VEXLOR_ASSET_TASK_PENDING, t.requests++, DecodedSprite{}, 0});
  t.queue.push_back(number);
  t.work_queued.notify_one();
  return number;
}

int32_t request_sprite(const char* path, int32_t width, int32_t height, SpriteAtlasPolicy policy) {
  if (!sprite_request_acceptable(path, width, height)) return 0;
  return request(AssetJob{TaskKind::sprite, path, width, height}, policy);
}

// Puts a finished sprite's pixels onto a page. Needs the runtime lock.
void settle_sprite(AssetTask& task) {
  // Tasks that are not finished, or whose pixels are already gone, are left as they are.
  if (task.state != VEXLOR_ASSET_TASK_FINISHED || task.decoded.pixels == nullptr) return;
  task.handle = insert_sprite(std::move(task.decoded), task.policy);
}

// In reproducible mode, waits until the task's job has ended, so that the
// answers depend only on the calls made, never on the worker's timing.
void wait_for_job(AssetTasks& t, std::unique_lock<std::mutex>& hold, int32_t number) {
  if (!t.reproducible) return;
  // Also stops waiting when the worker is stopping or the number names no task, so an unknown
  // number returns at once.
  t.work_done.wait(hold, [&t, number] {
    const auto found = t.tasks.find(number);
    return t.worker.stopping || found == t.tasks.end() || settled(found->second);
  });
}

int32_t poll(int32_t number) {
  AssetTasks& t = asset_tasks();
  std::unique_lock<std::mutex> hold(t.mutex);
  wait_for_job(t, hold, number);
  const auto found = t.tasks.find(number);
  if (found == t.tasks.end()) return 0;
  settle_sprite(found->second);
  // An unknown task number answers 0.
  return static_cast<int32_t>(found->second.state);
}

int32_t take_handle(int32_t number) {
  AssetTasks& t = asset_tasks();
  std::unique_lock<std::mutex> hold(t.mutex);
  wait_for_job(t, hold, number);
  const auto found = t.tasks.find(number);
  if (found == t.tasks.end()) return 0;
  settle_sprite(found->second);
  // Only a finished task gives up its handle. After it is erased, the caller owns the sprite or
  // sound and no release will touch it.
  if (found->second.state != VEXLOR_ASSET_TASK_FINISHED) return 0;
  const int32_t handle = found->second.handle;
  t.tasks.erase(found);
  return handle;
}

void cancel(int32_t number) {
  AssetTasks& t = asset_tasks();
  std::lock_guard<std::mutex> hold(t.mutex);
  const auto found = t.tasks.find(number);
  if (found == t.tasks.end()) return;
  AssetTask& task = found->second;
  // Taking a pending task off the queue keeps the worker from ever starting it. A loading task is
  // marked CANCELLED, and keep_result then discards its result.
  if (task.state == VEXLOR_ASSET_TASK_PENDING) std::erase(t.queue, number);
  release_holdings(task);
  task.state = VEXLOR_ASSET_TASK_CANCELLED;
}

void set_reproducible(bool reproducible) {
  AssetTasks& t = asset_tasks();
  std::lock_guard<std::mutex> hold(t.mutex);
  t.reproducible = reproducible;
}

bool job_running(const AssetTasks& t) {
  return std::any_of(t.tasks.begin(), t.tasks.end(),
                     [](const auto& entry) { return entry.second.state == VEXLOR_ASSET_TASK_LOADING; });
}

// A task that was pending or loading is restored as pending, so its job runs again from the start
// once start_pending_asset_tasks queues it. The policy is always marked present and carries the
// record's group id.
AssetTask restored_task(RestoredAssetTask restored) {
  AssetTaskRecord& r = restored.record;
  const bool unfinished = r.state == VEXLOR_ASSET_TASK_PENDING || r.state == VEXLOR_ASSET_TASK_LOADING;
  return AssetTask{AssetJob{r.kind, std::move(r.path), r.width, r.height},
                   SpriteAtlasPolicy{true, r.group_id, 0, 0},
                   unfinished ? VEXLOR_ASSET_TASK_PENDING : r.state,
                   r.order,
                   std::move(restored.decoded),
                   r.handle};
}

}  // namespace

AssetTaskTable asset_task_table() {
  AssetTasks& t = asset_tasks();
  std::lock_guard<std::mutex> hold(t.mutex);
  AssetTaskTable table{t.last_number, t.requests, {}};
  for (const auto& [number, task] : t.tasks) {
    const AssetJob& job = task.job;
    // A task without a policy is recorded with group id 0.
    const uint64_t group_id = task.policy.present ? task.policy.group_id : 0;
    table.tasks.push_back(AssetTaskRecord{number, job.kind, task.state, job.path, job.width, job.height, group_id,
                                          task.order, task.handle});
  }
  return table;
}

std::optional<RestoredAssetTask> prepare_asset_task(const AssetTaskRecord& record, std::string* error) {
  RestoredAssetTask restored{record, DecodedSprite{}};
  // Audio records pass without any check.
  if (record.kind != TaskKind::sprite) return restored;
  const std::string problem = sprite_request_problem(record.path.c_str(), record.width, record.height);
  if (!problem.empty()) {
    *error = "asset task " + std::to_string(record.number) + ": " + problem;
    return std::nullopt;
  }
  // Records carry no pixels. A finished sprite not yet on a page (handle 0) is decoded again here,
  // before the table is replaced, so a failure refuses the restore.
  if (record.state != VEXLOR_ASSET_TASK_FINISHED || record.handle != 0) return restored;
  restored.decoded = decode_sprite(record.path.c_str(), record.width, record.height);
  if (restored.decoded.pixels == nullptr) {
    *error = restored.decoded.error;
    return std::nullopt;
  }
  return restored;
}

void replace_asset_tasks(std::vector<RestoredAssetTask> tasks, int32_t last_number, uint64_t requests) {
  AssetTasks& t = asset_tasks();
  std::unique_lock<std::mutex> hold(t.mutex);
  // Emptying the queue first stops the worker from starting another job. The wait then lets a
  // running job end before the old tasks are released and replaced.
  t.queue.clear();
  t.work_done.wait(hold, [&t] { return t.worker.stopping || !job_running(t); });
  // Like release_holdings, this needs the runtime lock held by the caller.
  for (auto& [number, task] : t.tasks) release_holdings(task);
  t.tasks.clear();
  for (RestoredAssetTask& restored : tasks) {
    const int32_t number = restored.record.number;
    t.tasks.emplace(number, restored_task(std::move(restored)));
  }
  // Task numbers and orders continue from the saved counters.
  t.last_number = last_number;
  t.requests = requests;
}

void start_pending_asset_tasks() {
  AssetTasks& t = asset_tasks();
  std::lock_guard<std::mutex> hold(t.mutex);
  t.queue.clear();  // a job left queued is queued again below
  std::vector<std::pair<uint64_t, int32_t>> pending;  // (order, number)
  for (const auto& [number, task] : t.tasks)
    if (task.state == VEXLOR_ASSET_TASK_PENDING) pending.emplace_back(task.order, number);
  // Sorting by order queues jobs in request order; orders 7 and 2 run 2 first.
  std::sort(pending.begin(), pending.end());
  for (const auto& [order, number] : pending) t.queue.push_back(number);
  // The worker is started or woken only when there is something to run.
  if (!t.queue.empty() && !t.worker.stopping && start_worker(t)) t.work_queued.notify_one();
}

}  // namespace vexlor_graphics

using namespace vexlor_graphics;

extern "C" int32_t vexlor_asset_request_sprite(const char* path, int32_t width, int32_t height) noexcept {
  RuntimeLock hold(runtime_mutex);
  return request_sprite(path, width, height, SpriteAtlasPolicy{});
}

// group_count and group_value are ignored; the other group fields form the policy.
extern "C" int32_t vexlor_asset_request_sprite_with_policy_v3(const char* path, int32_t width, int32_t height,
                                                              uint8_t present, uint64_t group_id,
                                                              uint32_t /*group_count*/, uint64_t /*group_value*/,
                                                              uint32_t group_param_a,
                                                              uint32_t group_param_b) noexcept {
  RuntimeLock hold(runtime_mutex);
  return request_sprite(path, width, height, sprite_atlas_policy(present, group_id, group_param_a, group_param_b));
}

extern "C" int32_t vexlor_asset_request_audio(const char* path) noexcept {
  // A null or empty path is refused before the runtime lock is taken.
  if (path == nullptr || *path == '\0') return 0;
  RuntimeLock hold(runtime_mutex);
  return request(AssetJob{TaskKind::audio, path, 0, 0}, SpriteAtlasPolicy{});
}

extern "C" int32_t vexlor_asset_task_poll(int32_t task) noexcept {
  RuntimeLock hold(runtime_mutex);
  return poll(task);
}

extern "C" int32_t vexlor_asset_task_take_handle(int32_t task) noexcept {
  RuntimeLock hold(runtime_mutex);
  return take_handle(task);
}

extern "C" void vexlor_asset_task_cancel(int32_t task) noexcept {
  RuntimeLock hold(runtime_mutex);
  cancel(task);
}

// Takes only the task mutex, not the runtime lock.
extern "C" void vexlor_headless_set_reproducible_asset_tasks(int32_t reproducible) noexcept {
  set_reproducible(reproducible != 0);
}
