// The game's flow: start-up, the phases and the play menu, the per-tick
// update with the action it asks for, and the input tests behind every
// transition.
#pragma once

#include <cstdint>

namespace quillfen {

inline constexpr int32_t schema_version = 10;

// app::flow::phase
inline constexpr int32_t flow_phase_loading = 0;
inline constexpr int32_t flow_phase_loading_failed = 1;
inline constexpr int32_t flow_phase_play = 2;
inline constexpr int32_t flow_phase_picker = 3;

// app::flow::modal
inline constexpr int32_t modal_none = 0;
inline constexpr int32_t modal_play_menu = 1;

// What update_flow asks the tick to do.
inline constexpr int32_t flow_action_none = 0;
inline constexpr int32_t flow_action_open_footer_link = 2;
inline constexpr int32_t flow_action_loading_admitted = 3;
inline constexpr int32_t flow_action_restart = 4;
inline constexpr int32_t flow_action_picker_choice = 5;
inline constexpr int32_t flow_action_back_to_picker = 6;
inline constexpr int32_t flow_action_return_to_level = 7;

// play_menu_input
inline constexpr int32_t play_menu_back = 1;
inline constexpr int32_t play_menu_cancel = 2;

// The body of main: the window request, the audio stream, the reset of
// every level and input record, and the first level (EASY, seed 17731).
void start_game();

// The body of tick after the host frame copy and the layout step.
void tick_game();
// One tick of the flow; returns the action for the tick to run.
int32_t update_flow();
void run_flow_action(int32_t action);

// The same seed and tier again.
void restart_level();
// Starts the tier chosen in the picker with the next seed, once a level has
// been completed; does nothing before.
void confirm_picker();
void back_to_picker();
// Back from the picker to the level left for it, exactly as it was: its
// maze, mouse, camera and play time; nothing restarts or loads again.
void return_to_level();

// Input tests. Each reads the tick's copy of the host frame.
int32_t footer_link_activated();
int32_t open_play_menu_requested();
int32_t play_menu_input();
int32_t picker_input();
// Enter held, or (when taps_count) a pointer that went down this tick. Taps
// count only once the completion screen has been shown: the tap that walks
// the mouse onto the cheese must not also dismiss the screen it brings up.
int32_t completion_continue_pressed(bool taps_count);

}  // namespace quillfen
