// The game's companion, when the game has one: what the runner shows of the
// game (the status line, the trace's phase, the resource log's level lines,
// the screens' pictures, the atlas report's screens) and the bot that plays
// it come from it (vexlor_game_companion.h). The runner knows no game of its
// own; without a companion it plays the game all the same and says which of
// its options this game offers nothing for.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "module_host.hpp"
#include "result.hpp"
#include "vexlor_game_companion.h"

namespace quillfen_host {

struct GameCompanion {
  void* library = nullptr;
  const VexlorGameCompanionV1* table = nullptr;
  std::string path;
};

// Where a module's companion is: lib<name>_tools.so beside lib<name>.so; the
// instrumented lib<name>_dev.so uses lib<name>_tools.so.
std::string default_companion_path(const std::string& module_path);

// Loads the companion named, or the module's own when none is named. A
// named companion must load; a module's own may be missing (no companion: an
// empty answer), and one that is there but cannot be used is said and left.
vexlor::Result<GameCompanion> load_companion(const std::string& module_path, const std::string& named_path);
void unload_companion(GameCompanion& companion);

// The running instance's registry and the runtime's keys, lent for a call.
VexlorCompanionHostV1 companion_host(const ModuleHost& host);

// The sprite files the game loads first, as its companion names them; none
// without a companion or from one whose table predates them.
std::span<const VexlorCompanionSpriteV1> first_sprites(const GameCompanion& companion);

// The font of the overlay's look the companion gives (the rest of the look
// is beside it in the table); null when it gives none.
const char* overlay_font(const GameCompanion& companion);

// The game as the companion reads it now; nothing without a companion.
std::optional<VexlorGameViewV1> observe_game(const GameCompanion& companion, const ModuleHost& host);

// The index of the companion's choice named (without regard to case), or
// the message that lists them.
vexlor::Result<int32_t> companion_choice(const GameCompanion& companion, const std::string& name);

}  // namespace quillfen_host
