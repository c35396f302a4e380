// Going back in a game's time: rewinding through the recent frames, a loop
// of play replayed again and again while the module is rebuilt, and replay
// files that play a recorded run again and say where it parts.
//
// Every one of them puts a frame's state back the same way: the game's
// replay image, the graphics runtime's record of the resources the image
// names (restored only when it differs from the one the runtime holds), and
// the tick index the next frame reports.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "module_host.hpp"
#include "replay_diff.hpp"
#include "replay_file.hpp"
#include "result.hpp"
#include "rewind_ring.hpp"
#include "window_size.hpp"

namespace quillfen_host {

using SharedRecord = std::shared_ptr<const std::vector<uint8_t>>;

// The build fingerprint of the running game (its graphics runtime's, which
// must equal the module's).
std::string build_fingerprint(const RuntimeEntries& runtime);

// A frame's state as the runner keeps it.
struct SavedFrame {
  std::vector<uint8_t> image;
  SharedRecord record;
  int32_t next_tick_index = 0;
  std::string layout;  // the replay layout of the module that wrote the image
};

// A record of the graphics runtime as a shared one: the one given when only
// its clock differs, so that frames with the same resources share one record.
SharedRecord shared_record(const RuntimeEntries& runtime, std::span<const uint8_t> record,
                           const SharedRecord& previous);

// Puts a frame's state into the running module: its record when the runtime
// holds another (applied says which it holds, and is updated), the image
// (carried across when the module's layout is not the image's), and the
// next tick index.
vexlor::Status restore_frame(const ModuleHost& host, std::span<const uint8_t> image, const std::string& layout,
                             const SharedRecord& record, int32_t next_tick_index, SharedRecord& applied);

// ---- rewinding ----------------------------------------------------------------

struct Rewind {
  RewindRing ring;
  int64_t held_frames = 0;  // frames the rewind key has been held
  size_t peak_bytes = 0;
};

// Keeps the state after a frame (image, the runtime's record, and the tick
// index it ran with); applied is the record the runtime holds.
void remember_for_rewind(Rewind& rewind, const ModuleHost& host, std::span<const uint8_t> image,
                         std::span<const uint8_t> record, int64_t frame, int32_t tick_index, SharedRecord& applied);
// Steps back up to `frames` frames and puts that frame's state into the
// game; returns the frames stepped (0 at the oldest kept).
vexlor::Result<int64_t> rewind_game(Rewind& rewind, const ModuleHost& host, int64_t frames, SharedRecord& applied);
// Frames to step back on a frame shown while the rewind key is held: one,
// four once it has been held a second.
int64_t rewind_speed(const Rewind& rewind);
// "rewind ring: 3600 frames (60.0 s), 12.3 MiB now, 14.1 MiB at most".
std::string rewind_summary(const Rewind& rewind);

// ---- looped live editing ---------------------------------------------------------

enum class LoopMode { off, recording, looping };

struct PlayLoop {
  LoopMode mode = LoopMode::off;
  bool key_down = false;  // the loop key's latch
  SavedFrame start;
  std::vector<HostBlockBytes> inputs;  // the host block of every frame recorded
  size_t next = 0;                     // the input the next looped frame plays
  int64_t rounds = 0;                  // times the loop went back to its start
};

// After the host block of a frame was taken: on an edge of the loop key,
// starts recording, starts looping, or leaves the loop; while looping, puts
// the recorded input of this frame into the host block (going back to the
// start when the recording is through). What it says goes to `said`.
vexlor::Status step_play_loop(PlayLoop& loop, const ModuleHost& host, SharedRecord& applied, bool key_now,
                              std::string& said);
// Keeps the host block of a frame run while recording.
void record_loop_input(PlayLoop& loop, const ModuleHost& host);
// For the status line: "", "recording a loop (120 frames)", "looping 120 frames, round 3".
std::string loop_note(const PlayLoop& loop);

// ---- replay files ----------------------------------------------------------------

struct ReplayRecording {
  std::string path;
  Replay replay;
  HostBlockBytes previous{};
  StateLayout layout;                   // the replay's, parsed
  std::vector<uint8_t> previous_image;  // the state after the frame before (zeros before the first)
  bool keeps_state = true;              // until the module's state layout changes
};

// Starts a recording of this run from its state now.
ReplayRecording start_replay_recording(const ModuleHost& host, const std::string& path, WindowSize window,
                                       float density, bool from_state);
// Adds a frame just run; layout is the running module's.
void record_replay_frame(ReplayRecording& recording, const HostBlockBytes& input, const FrameCheck& check,
                         std::span<const uint8_t> image_after, const std::string& layout);
vexlor::Status finish_replay_recording(const ReplayRecording& recording);

// A replay being played and checked.
struct ReplayCheck {
  Replay replay;
  HostBlockBytes block{};
  size_t next = 0;  // the frame about to be played
  std::vector<uint8_t> recorded_image;  // the recorded state after the frame last played
  std::optional<std::string> compared_layout;  // the running module's layout that `comparison` was made for
  StateComparison comparison;
  // A version-1 replay's state hashes: the first that differed, and the
  // last frame with one.
  std::optional<size_t> state_parted_at;
  std::optional<size_t> last_state_hash;
  std::optional<ReplayParting> parting;  // the first frame that parted, if one did
  std::string outcome;                   // what the check found, said at the end
  bool parted = false;
};

ReplayCheck start_replay_check(Replay replay);
// Puts the recorded input of the next frame into the host block.
void play_replay_input(ReplayCheck& check, const ModuleHost& host);
// Compares the frame just played, its drawing and the game state after it
// (that of a module of `layout`); false when the run should stop (it parted
// from the recording, or the recording is through).
bool check_replay_frame(ReplayCheck& check, const FrameCheck& actual, std::span<const uint8_t> image_after,
                        const std::string& layout);
bool replay_finished(const ReplayCheck& check);

// ---- a debugger's way back -------------------------------------------------------

// The frames a debugger can play again exactly: the state after each kept
// frame (which is the state before the next) and the input each ran with.
struct PlayHistory {
  Rewind rewind;
  std::deque<HostBlockBytes> inputs;  // inputs[i]: the input of the frame after which entry i was taken
  std::string layout;                 // the replay layout of the module that wrote the images
};

// Keeps a frame just run: its state after, its tick index and its input. A
// frame that does not follow the last one kept (the game was rewound or
// looped back), or one of a module with another state layout, starts the
// history again from it.
void keep_history_frame(PlayHistory& history, const ModuleHost& host, std::span<const uint8_t> image,
                        std::span<const uint8_t> record, int64_t frame, int32_t tick_index,
                        const HostBlockBytes& input, SharedRecord& applied);
// Forgets the frames from `frame` on (the game was changed in it): the
// state before it is kept, if it was.
void forget_history_from(PlayHistory& history, int64_t frame);
// The first frame that can be played again (the one after the oldest kept
// state, once it has been kept itself), or nothing.
std::optional<int64_t> first_replayable_frame(const PlayHistory& history);
// The last frame kept.
std::optional<int64_t> last_kept_frame(const PlayHistory& history);
// Puts the state after `frame` into the game.
vexlor::Status restore_after_frame(const PlayHistory& history, const ModuleHost& host, int64_t frame,
                                   SharedRecord& applied);
// Puts the state before `frame` into the game and its input into the host
// block; the frame must be replayable.
vexlor::Status restore_before_frame(const PlayHistory& history, const ModuleHost& host, int64_t frame,
                                    SharedRecord& applied);
// The input the frame ran with, into the host block.
void replay_history_input(const PlayHistory& history, const ModuleHost& host, int64_t frame);

// ---- a run's going back in time --------------------------------------------------

struct TimeTravel {
  SharedRecord applied_record;  // the graphics runtime's record as the runtime holds it
  std::optional<Rewind> rewind;
  PlayLoop loop;
  std::optional<ReplayRecording> replay_out;
  std::optional<ReplayCheck> replay_in;
  FrameCheck last_check;  // what the last frame drew
  std::optional<PlayHistory> debugger_past;  // while a debugger client is on
  // The last frame already played forward once: the frames up to it, played
  // again after the debugger went back, take their input from debugger_past.
  std::optional<int64_t> replay_until;
};

}  // namespace quillfen_host
