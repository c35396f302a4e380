// The sprites the game loads, stage by stage in the order it loads them:
// the loading stages (ui.cpp) load them, and the companion names them to
// hosts, which have them decoded ahead while the game starts.
//
// X(record, literal, load width, load height, draw width, draw height, ready)
// record: the sprite record (sprite::<record>); literal: its file
// (lit::<literal>); load: the pixels asked of the loader; draw: the size in
// reference units, 0 x 0 when the record keeps its load size; ready: the
// address of the state flag the load sets, or nullptr.
#pragma once

// Stage 1: drawn by the picker or by no screen, yet loaded, counted and able
// to fail the load.
#define QUILLFEN_DECORATION_SPRITES(X)                                                                              \
  X(general_background, asset_general_background, 540, 1200, 540, 1200, &render::general_background_ready)         \
  X(title_logo_treatment, asset_title_logo_treatment, 420, 110, 0, 0, nullptr)                                    \
  X(picker_panel, asset_picker_panel, 456, 44, 456, 44, nullptr)                                                  \
  X(picker_button_selected, asset_picker_button_selected, 412, 120, 400, 108, nullptr)                            \
  X(picker_button_unselected, asset_picker_button_unselected, 400, 108, 400, 108, nullptr)                        \
  X(loading_progress_treatment, asset_loading_progress_treatment, 372, 18, 372, 18, nullptr)                      \
  X(footer_help_treatment, asset_footer_help_treatment, 504, 48, 504, 48, nullptr)                                \
  X(crumb_cheese_motif, asset_crumb_cheese_motif, 48, 48, 48, 48, nullptr)                                        \
  X(outer_background_pattern, asset_outer_background_pattern, 128, 128, 128, 128, nullptr)                        \
  X(maze_surface_motif, asset_maze_surface_motif, 128, 128, 128, 128, nullptr)                                    \
  X(maze_wall_treatment, asset_maze_wall_treatment, 96, 24, 96, 24, nullptr)                                      \
  X(completion_celebration_accent, asset_completion_celebration_accent, 456, 120, 456, 120, nullptr)

// Stage 2: drawn at its load size.
#define QUILLFEN_MAZE_SURFACE_SPRITES(X) \
  X(maze_surface, asset_maze_surface, 512, 512, 0, 0, &render::maze_surface_ready)

// Stage 3: the mouse frames and the cheese, drawn by the maze view.
#define QUILLFEN_PLAY_SPRITES(X)                                                                           \
  X(mouse_idle_frame_0, asset_mouse_idle_0, 64, 64, 36, 36, &render::mouse_idle_frame_0_ready)             \
  X(mouse_idle_frame_1, asset_mouse_idle_1, 64, 64, 36, 36, &render::mouse_idle_frame_1_ready)             \
  X(mouse_scurry_frame_0, asset_mouse_scurry_0, 64, 64, 36, 36, &render::mouse_scurry_frame_0_ready)       \
  X(mouse_scurry_frame_1, asset_mouse_scurry_1, 64, 64, 36, 36, &render::mouse_scurry_frame_1_ready)       \
  X(cheese_goal, asset_cheese_goal, 64, 64, 32, 32, &render::cheese_goal_ready)

#define QUILLFEN_SPRITE_FILES(X) \
  QUILLFEN_DECORATION_SPRITES(X) \
  QUILLFEN_MAZE_SURFACE_SPRITES(X) \
  QUILLFEN_PLAY_SPRITES(X)
