// The maze's companion for hosts (libquillfen_maze_tools.so): how the game
// looks from outside (its screen, level and tier for the status line, the
// trace, the resource log and the atlas report; which screens are worth a
// picture) and the autoplay bot, all read from the live state by the game's
// own keys.
#include <cstdio>
#include <new>

#include "../literals.hpp"
#include "../sprite_files.hpp"
#include "maze_bot.hpp"
#include "maze_reading.hpp"
#include "vexlor_export.h"
#include "vexlor_game_companion.h"

namespace maze_companion {

namespace {

// Picture values index picture_names; picture_none means no picture is due.
enum Picture : int32_t { picture_loading, picture_play, picture_complete, picture_picker, picture_none = -1 };

// The order must match the Picture enum.
constexpr const char* picture_names[] = {"loading.png", "play.png", "complete.png", "picker.png"};
// The tier choices offered to the host, one per tier.
constexpr const char* tier_choices[tier_count] = {"easy", "moderate", "challenging", "insane"};

// Frames a screen shows before its picture, so that it has settled (a
// short level may load in less than a second).
constexpr int32_t settle_frames = 30;
// Loading is captured after fewer settle frames.
constexpr int32_t loading_settle_frames = 12;
// The play picture waits until the mouse has moved at least this many times.
constexpr int32_t moves_before_play_picture = 4;

struct DuePicture {
  int32_t picture;
  int32_t after_frames;
};

// The per-phase choice: nothing while a menu is open, the completion screen after 30 frames, play
// only at camera stage 0 after 4 moves, loading after 12 frames and the picker after 30.
DuePicture due_picture(const MazeReading& reading) {
  switch (reading.phase) {
    case phase_loading:
      return {picture_loading, loading_settle_frames};
    case phase_play:
      if (reading.modal != 0) return {picture_none, 0};
      if (reading.completed != 0) return {picture_complete, settle_frames};
      return {reading.camera_stage == 0 && reading.player_moves >= moves_before_play_picture ? picture_play
                                                                                               : picture_none,
              0};
    case phase_picker:
      return {picture_picker, settle_frames};
    default:
      return {picture_none, 0};
  }
}

void observe(const VexlorCompanionHostV1* host, VexlorGameViewV1* view) {
  const MazeReading reading = read_maze(*host);
  // The level shown is one past those completed: 0 completed reads "level 1".
  const int32_t level = reading.levels_completed + 1;
  const char* tier = tier_name(reading.tier);
  const DuePicture due = due_picture(reading);
  *view = VexlorGameViewV1{};
  view->phase = reading.phase;
  // Two ids per phase: phase p is 2p, or 2p + 1 when completed.
  view->screen_id = reading.phase * 2 + (reading.completed != 0 ? 1 : 0);
  view->level_loading = reading.phase == phase_loading ? 1 : 0;
  view->level_playing = reading.phase == phase_play ? 1 : 0;
  view->picture = due.picture;
  view->picture_after_frames = due.after_frames;
  // snprintf truncates each text to its buffer and always terminates it.
  std::snprintf(view->screen, sizeof view->screen, "%s", screen_name(reading));
  std::snprintf(view->status, sizeof view->status, "%s, level %d (%s)", screen_name(reading), level, tier);
  std::snprintf(view->log_fields, sizeof view->log_fields, "level=%d tier=%s", level, tier);
  std::snprintf(view->report_label, sizeof view->report_label, "%s %s", screen_name(reading), tier);
}

void* autoplay_start(int32_t levels_wanted, int32_t choice) {
  // A failed allocation returns null to the host instead of throwing.
  auto* bot = new (std::nothrow) Autoplay;
  if (bot == nullptr) return nullptr;
  bot->levels_wanted = levels_wanted;
  // Any choice outside 0..tier_count-1, such as -1, makes the bot cycle through the tiers.
  bot->fixed_tier = choice >= 0 && choice < tier_count ? choice : -1;
  return bot;
}

void autoplay_step_entry(void* bot_pointer, const VexlorCompanionHostV1* host, int64_t frame,
                         VexlorAutoplayReportV1* report) {
  // bot_pointer must be a value returned by autoplay_start that has not yet been stopped.
  Autoplay& bot = *static_cast<Autoplay*>(bot_pointer);
  autoplay_step(bot, frame, *host);
  *report = VexlorAutoplayReportV1{};
  report->levels_completed = bot.levels_completed;
  // Failure is checked first, so it outranks finished.
  report->state = !bot.failure.empty() ? VEXLOR_AUTOPLAY_FAILED
                  : bot.finished       ? VEXLOR_AUTOPLAY_FINISHED
                                       : VEXLOR_AUTOPLAY_PLAYING;
  std::snprintf(report->failure, sizeof report->failure, "%s", bot.failure.c_str());
}

void autoplay_stop(void* bot) { delete static_cast<Autoplay*>(bot); }

// Per sprite entry, keeps only the file literal and its load size; the draw size and ready
// arguments are dropped.
#define QUILLFEN_FIRST_SPRITE(record, literal, load_width, load_height, draw_width, draw_height, ready) \
  {quillfen::lit_text::literal, load_width, load_height},
constexpr VexlorCompanionSpriteV1 first_sprites[] = {QUILLFEN_SPRITE_FILES(QUILLFEN_FIRST_SPRITE)};
#undef QUILLFEN_FIRST_SPRITE

// A static table handed to the host; the counts come from std::size, so they follow the arrays.
const VexlorGameCompanionV1 companion = {
    .version = VEXLOR_GAME_COMPANION_VERSION,
    .size = sizeof(VexlorGameCompanionV1),
    .title = "Quillfen Maze 3",
    .window_width = 405,
    .window_height = 900,
    .picture_names = picture_names,
    .picture_count = std::size(picture_names),
    .log_end_fields = "level=end tier=-",
    .observe = observe,
    .choice_names = tier_choices,
    .choice_count = std::size(tier_choices),
    .choice_kind = "tier",
    .autoplay_start = autoplay_start,
    .autoplay_step = autoplay_step_entry,
    .autoplay_stop = autoplay_stop,
    .first_sprites = first_sprites,
    .first_sprite_count = std::size(first_sprites),
    // The completion panel's look: cream on ink inside a gold edge.
    .overlay_font = quillfen::lit_text::asset_ui_font,
    .overlay_font_size = 18,
    .overlay_ink = 0xFFFFF5D6u,
    .overlay_panel = 0xF00F1A21u,
    .overlay_edge = 0xFFFFD46Bu,
};

}  // namespace

}  // namespace maze_companion

// Returns the address of the static table, which stays valid while the library is loaded.
extern "C" VEXLOR_EXPORT const VexlorGameCompanionV1* vexlor_game_companion_v1(void) {
  return &maze_companion::companion;
}
