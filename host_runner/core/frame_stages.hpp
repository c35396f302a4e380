// The host's side of the frame protocol: starting the game in the order the
// module expects (load, graphics runtime, bind, main) and the stages of one
// frame (host block, tick, render, copy-out, submission, window requests).
// The stages that run the module's code (main, tick, render, the copy-out
// and the submission) run as guarded calls: each answers false when the
// module's code crashed in it (crash_guard.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "frame_buffers.hpp"
#include "module_host.hpp"
#include "result.hpp"
#include "window_size.hpp"

namespace quillfen_host {

// Loads the module at host.module_path and has it load the graphics runtime.
vexlor::Status load_game(ModuleHost& host);

// Opens the window, or the offscreen surface, at the given size, with the
// density and safe area asked for.
vexlor::Status open_surface(const ModuleHost& host, WindowSize size, const std::string& title,
                            std::optional<float> scale, std::optional<SafeRect> safe_area);

// vexlor_aot_bind_runtime_globals, then main; false when the module crashed.
bool run_module_main(const ModuleHost& host);

// The stages of one frame. Nothing (or false) when the module's code crashed.
void take_host_frame(const ModuleHost& host);
// tick: whether the game says the host asked to quit.
std::optional<bool> run_module_tick(const ModuleHost& host);
bool run_module_render(const ModuleHost& host);
// Copies the game's frame out: whether it was complete, or the copy's failure.
std::optional<vexlor::Result<bool>> take_command_frame(const ModuleHost& host, FrameBuffers& buffers);
std::optional<vexlor::Status> present_command_frame(const ModuleHost& host, const FrameBuffers& buffers);
// Applies a window-size request when the game has made a new one; with a
// size fixed by the user, that size stands.
void apply_window_request(const ModuleHost& host, int32_t& applied_seq, std::optional<WindowSize> fixed_size);

uint32_t frame_trace(const ModuleHost& host, const FrameBuffers& buffers);

// Whether the host block just taken reports the key held.
bool key_held(const ModuleHost& host, int scancode);
// True on the frame a key goes down; the latch remembers the key.
bool went_down(bool now, bool& latch);

}  // namespace quillfen_host
