/*
 * Drives a companion's bot. start_autoplay resolves the optional choice and starts the bot.
 * autoplay_step hands it the host before each frame while its report says it is playing. The
 * report's state and failure text tell whether it finished or failed.
 */
#include "autoplay.hpp"

namespace quillfen_host {

Autoplay::~Autoplay() {
  // A bot is set only after a successful start, so an Autoplay that never started, or failed to
  // start, calls nothing here.
  if (bot != nullptr) companion->autoplay_stop(bot);
}

vexlor::Status start_autoplay(Autoplay& autoplay, const GameCompanion& companion, int32_t levels_wanted,
                              const std::string& choice) {
  if (companion.table == nullptr)
    return vexlor::error(
        "--autoplay: this game offers no bot (it has no companion: lib<name>_tools.so beside its module, or "
        "--companion PATH)");
  // -1 asks the companion for the game's own order.
  int32_t choice_index = -1;
  if (!choice.empty()) {
    auto chosen = companion_choice(companion, choice);
    if (!chosen) return vexlor::error(chosen.error());
    choice_index = *chosen;
  }
  autoplay.companion = companion.table;
  autoplay.levels_wanted = levels_wanted;
  autoplay.bot = companion.table->autoplay_start(levels_wanted, choice_index);
  if (autoplay.bot == nullptr) return vexlor::error("--autoplay: the game's companion could not start its bot");
  return {};
}

void autoplay_step(Autoplay& autoplay, int64_t frame, const ModuleHost& host) {
  if (autoplay.report.state != VEXLOR_AUTOPLAY_PLAYING) return;
  const VexlorCompanionHostV1 lent = companion_host(host);
  autoplay.companion->autoplay_step(autoplay.bot, &lent, frame, &autoplay.report);
  // Forces a terminator so autoplay_failure can read the text as a C string.
  autoplay.report.failure[sizeof autoplay.report.failure - 1] = '\0';
}

bool autoplay_finished(const Autoplay& autoplay) { return autoplay.report.state == VEXLOR_AUTOPLAY_FINISHED; }

std::string autoplay_failure(const Autoplay& autoplay) {
  return autoplay.report.state == VEXLOR_AUTOPLAY_FAILED ? autoplay.report.failure : "";
}

}  // namespace quillfen_host
