// A play frame of the INSANE maze (53 x 41) made by the game's own code, in
// the order tick and render make it: the host frame copy and the layout, the
// intents and the player update, then a command frame with the maze view,
// in a 405 x 900 window with the mouse walking along a held key.
#pragma once

#include <cstring>

#include "bridge.hpp"
#include "camera.hpp"
#include "game_kit.hpp"
#include "host.hpp"
#include "input.hpp"
#include "layout.hpp"
#include "maze_generation.hpp"
#include "maze_view.hpp"
#include "maze_wall_cache.hpp"
#include "player.hpp"
#include "state_tree.hpp"
#include "vexlor_host_frame.h"

namespace insane_play {

inline void write_host_block(int32_t tick) {
  std::memset(host_i32, 0, sizeof host_i32);
  std::memset(host_f32, 0, sizeof host_f32);
  host_i32[VEXLOR_HOST_I32_TICK_INDEX] = tick;
  host_i32[VEXLOR_HOST_I32_VERSION] = 1;
  host_i32[VEXLOR_HOST_I32_SCREEN_WIDTH_PX] = 405, host_i32[VEXLOR_HOST_I32_SCREEN_HEIGHT_PX] = 900;
  host_i32[VEXLOR_HOST_I32_DRAWABLE_WIDTH_PX] = 405, host_i32[VEXLOR_HOST_I32_DRAWABLE_HEIGHT_PX] = 900;
  host_i32[VEXLOR_HOST_I32_GENERATION] = 1;
  host_f32[VEXLOR_HOST_F32_CONTENT_SCALE] = 1, host_f32[VEXLOR_HOST_F32_RASTER_SCALE] = 1;
  host_f32[VEXLOR_HOST_F32_LOGICAL_WIDTH] = 405, host_f32[VEXLOR_HOST_F32_LOGICAL_HEIGHT] = 900;
  host_f32[VEXLOR_HOST_F32_SAFE_WIDTH] = 405, host_f32[VEXLOR_HOST_F32_SAFE_HEIGHT] = 900;
  host_f32[VEXLOR_HOST_F32_AVAILABLE_WIDTH] = 405, host_f32[VEXLOR_HOST_F32_AVAILABLE_HEIGHT] = 900;
  // Walk the maze: alternate between right and down every 64 ticks.
  host_i32[vexlor_host_key_word((tick / 64) % 2 == 0 ? VEXLOR_KEY_RIGHT : VEXLOR_KEY_DOWN)] = 1;
}

// The live maze, its wall cache and the player at the start; with
// `overview`, the camera shows the whole maze.
inline void prepare(bool overview) {
  vexlor_bridge::bind_runtime_globals();
  write_host_block(0);
  quillfen::read_host_frame();
  quillfen::compute_layout();
  quillfen::configure_maze_tier(3);
  quillfen::begin_maze_generation(17731, app::maze_generation::width, app::maze_generation::height);
  while (quillfen::generate_maze_step(32) != 1) {
  }
  while (quillfen::build_wall_cache_step(32) != 1) {
  }
  quillfen::reset_player();
  if (overview) quillfen::start_camera_intro(quillfen::camera_key);
}

// One tick and one render: the command frame is left in gfx_cmd_*.
inline void play_frame(int32_t tick) {
  write_host_block(tick);
  quillfen::read_host_frame();
  quillfen::compute_layout();
  quillfen::collect_intents();
  quillfen::update_player();
  quillfen::frame_begin();
  quillfen::read_host_frame();
  quillfen::compute_layout();
  quillfen::draw_maze_view();
  quillfen::frame_end(0);
}

}  // namespace insane_play
