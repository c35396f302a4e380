// Going back for the debugger: the frames played since a client attached
// are kept with their input, and when the client steps back or continues
// backwards the game thread plays them again exactly, with the statement
// debugger counting statements, to stop where the client asked.
#include <algorithm>
#include <mutex>

#include "frame_stages.hpp"
#include "log.hpp"
#include "run.hpp"

namespace quillfen_host {

namespace {

// Where to stop: statement `statement` of frame `frame`.
struct Place {
  int64_t frame;
  uint64_t statement;
};

// What one frame did when played again: its statements and the numbers of
// those where a breakpoint would have stopped.
struct FramePass {
  uint64_t statements = 0;
  std::vector<uint64_t> hits;
};

// Plays frame `frame` again from the history with every statement recorded
// and no stop; the game is left after it.
vexlor::Result<FramePass> pass_through(Run& run, DebugSession& session, int64_t frame) {
  Core& core = run.core;
  if (auto restored = restore_before_frame(*run.travel.debugger_past, core.host, frame, run.travel.applied_record);
      !restored)
    return vexlor::error(restored.error());
  set_hook_mode(session.hook, HookMode::record);
  install_statement_hook(session.hook, *core.host.entries.api);
  core.host.entries.api->set_debug_statement_count(0);
  const std::optional<bool> ticked = run_module_tick(core.host);
  const bool ran = ticked && (*ticked || run_module_render(core.host));
  std::lock_guard<std::mutex> hold(session.hook.mutex);
  if (!ran) return vexlor::error("frame " + std::to_string(frame) + " crashed when played again");
  FramePass pass;
  if (!session.hook.statements.empty()) pass.statements = session.hook.statements.back().number;
  pass.hits = session.hook.breakpoint_hits;
  return pass;
}

// The statement before `from`: in its frame, or the last of an earlier one
// that ran any.
vexlor::Result<Place> statement_before(Run& run, DebugSession& session, Place from, int64_t first) {
  if (from.statement > 1) return Place{from.frame, from.statement - 1};
  for (int64_t frame = from.frame - 1; frame >= first; --frame) {
    const auto pass = pass_through(run, session, frame);
    if (!pass) return vexlor::error(pass.error());
    if (pass->statements > 0) return Place{frame, pass->statements};
  }
  return Place{first, 1};
}

// The last statement before `from` where a breakpoint stops, or the first
// statement kept.
vexlor::Result<Place> breakpoint_before(Run& run, DebugSession& session, Place from, int64_t first) {
  for (int64_t frame = from.frame; frame >= first; --frame) {
    const auto pass = pass_through(run, session, frame);
    if (!pass) return vexlor::error(pass.error());
    const uint64_t before = frame == from.frame ? from.statement : UINT64_MAX;
    for (auto hit = pass->hits.rbegin(); hit != pass->hits.rend(); ++hit)
      if (*hit < before) return Place{frame, *hit};
  }
  return Place{first, 1};
}

}  // namespace

namespace {

// Keeps the state after `frame`, the last frame run, and its input.
void keep_in_past(Run& run, int64_t frame) {
  Core& core = run.core;
  keep_history_frame(*run.travel.debugger_past, core.host, good_image(core.last_good), good_record(core.last_good),
                     frame, core.input_i32[VEXLOR_HOST_I32_TICK_INDEX],
                     host_block_of(core.input_i32.data(), core.input_f32.data()), run.travel.applied_record);
}

}  // namespace

void keep_debugger_past(Run& run) {
  if (run.travel.debugger_past) keep_in_past(run, run.core.frame);
}

bool replaying_for_debugger(const Run& run) {
  return run.travel.replay_until && run.core.frame <= *run.travel.replay_until;
}

void go_back_for_debugger(Run& run) {
  if (!run.dev.debug) return;
  Core& core = run.core;
  TimeTravel& travel = run.travel;
  DebugSession& session = run.dev.debug->session;
  std::optional<TravelRequest> request;
  {
    std::lock_guard<std::mutex> hold(session.mutex);
    const bool debugging = session.debugging && session.enabled;
    if (debugging && !travel.debugger_past) {
      // From the state now, once a frame has run: its tick index is known.
      travel.debugger_past.emplace();
      if (core.frame > 0) keep_in_past(run, core.frame - 1);
    }
    if (!debugging) {
      travel.debugger_past.reset();
      travel.replay_until.reset();
    }
    session.first_replayable = travel.debugger_past ? first_replayable_frame(*travel.debugger_past) : std::nullopt;
    request = std::exchange(session.travel, std::nullopt);
    // A frame played again in which the client changed the game leaves the
    // recorded frames after it behind: the game goes on live from it.
    if (std::exchange(session.state_written, false) && travel.debugger_past && travel.replay_until) {
      forget_history_from(*travel.debugger_past, core.frame - 1);
      keep_in_past(run, core.frame - 1);
      travel.replay_until.reset();
    }
  }
  if (!request || !session.first_replayable) return;
  const int64_t first = *session.first_replayable;
  const int64_t played = core.frame - 1;
  travel.replay_until = std::max(travel.replay_until.value_or(played), played);
  const Place from{std::clamp(request->frame, first, played), request->statement};
  const auto target = request->kind == TravelRequest::Kind::step_back ? statement_before(run, session, from, first)
                                                                      : breakpoint_before(run, session, from, first);
  const auto restored = target ? restore_before_frame(*travel.debugger_past, core.host, target->frame,
                                                      travel.applied_record)
                               : vexlor::Status(vexlor::error(target.error()));
  std::lock_guard<std::mutex> hold(session.mutex);
  if (!restored) {
    // The game goes on from the frame it had reached.
    note(session, "cannot go back: " + restored.error());
    set_hook_mode(session.hook, HookMode::breakpoints);
    if (auto back = restore_after_frame(*travel.debugger_past, core.host, played, travel.applied_record); !back)
      say("going back: " + back.error());
    return;
  }
  core.frame = target->frame;
  session.frame = target->frame;
  set_hook_mode(session.hook, HookMode::stop_at, target->statement);
  install_statement_hook(session.hook, *core.host.entries.api);
  core.host.entries.api->set_debug_statement_count(0);
}

}  // namespace quillfen_host
