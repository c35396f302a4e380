/*
 * Carries a run's desktop state from start to end. open_desktop reads the settings file for a run
 * in a window, and remembered_window_size picks the size to open at. Once the game's main has run,
 * restore_desktop puts back the place, maximise, fullscreen and mute. Each frame,
 * handle_desktop_keys toggles mute on M, and at the end remember_desktop writes the state back.
 * All of them share the Desktop record: muted changes only when the runtime accepts a volume
 * change, and sound_device feeds sound_note for the status line.
 */
#include "desktop.hpp"

#include "frame_stages.hpp"
#include "log.hpp"
#include "vexlor_host_frame.h"

namespace quillfen_host {

namespace {

constexpr int32_t minimized_wait_ms = 100;
// How long the muted or sound-on notice stays on the window overlay: 1500 ms.
constexpr int32_t mute_notice_ms = 1500;

// The new state is recorded only when the runtime call returns nonzero; on zero, muted keeps its
// old value.
void set_muted(Desktop& desktop, const ModuleHost& host, bool muted) {
  if (host.runtime.audio_set_master_volume(muted ? 0.0f : 1.0f) == 0) return;
  desktop.muted = muted;
}

std::optional<VexlorNativeWindowPlacement> current_window_placement(const ModuleHost& host) {
  VexlorNativeWindowPlacement placement{};
  // A non-null return from the runtime means no placement was read, and callers then skip what
  // needs one.
  if (host.entries.api->graphics_window_placement(host.graphics, &placement) != nullptr) return std::nullopt;
  return placement;
}

// The runtime keeps a restored window on the usable part of the screen,
// wherever the remembered place was.
void restore_window(const Desktop& desktop, const ModuleHost& host) {
  const VexlorHostApi& api = *host.entries.api;
  // The remembered rect goes in first, so maximise and fullscreen act on a window already at its
  // old place.
  if (desktop.settings.window) {
    const WindowRect& rect = *desktop.settings.window;
    api.graphics_apply_window_placement(host.graphics, VexlorNativeRect{rect.x, rect.y, rect.width, rect.height}, 0);
  }
  // The placement is read back after the rect is applied, and its window_bounds are passed with 1
  // when the window was maximised; if no placement can be read, the maximise is skipped.
  const auto placement = current_window_placement(host);
  if (desktop.settings.maximized && placement)
    api.graphics_apply_window_placement(host.graphics, placement->window_bounds, 1);
  if (desktop.settings.fullscreen) host.runtime.window_set_fullscreen(1);
}

}  // namespace

Desktop open_desktop(bool window) {
  Desktop desktop;
  desktop.window = window;
  if (!window) return desktop;
  desktop.settings_file = settings_path();
  if (desktop.settings_file.empty()) return desktop;
  auto loaded = load_settings(desktop.settings_file);
  if (!loaded) {
    say(loaded.error() + "; starting with the default window");
    return desktop;
  }
  for (const std::string& warning : loaded->warnings) say(warning);
  desktop.settings = loaded->settings;
  return desktop;
}

// The command-line size wins. With no option and a remembered 1024 by 768 rect, the window opens
// at 1024 by 768; with neither, the result is nullopt.
std::optional<WindowSize> remembered_window_size(const Desktop& desktop, const Options& options) {
  if (options.window || !desktop.settings.window) return options.window;
  return WindowSize{desktop.settings.window->width, desktop.settings.window->height};
}

void restore_desktop(Desktop& desktop, const ModuleHost& host, const Options& options) {
  // A size fixed on the command line leaves the window where the runtime put it, with no
  // remembered place, maximise or fullscreen.
  if (desktop.window && !options.window) restore_window(desktop, host);
  if (desktop.settings.muted) set_muted(desktop, host, true);
  // Headless runs make no sound of their own; only a player's window needs a device.
  desktop.sound_device = !desktop.window || host.runtime.audio_output_is_device() != 0;
  if (desktop.window && !desktop.sound_device)
    say("no sound device: the game plays without sound (see Troubleshooting in the README)");
}

void handle_desktop_keys(Desktop& desktop, const ModuleHost& host) {
  // Only the moment M goes down toggles the sound; mute_key_down keeps the key's last state, so
  // holding M toggles once.
  if (!went_down(key_held(host, VEXLOR_KEY_M), desktop.mute_key_down)) return;
  set_muted(desktop, host, !desktop.muted);
  say(desktop.muted ? "sound muted (M unmutes)" : "sound on");
  host.runtime.window_overlay_say(desktop.muted ? "muted" : "sound on", mute_notice_ms);
}

// desktop.muted is left alone, so unpausing brings back full volume only when the player has not
// muted.
void set_sound_paused(const Desktop& desktop, const ModuleHost& host, bool paused) {
  host.runtime.audio_set_master_volume(paused || desktop.muted ? 0.0f : 1.0f);
}

bool wait_while_minimized(const ModuleHost& host) {
  return host.runtime.window_wait_while_minimized(minimized_wait_ms) != 0;
}

// If no placement can be read, the maximised, fullscreen and rect values loaded at start are
// written back unchanged.
void remember_desktop(Desktop& desktop, const ModuleHost& host) {
  if (!desktop.window || desktop.settings_file.empty()) return;
  Settings& settings = desktop.settings;
  if (const auto placement = current_window_placement(host)) {
    settings.maximized = placement->maximized != 0;
    settings.fullscreen = placement->fullscreen != 0;
    // A maximised or fullscreen window keeps the place it will go back to.
    if (!settings.maximized && !settings.fullscreen)
      settings.window = WindowRect{placement->window_bounds.x, placement->window_bounds.y,
                                   placement->window_bounds.width, placement->window_bounds.height};
  }
  settings.muted = desktop.muted;
  if (auto saved = save_settings(desktop.settings_file, settings); !saved) say(saved.error());
}

// Mute is named before a missing device, so a muted run without a device shows only "muted".
std::string sound_note(const Desktop& desktop) {
  if (desktop.muted) return "muted";
  return desktop.sound_device ? "" : "no sound device";
}

}  // namespace quillfen_host
