// The game a player comes back to: at the end of a run in a window the
// runner keeps the game's state file (state_file.hpp) as game.state in the
// user's XDG state folder, and the next run in a window starts from it.
//
// A run keeps the game when --resume is given, or when it shows a window and
// plays the player's own game: no --replay, --input, --autoplay or
// --state-load. It starts from the kept game when it keeps it, unless
// --new-game or --state-load says where to start. A kept game that cannot
// be loaded is moved aside, never deleted, and the game starts afresh.
#pragma once

#include <string>

#include "options.hpp"
#include "result.hpp"

namespace quillfen_host {

// $XDG_STATE_HOME/quillfen, or ~/.local/state/quillfen; empty when neither
// variable names a folder (an absolute path). Crash files go there too.
std::string user_state_folder();

// Whether this run keeps the game at its end.
bool run_keeps_game(const Options& options, bool headless);

// Where this run keeps the game: game.state in the user's state folder,
// made when missing and checked for writability; empty, with the reason
// said, when the run keeps no game or cannot.
std::string kept_game_file(const Options& options, bool headless);

// Renames a kept game that cannot be loaded to game-unloadable-<time>-<pid>.state
// beside it, replacing nothing: the new path, or why it could not be moved.
vexlor::Result<std::string> set_kept_game_aside(const std::string& path);

}  // namespace quillfen_host
