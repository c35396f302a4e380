// The host's side of the frame protocol: starting the game in the order the
// module expects (load, graphics runtime, bind, main) and the stages of one
// frame (host block, tick, render, copy-out, submission, window requests),
// and the whole run that the command line asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "module_host.hpp"
#include "options.hpp"
#include "result.hpp"

namespace quillfen_host {

inline constexpr int32_t game_window_width = 405;  // what the game asks for in main
inline constexpr int32_t game_window_height = 900;
inline constexpr const char* window_title = "Quillfen Maze 3";

// The host's copy of a finished command frame.
struct FrameBuffers {
  std::vector<int32_t> i32;
  std::vector<float> f32;
  std::vector<uint8_t> u8;
};

FrameBuffers make_frame_buffers();

// Loads the module at host.module_path and has it load the graphics runtime.
vexlor::Status load_game(ModuleHost& host);

// Opens the window, or the offscreen surface, at the given size, with the
// density and safe area asked for.
vexlor::Status open_surface(const ModuleHost& host, WindowSize size, std::optional<float> scale,
                            std::optional<SafeRect> safe_area);

// vexlor_aot_bind_runtime_globals, then main.
void run_module_main(const ModuleHost& host);

// The stages of one frame.
void take_host_frame(const ModuleHost& host);
// tick; true when the game says the host asked to quit.
bool run_module_tick(const ModuleHost& host);
void run_module_render(const ModuleHost& host);
// Copies the game's frame out; false when the frame is not complete.
vexlor::Result<bool> take_command_frame(const ModuleHost& host, FrameBuffers& buffers);
vexlor::Status present_command_frame(const ModuleHost& host, const FrameBuffers& buffers);
// Applies a window-size request when the game has made a new one; with a
// size fixed by the user, that size stands.
void apply_window_request(const ModuleHost& host, int32_t& applied_seq, std::optional<WindowSize> fixed_size);

uint32_t frame_trace(const ModuleHost& host, const FrameBuffers& buffers);

// The whole run; returns the process's exit status.
int run_quillfen(const Options& options);

}  // namespace quillfen_host
