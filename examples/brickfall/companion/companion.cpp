// Brickfall's companion for hosts (libbrickfall_tools.so): how the game looks
// from outside (its phase for the trace, the status line, which screens are
// worth a picture) and its autoplay bot, all read from the live state by the
// game's own keys.
#include <cstdio>
#include <iterator>
#include <new>

#include "../field.hpp"
#include "bot.hpp"
#include "reading.hpp"
#include "vexlor_export.h"
#include "vexlor_game_companion.h"

namespace brickfall_companion {

namespace {

// By phase: serve, play, board cleared, game over.
constexpr const char* picture_names[] = {"serve.png", "play.png", "cleared.png", "over.png"};
// Frames a screen shows before its picture: play once the ball has been
// flying for a while, the others once they have settled.
constexpr int32_t picture_after[] = {20, 150, 40, 40};

void observe(const VexlorCompanionHostV1* host, VexlorGameViewV1* view) {
  const GameReading game = read_game(*host);
  const bool known = game.phase >= brickfall::phase_serve && game.phase <= brickfall::phase_over;
  const char* screen = screen_name(game.phase);
  *view = VexlorGameViewV1{};
  view->phase = game.phase;
  view->screen_id = game.phase;
  view->level_loading = 0;
  view->level_playing = game.phase == brickfall::phase_play ? 1 : 0;
  view->picture = known ? game.phase : -1;
  view->picture_after_frames = known ? picture_after[game.phase] : 0;
  std::snprintf(view->screen, sizeof view->screen, "%s", screen);
  // Boards count from 1 for a player; widened, as the state may hold any number.
  const long long board = static_cast<long long>(game.board) + 1;
  std::snprintf(view->status, sizeof view->status, "%s, score %d, lives %d, board %lld", screen, game.score,
                game.lives, board);
  std::snprintf(view->log_fields, sizeof view->log_fields, "board=%lld score=%d", board, game.score);
  std::snprintf(view->report_label, sizeof view->report_label, "%s", screen);
}

void* autoplay_start(int32_t boards_wanted, int32_t) {
  auto* bot = new (std::nothrow) Bot;
  if (bot != nullptr) bot->boards_wanted = boards_wanted;
  return bot;
}

void autoplay_step_entry(void* bot_pointer, const VexlorCompanionHostV1* host, int64_t frame,
                         VexlorAutoplayReportV1* report) {
  Bot& bot = *static_cast<Bot*>(bot_pointer);
  autoplay_step(bot, frame, *host);
  *report = VexlorAutoplayReportV1{};
  report->levels_completed = bot.boards_cleared;
  report->state = !bot.failure.empty() ? VEXLOR_AUTOPLAY_FAILED
                  : bot.finished       ? VEXLOR_AUTOPLAY_FINISHED
                                       : VEXLOR_AUTOPLAY_PLAYING;
  std::snprintf(report->failure, sizeof report->failure, "%s", bot.failure.c_str());
}

void autoplay_stop(void* bot) { delete static_cast<Bot*>(bot); }

const VexlorGameCompanionV1 companion = {
    .version = VEXLOR_GAME_COMPANION_VERSION,
    .size = sizeof(VexlorGameCompanionV1),
    .title = "Brickfall",
    .window_width = static_cast<int32_t>(brickfall::field_width),
    .window_height = static_cast<int32_t>(brickfall::field_height),
    .picture_names = picture_names,
    .picture_count = std::size(picture_names),
    .log_end_fields = "board=end score=-",
    .observe = observe,
    .choice_names = nullptr,
    .choice_count = 0,
    .choice_kind = "choice",
    .autoplay_start = autoplay_start,
    .autoplay_step = autoplay_step_entry,
    .autoplay_stop = autoplay_stop,
    // Its sprites are loaded at the window's scale, known only once it runs.
    .first_sprites = nullptr,
    .first_sprite_count = 0,
    // The end message's look: light ink on the night sky, a gold edge.
    .overlay_font = "assets/Roboto-Black.ttf",
    .overlay_font_size = 16,
    .overlay_ink = 0xFFEDF2FFu,
    .overlay_panel = 0xE600000Au,
    .overlay_edge = 0xFFFFD15Cu,
};

}  // namespace

}  // namespace brickfall_companion

extern "C" VEXLOR_EXPORT const VexlorGameCompanionV1* vexlor_game_companion_v1(void) {
  return &brickfall_companion::companion;
}
