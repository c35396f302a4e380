/*
 * Connects the rewind ring, looped live editing, replay recording and checking, and the debugger's
 * history to the running module. Every way back ends in restore_frame, which restores the runtime
 * record only when its resources differ from those already held, then restores the image through
 * restore_state with its layout, and then sets the next tick index. Callers thread `applied`, the
 * record pointer the runtime holds, through every call, and shared_record reuses that pointer when
 * resources match so consecutive ring entries share one record. A PlayHistory pairs each ring
 * entry with the input of its frame, both found by the frame's offset from the oldest entry.
 */
#include "time_travel.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "frame_stages.hpp"
#include "file_io.hpp"
#include "vexlor_host_frame.h"

namespace quillfen_host {

namespace {

// The summary's seconds and the fast-rewind delay both assume this rate.
constexpr int64_t frames_per_second = 60;
// Held this long, the rewind key steps back faster.
constexpr int64_t fast_rewind_after = frames_per_second;
// Once the key has been held 60 frames, rewind_speed returns this step instead of 1.
constexpr int64_t fast_rewind_step = 4;
// The fields a replay's report names; --replay-diff lists them all.
constexpr size_t most_fields_said = 8;

// Only a return of exactly 1 from the runtime counts as the same resources.
bool same_resources(const RuntimeEntries& runtime, std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return runtime.runtime_records_same_resources(a.data(), a.size(), b.data(), b.size()) == 1;
}

// A layout text that fails to parse gives an empty StateLayout, not an error.
StateLayout layout_or_none(const std::string& text) {
  auto layout = parse_state_layout(text);
  return layout ? std::move(*layout) : StateLayout{};
}

// Example: 12,900,000 bytes / 1,048,576 gives "12.3 MiB".
std::string mib(size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
  return text;
}

}  // namespace

std::string build_fingerprint(const RuntimeEntries& runtime) {
  using Fingerprint = const char* (*)();
  // The symbol is looked up at run time, so a runtime library without it yields an empty
  // fingerprint rather than a failure.
  const auto fingerprint = reinterpret_cast<Fingerprint>(dlsym(runtime.library, "vexlor_graphics_build_fingerprint"));
  return fingerprint != nullptr ? fingerprint() : "";
}

SharedRecord shared_record(const RuntimeEntries& runtime, std::span<const uint8_t> record,
                           const SharedRecord& previous) {
  // An empty record carries the previous one forward, which may be null.
  if (record.empty()) return previous;
  if (previous && same_resources(runtime, *previous, record)) return previous;
  // Only a record whose resources differ from the previous one gets a new allocation.
  return std::make_shared<const std::vector<uint8_t>>(record.begin(), record.end());
}

vexlor::Status restore_frame(const ModuleHost& host, std::span<const uint8_t> image, const std::string& layout,
                             const SharedRecord& record, int32_t next_tick_index, SharedRecord& applied) {
  // The runtime is asked to restore only for a non-null record that is not the held pointer and
  // whose resources differ from the held record's.
  if (record && record != applied && !(applied && same_resources(host.runtime, *applied, *record))) {
    // The zeroed buffer leaves the message terminated even when the runtime writes nothing into
    // it.
    char message[512] = {};
    if (host.runtime.runtime_record_restore(record->data(), record->size(), message, sizeof message) != 1)
      return vexlor::error(std::string("the graphics runtime could not make the frame's resources again: ") + message);
  }
  // applied is updated even when nothing was restored, so the next comparison can settle on
  // pointer equality; a null record leaves it as it was.
  if (record) applied = record;
  if (auto restored = restore_state(host, image, layout); !restored) return vexlor::error(restored.error());
  // The tick index is set only after the state restored without error.
  host.runtime.host_set_next_tick_index(next_tick_index);
  return {};
}

// ---- rewinding ----------------------------------------------------------------

void remember_for_rewind(Rewind& rewind, const ModuleHost& host, std::span<const uint8_t> image,
                         std::span<const uint8_t> record, int64_t frame, int32_t tick_index, SharedRecord& applied) {
  // applied is updated before the push so that the new entry holds the very pointer the runtime is
  // now taken to hold.
  applied = shared_record(host.runtime, record, applied);
  // The entry stores tick_index + 1, the index the frame after this one will report.
  push_rewind_frame(rewind.ring, image, RewindFrameInfo{frame, tick_index + 1, applied});
  // Measured after the push, which has already trimmed the ring to its limits.
  rewind.peak_bytes = std::max(rewind.peak_bytes, rewind_ring_bytes(rewind.ring));
}

vexlor::Result<int64_t> rewind_game(Rewind& rewind, const ModuleHost& host, int64_t frames, SharedRecord& applied) {
  int64_t stepped = 0;
  while (stepped < frames && step_rewind_back(rewind.ring)) ++stepped;
  // At the oldest kept frame no step is taken and the game state is left alone.
  if (stepped == 0) return int64_t{0};
  const RewindFrameInfo& info = rewind_cursor_info(rewind.ring);
  if (auto restored = restore_frame(host, rewind_cursor_image(rewind.ring), host.layout, info.runtime_record,
                                    info.next_tick_index, applied);
      !restored)
    return vexlor::error(restored.error());
  return stepped;
}

int64_t rewind_speed(const Rewind& rewind) { return rewind.held_frames < fast_rewind_after ? 1 : fast_rewind_step; }

std::string rewind_summary(const Rewind& rewind) {
  const size_t frames = rewind.ring.entries.size();
  char seconds[32];
  // Example: 3600 frames / 60 gives "60.0 s".
  std::snprintf(seconds, sizeof seconds, "%.1f s", static_cast<double>(frames) / frames_per_second);
  return "rewind ring: " + std::to_string(frames) + " frames (" + seconds + "), " +
         mib(rewind_ring_bytes(rewind.ring)) + " now, " + mib(rewind.peak_bytes) + " at most";
}

// ---- a debugger's way back -------------------------------------------------------

namespace {

// The index of the entry taken after `frame`, if kept.
std::optional<size_t> entry_after(const PlayHistory& history, int64_t frame) {
  const auto& entries = history.rewind.ring.entries;
  // keep_history_frame restarts the history on any gap, so kept frame numbers run consecutively
  // and the index is the offset from the oldest.
  if (entries.empty() || frame < entries.front().info.frame || frame > entries.back().info.frame) return std::nullopt;
  // Example: with the oldest entry at frame 100, frame 105 maps to index 5, and the check below
  // confirms entries[5] holds frame 105.
  const size_t index = static_cast<size_t>(frame - entries.front().info.frame);
  if (index >= entries.size() || entries[index].info.frame != frame) return std::nullopt;
  return index;
}

}  // namespace

void keep_history_frame(PlayHistory& history, const ModuleHost& host, std::span<const uint8_t> image,
                        std::span<const uint8_t> record, int64_t frame, int32_t tick_index,
                        const HostBlockBytes& input, SharedRecord& applied) {
  const auto& entries = history.rewind.ring.entries;
  // A frame follows only if its number is one past the last kept, its tick index is the one the
  // last entry expects next, and the layout is unchanged.
  const bool follows = !entries.empty() && entries.back().info.frame + 1 == frame &&
                       entries.back().info.next_tick_index == tick_index && history.layout == host.layout;
  // The reset keeps the module's current layout and gives the ring default limits.
  if (!follows) history = PlayHistory{{}, {}, host.layout};
  remember_for_rewind(history.rewind, host, image, record, frame, tick_index, applied);
  history.inputs.push_back(input);
  // The ring drops its oldest frames when full; their inputs go with them.
  while (history.inputs.size() > entries.size()) history.inputs.pop_front();
}

void forget_history_from(PlayHistory& history, int64_t frame) {
  // The entry taken after frame - 1 holds the state before frame.
  const std::optional<size_t> before = entry_after(history, frame - 1);
  if (!before) {
    // Without that state nothing is kept, but the layout stays.
    history = PlayHistory{{}, {}, history.layout};
    return;
  }
  drop_rewind_frames_after(history.rewind.ring, *before);
  // inputs is cut to match the entries kept, one input per entry.
  history.inputs.resize(*before + 1);
}

std::optional<int64_t> first_replayable_frame(const PlayHistory& history) {
  const auto& entries = history.rewind.ring.entries;
  if (entries.empty()) return std::nullopt;
  // The oldest entry has no state before its frame, so replay begins with the frame after it.
  return entries.front().info.frame + 1;
}

std::optional<int64_t> last_kept_frame(const PlayHistory& history) {
  const auto& entries = history.rewind.ring.entries;
  if (entries.empty()) return std::nullopt;
  return entries.back().info.frame;
}

vexlor::Status restore_after_frame(const PlayHistory& history, const ModuleHost& host, int64_t frame,
                                   SharedRecord& applied) {
  const std::optional<size_t> index = entry_after(history, frame);
  if (!index) return vexlor::error("the state after frame " + std::to_string(frame) + " is not kept");
  const RewindFrameInfo& info = history.rewind.ring.entries[*index].info;
  // rewind_image_at rebuilds the image without moving the ring's cursor, so this works on a const
  // history.
  return restore_frame(host, rewind_image_at(history.rewind.ring, *index), history.layout, info.runtime_record,
                       info.next_tick_index, applied);
}

vexlor::Status restore_before_frame(const PlayHistory& history, const ModuleHost& host, int64_t frame,
                                    SharedRecord& applied) {
  // The frame itself must be kept for its input; for the oldest kept frame, the lookup of frame -
  // 1 below fails.
  if (!entry_after(history, frame)) return vexlor::error("frame " + std::to_string(frame) + " is not kept");
  if (auto restored = restore_after_frame(history, host, frame - 1, applied); !restored) return restored;
  // The input is placed only after the state is back, ready for the frame to run.
  replay_history_input(history, host, frame);
  return {};
}

void replay_history_input(const PlayHistory& history, const ModuleHost& host, int64_t frame) {
  // A frame not kept leaves the host block unchanged.
  if (const std::optional<size_t> index = entry_after(history, frame))
    set_host_block(history.inputs[*index], host.entries.host_i32, host.entries.host_f32);
}

// ---- looped live editing ---------------------------------------------------------

vexlor::Status step_play_loop(PlayLoop& loop, const ModuleHost& host, SharedRecord& applied, bool key_now,
                              std::string& said) {
  // Each press acts once: off starts recording, recording starts looping, and looping returns to
  // off.
  if (went_down(key_now, loop.key_down)) {
    switch (loop.mode) {
      case LoopMode::off: {
        auto image = write_replay_image(host.entries);
        // On a failure here the mode stays off and nothing is saved.
        if (!image) return vexlor::error(image.error());
        auto record = write_runtime_record(host.runtime);
        if (!record) return vexlor::error(record.error());
        applied = shared_record(host.runtime, *record, applied);
        // The tick index read now is the one the first recorded frame will report, so it is saved
        // as the next tick index.
        loop.start = SavedFrame{std::move(*image), applied, host.entries.host_i32[VEXLOR_HOST_I32_TICK_INDEX],
                                host.layout};
        loop.inputs.clear();
        loop.mode = LoopMode::recording;
        said = "loop: recording from here; F9 again plays it in a loop";
        break;
      }
      case LoopMode::recording:
        loop.mode = loop.inputs.empty() ? LoopMode::off : LoopMode::looping;
        // Setting next to the end makes the first looping call restore the start before it plays
        // input 0.
        loop.next = loop.inputs.size();  // the loop starts over at once
        loop.rounds = 0;
        said = loop.inputs.empty() ? "loop: nothing recorded"
                                   : "loop: playing " + std::to_string(loop.inputs.size()) +
                                         " frames again and again (rebuild the module to see a change; F9 leaves)";
        break;
      case LoopMode::looping:
        loop.mode = LoopMode::off;
        said = "loop: left; playing on from here";
        break;
    }
  }
  if (loop.mode != LoopMode::looping) return {};
  // Example with 120 inputs: the first call restores the start, sets rounds to 1 and plays input
  // 0; the 121st restores again and sets rounds to 2.
  if (loop.next >= loop.inputs.size()) {
    const SavedFrame& start = loop.start;
    if (auto restored = restore_frame(host, start.image, start.layout, start.record, start.next_tick_index, applied);
        !restored) {
      // A failed restore leaves the loop so that the next frame plays on normally.
      loop.mode = LoopMode::off;
      return restored;
    }
    loop.next = 0;
    loop.rounds += 1;
  }
  set_host_block(loop.inputs[loop.next++], host.entries.host_i32, host.entries.host_f32);
  return {};
}

void record_loop_input(PlayLoop& loop, const ModuleHost& host) {
  // Takes the host block as the frame ran with it; outside recording this does nothing.
  if (loop.mode == LoopMode::recording)
    loop.inputs.push_back(host_block_of(host.entries.host_i32, host.entries.host_f32));
}

std::string loop_note(const PlayLoop& loop) {
  switch (loop.mode) {
    case LoopMode::recording:
      return "recording a loop (" + std::to_string(loop.inputs.size()) + " frames)";
    case LoopMode::looping:
      return "looping " + std::to_string(loop.inputs.size()) + " frames, round " + std::to_string(loop.rounds);
    case LoopMode::off:
      break;
  }
  return {};
}

// ---- replay files ----------------------------------------------------------------

ReplayRecording start_replay_recording(const ModuleHost& host, const std::string& path, WindowSize window,
                                       float density, bool from_state) {
  ReplayRecording recording;
  recording.path = path;
  Replay& replay = recording.replay;
  replay.fingerprint = build_fingerprint(host.runtime);
  replay.window_width = window.width;
  replay.window_height = window.height;
  replay.density = density;
  replay.layout = host.layout;
  recording.layout = layout_or_none(host.layout);
  // A negative replay size from the module is clamped to 0.
  replay.image_size = static_cast<uint64_t>(std::max(host.entries.replay_size(), 0));
  // Frames are recorded against an all-zero image before the first, matching the zeros the check
  // starts from.
  recording.previous_image.assign(static_cast<size_t>(replay.image_size), 0);
  if (from_state) {
    // A failure to write the start image or record is silent and leaves that part of the replay
    // empty.
    if (auto image = write_replay_image(host.entries)) replay.start_image = std::move(*image);
    if (auto record = write_runtime_record(host.runtime)) replay.start_record = std::move(*record);
  }
  return recording;
}

void record_replay_frame(ReplayRecording& recording, const HostBlockBytes& input, const FrameCheck& check,
                         std::span<const uint8_t> image_after, const std::string& layout) {
  Replay& replay = recording.replay;
  add_replay_frame(replay, recording.previous, input, check, std::nullopt);
  // Once the layout or the image size changes, keeps_state stays false for the rest of the
  // recording, so later frames carry no state.
  recording.keeps_state = recording.keeps_state && layout == replay.layout && image_after.size() == replay.image_size;
  if (recording.keeps_state) add_replay_state(replay, recording.layout, recording.previous_image, image_after);
}

vexlor::Status finish_replay_recording(const ReplayRecording& recording) {
  // The replay file is written atomically, so a failed write does not leave a partial file.
  return write_file_atomically(recording.path, replay_bytes(recording.replay));
}

ReplayCheck start_replay_check(Replay replay) {
  ReplayCheck check;
  // The recorded state starts as zeros of image_size, as the recording's previous image did.
  check.recorded_image.assign(static_cast<size_t>(replay.image_size), 0);
  check.replay = std::move(replay);
  return check;
}

void play_replay_input(ReplayCheck& check, const ModuleHost& host) {
  // Precondition: the replay is not finished, since frames[check.next] is read unchecked.
  next_host_block(check.replay.frames[check.next], check.block);
  set_host_block(check.block, host.entries.host_i32, host.entries.host_f32);
}

namespace {


// The recorded state after `frame` against the one now: the fields that
// differ (empty when they agree).
std::vector<FieldDifference> recorded_state_differences(ReplayCheck& check, size_t frame,
                                                        std::span<const uint8_t> image_after,
                                                        const std::string& layout) {
  // The comparison is rebuilt only when the running layout changes; compared_layout starts empty,
  // so the first call always builds it.
  if (check.compared_layout != layout) {
    check.comparison =
        compare_layouts(layout_or_none(check.replay.layout), layout_or_none(layout), check.recorded_image.size());
    check.compared_layout = layout;
  }
  const ReplayFrame& recorded = check.replay.frames[frame];
  // recorded_image moves forward one frame per call, so this must run for every state frame in
  // order, which check_replay_frame does.
  next_state_image(recorded, check.recorded_image);
  std::vector<FieldDifference> hashed =
      hashed_field_differences(check.comparison, recorded.field_hashes, check.recorded_image, image_after);
  std::vector<FieldDifference> fields = state_differences(check.comparison, check.recorded_image, image_after);
  // Differences found by hash follow those found directly.
  fields.insert(fields.end(), hashed.begin(), hashed.end());
  return fields;
}

// A version-1 replay's state hash of the frame, if it has one.
void compare_state_hash(ReplayCheck& check, size_t frame, std::span<const uint8_t> image_after) {
  const std::optional<uint32_t>& hash = check.replay.frames[frame].state_hash;
  if (!hash) return;
  // A hash that differs is noted but does not stop the run; only the first such frame is kept.
  check.last_state_hash = frame;
  if (replay_image_hash(image_after) != *hash && !check.state_parted_at) check.state_parted_at = frame;
}

}  // namespace

bool check_replay_frame(ReplayCheck& check, const FrameCheck& actual, std::span<const uint8_t> image_after,
                        const std::string& layout) {
  // next advances before the comparison, so replay_finished below already counts this frame.
  const size_t frame = check.next++;
  const ReplayFrame& expected = check.replay.frames[frame];
  compare_state_hash(check, frame, image_after);
  const bool state_known = frame < check.replay.state_frames;
  std::vector<FieldDifference> fields;
  if (state_known) fields = recorded_state_differences(check, frame, image_after, layout);
  // The run stops at the first frame whose fields or drawing differ.
  if (!fields.empty() || actual != expected.check) {
    check.parting = ReplayParting{frame,  state_known,          std::move(fields), check.state_parted_at,
                                  check.last_state_hash, expected.check, actual};
    check.parted = true;
    // At most eight fields are named in the outcome.
    check.outcome = parting_text(*check.parting, most_fields_said);
    return false;
  }
  // Returning true keeps the run going.
  if (!replay_finished(check)) return true;
  if (check.state_parted_at) {
    check.parted = true;
    check.outcome = "every frame drew as recorded, but the game state parted at frame " +
                    std::to_string(*check.state_parted_at) + " (its state hash): a logic desync";
  } else {
    check.outcome = "every one of the " + std::to_string(check.replay.frames.size()) + " frames drew as recorded";
    // The game state is said to match only when every frame carried state.
    if (check.replay.state_frames == check.replay.frames.size())
      check.outcome += ", the game state after each as recorded";
  }
  return false;
}

bool replay_finished(const ReplayCheck& check) { return check.next >= check.replay.frames.size(); }

}  // namespace quillfen_host
