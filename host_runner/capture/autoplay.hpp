// The autoplay bot of --autoplay: the game's companion plays the game
// through the game's own keys, as a player would; the runner starts it,
// steps it before every frame and tells how it went.
#pragma once

#include <cstdint>
#include <string>

#include "game_companion.hpp"
#include "module_host.hpp"
#include "result.hpp"

namespace quillfen_host {

struct Autoplay {
  const VexlorGameCompanionV1* companion = nullptr;
  void* bot = nullptr;
  int32_t levels_wanted = 1;
  VexlorAutoplayReportV1 report{};

  Autoplay() = default;
  Autoplay(const Autoplay&) = delete;
  Autoplay& operator=(const Autoplay&) = delete;
  ~Autoplay();
};

// The companion's bot for levels_wanted levels, making the choice named
// (--tier; empty for the game's own order). An error when the game has no
// companion, or the choice is not one of its.
vexlor::Status start_autoplay(Autoplay& autoplay, const GameCompanion& companion, int32_t levels_wanted,
                              const std::string& choice);

// Holds the bot's keys for the frame about to run.
void autoplay_step(Autoplay& autoplay, int64_t frame, const ModuleHost& host);

bool autoplay_finished(const Autoplay& autoplay);
// Why the bot gave up; empty while it plays.
std::string autoplay_failure(const Autoplay& autoplay);

}  // namespace quillfen_host
