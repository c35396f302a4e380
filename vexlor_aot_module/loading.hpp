// The loading of a level ("brewing a new maze"): the reset of every loading
// record for a new attempt, the time-out, and the verdicts that end the
// loading phase.
#pragma once

#include <cstdint>

namespace quillfen {

// Counted ticks of presented loading screen after which the load fails.
inline constexpr int32_t loading_timeout_ticks = 600;

// A new attempt: labels configured once, no text transition, no sprite
// ready, the loading screen not yet drawn, the art and text progress reset.
void reset_loading();
// Ends the loading phase when a verdict is in: phase 1 on failure, phase 2
// (player and camera placed, start sound) on success; otherwise counts one
// waiting tick and fails on the time-out.
void resolve_loading();
// 1 after the time-out, or once art, texts and audio are all settled with a
// failure among them; sets app::loading::failed then.
int32_t loading_failed();
// 1 when nothing failed and the maze, its wall cache, the art, the texts and
// the sounds are all ready.
int32_t loading_succeeded();
// One waiting tick, counted only once the loading screen was presented and
// while the load has neither failed nor timed out.
void count_loading_wait();

}  // namespace quillfen
