// What a player expects of a desktop game beyond the game itself: the
// window comes back where it was (fullscreen too, which the graphics runtime
// switches on F11 and Alt+Enter), M mutes, and a minimised window costs
// nothing. M is read from the host block the runtime writes, so scripted
// input reaches it too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "module_host.hpp"
#include "options.hpp"
#include "settings.hpp"

namespace quillfen_host {

struct Desktop {
  bool window = false;        // the run shows a window (settings are only kept for those)
  std::string settings_file;  // empty: nothing is remembered
  Settings settings;
  bool muted = false;
  bool sound_device = true;  // false when a window's game sound reaches no device
  bool mute_key_down = false;
};

// Reads the settings of a run in a window; warns about lines it skips.
Desktop open_desktop(bool window);
// The size to open the window at: the remembered one, unless the command
// line fixes a size.
std::optional<WindowSize> remembered_window_size(const Desktop& desktop, const Options& options);
// Puts the window where it was, maximised or fullscreen as it was, and the
// sound muted as it was; notes when the game's sound reaches no device.
// Call once the game's main has run.
void restore_desktop(Desktop& desktop, const ModuleHost& host, const Options& options);
// Mutes or unmutes on an edge of M in the host block just taken.
void handle_desktop_keys(Desktop& desktop, const ModuleHost& host);

// Silences everything while paused (as while rewinding); the player's mute
// stands either way.
void set_sound_paused(const Desktop& desktop, const ModuleHost& host, bool paused);
// True while the window is minimised, after waiting up to a tenth of a
// second for the window system.
bool wait_while_minimized(const ModuleHost& host);
// Remembers the window and the sound for the next run in a window.
void remember_desktop(Desktop& desktop, const ModuleHost& host);
// "muted", "no sound device" or empty, for the status line.
std::string sound_note(const Desktop& desktop);

}  // namespace quillfen_host
