#include "game_view.hpp"

#include "fnv.hpp"

namespace quillfen_host {

namespace {

using vexlor::key_of;

constexpr int32_t phase_key = key_of("app.flow.phase");
constexpr int32_t walls_key = key_of("app.maze.walls");
constexpr int32_t alternate_walls_key = key_of("app.maze.alternate_walls");

}  // namespace

GameView read_game_view(const ModuleEntries& e) {
  GameView view{};
  view.phase = e.i32_load(phase_key);
  view.modal = e.i32_load(key_of("app.flow.modal"));
  view.levels_completed = e.i32_load(key_of("app.level.index"));
  view.tier = e.i32_load(key_of("app.level.selected_difficulty"));
  view.player_cell = e.i32_load(key_of("app.player.cell"));
  view.player_moves = e.i32_load(key_of("app.player.moves"));
  view.completed = e.i32_load(key_of("app.player.completed"));
  view.camera_stage = e.i32_load(key_of("app.camera.stage"));
  view.needs_neutral = e.i32_load(key_of("app.camera.needs_neutral"));
  view.maze_ready = e.i32_load(key_of("app.maze.ready"));
  view.maze_revision = e.i32_load(key_of("app.maze.revision"));
  view.maze_width = e.i32_load(key_of("app.maze.width"));
  view.maze_height = e.i32_load(key_of("app.maze.height"));
  view.goal_cell = e.i32_load(key_of("app.maze.goal_cell"));
  view.alternate_walls_active = e.i32_load(key_of("app.maze.alternate_walls_active"));
  return view;
}

int32_t live_wall(const ModuleEntries& e, const GameView& view, int32_t cell) {
  return e.i32_array_load(view.alternate_walls_active != 0 ? alternate_walls_key : walls_key, 0, cell);
}

int32_t read_phase(const ModuleEntries& e) { return e.i32_load(phase_key); }

const char* screen_name(const GameView& view) {
  switch (view.phase) {
    case phase_loading:
      return "loading";
    case phase_loading_failed:
      return "loading failed";
    case phase_play:
      if (view.modal == 1) return "play menu";
      return view.completed != 0 ? "level complete" : "play";
    case phase_picker:
      return "picker";
    default:
      return "unknown";
  }
}

const char* tier_name(int32_t tier) {
  switch (tier) {
    case 0:
      return "EASY";
    case 1:
      return "MODERATE";
    case 2:
      return "CHALLENGING";
    default:
      return "INSANE";
  }
}

}  // namespace quillfen_host
