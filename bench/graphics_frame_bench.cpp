// Headless frames of the graphics runtime: a play frame of the INSANE maze
// (made by the game's own code, with the mouse and cheese sprites loaded)
// submitted to libvexlor_graphics.so drawing offscreen, at 405 x 900 and at
// twice that density. The baseline, in the same run, draws the same
// rectangles, clips and sprites with plain SDL renderer calls on the same
// kind of software renderer, from a list decoded before timing: what is left
// over is the runtime's own work (validating the frame, walking the draw
// list, mapping to pixels, counting sprites drawn together). Goal: within
// 1.3 times the baseline.
#include <SDL.h>
#include <SDL_image.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "vexlor_render_trace.h"
#include "vexlor_graphics_abi.h"
#include "vexlor_graphics_host.h"
#include "insane_play_frame.hpp"

namespace {

// The logical canvas; the density argument multiplies both sides, so density 2 draws 810 by 1800
// pixels.
constexpr int logical_width = 405;
constexpr int logical_height = 900;
// Each sprite PNG is this many pixels square.
constexpr int sprite_side = 64;

// Looks a symbol up in the opened runtime and casts it to the function pointer type the caller
// names; a missing symbol throws with its name.
template <class Function>
Function resolve(void* library, const char* name) {
  void* address = dlsym(library, name);
  if (address == nullptr) throw std::runtime_error(std::string("missing ") + name);
  return reinterpret_cast<Function>(address);
}

// Members initialise in declaration order, so the library is opened before any resolve call uses
// its handle; moving library below the others would resolve against an unopened handle.
struct Runtime {
  void* library = dlopen(QUILLFEN_GRAPHICS_RUNTIME_PATH, RTLD_NOW | RTLD_LOCAL);
  vexlor_init_window_fn init_window = resolve<vexlor_init_window_fn>(library, "vexlor_init_window");
  vexlor_headless_set_size_fn set_size = resolve<vexlor_headless_set_size_fn>(library, "vexlor_headless_set_size");
  vexlor_gfx_load_sprite_fn load_sprite = resolve<vexlor_gfx_load_sprite_fn>(library, "vexlor_gfx_load_sprite");
  vexlor_gfx_submit_u8_fn submit = resolve<vexlor_gfx_submit_u8_fn>(library, "vexlor_gfx_submit_u8");
  // Read only after timing, to learn whether the runtime refused the frame and how many draws and
  // sprites it counted.
  vexlor_test_get_render_submission_state_fn submission_state =
      resolve<vexlor_test_get_render_submission_state_fn>(library, "vexlor_test_get_render_submission_state");
};

// The five sprites of a play frame: four mouse frames and the cheese, each
// an asymmetric picture so that rotation does real work.
std::filesystem::path sprite_folder() {
  // The process id in the name keeps two runs at once from sharing a folder; main removes it after
  // all benchmarks.
  return std::filesystem::temp_directory_path() / ("vexlor_graphics_bench_" + std::to_string(getpid()));
}

std::vector<std::string> write_sprite_files() {
  const std::filesystem::path folder = sprite_folder();
  std::filesystem::create_directories(folder);
  std::vector<std::string> paths;
  for (uint32_t n = 0; n < 5; ++n) {
    // A 32-bit ARGB surface, so each row can be written as uint32_t pixels; rows are stepped by
    // pitch, which may exceed 64 times 4 bytes.
    SDL_Surface* image = SDL_CreateRGBSurfaceWithFormat(0, sprite_side, sprite_side, 32, SDL_PIXELFORMAT_ARGB8888);
    for (int y = 0; y < sprite_side; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(image->pixels) + y * image->pitch);
      for (int x = 0; x < sprite_side; ++x) {
        // The body is a disc of radius 20 centred at (32, 36), and the nose a strip at x 29 to 35,
        // y 7 to 19 above it. Both are opaque in a colour that differs per n (n = 4 gives
        // 0xA0C0E0), and every other pixel is fully transparent.
        const bool body = (x - 32) * (x - 32) + (y - 36) * (y - 36) < 400;
        const bool nose = x > 28 && x < 36 && y > 6 && y < 20;
        row[x] = body || nose ? 0xFF000000u | (0x604020u + 0x102030u * n) : 0u;
      }
    }
    paths.push_back((folder / ("sprite_" + std::to_string(n) + ".png")).string());
    IMG_SavePNG(image, paths.back().c_str());
    SDL_FreeSurface(image);
  }
  return paths;
}

// Points one of the game's sprite records at a runtime handle and gives it a square drawn size.
void use_sprite(int32_t& sprite_ref, int32_t& width, int32_t& height, int32_t handle, int32_t side) {
  sprite_ref = handle;
  width = side;
  height = side;
}

// The runtime drawing offscreen, with the five sprites loaded.
struct Stage {
  Runtime runtime;
  std::vector<std::string> sprite_files = write_sprite_files();
  std::vector<int32_t> handles;  // the runtime's, one per file
};

Stage& stage() {
  // Built once, on the heap and never destroyed. VEXLOR_HEADLESS is set before the Stage is
  // constructed, so it is in place before the library is opened and the window is made.
  static Stage& s = []() -> Stage& {
    setenv("VEXLOR_HEADLESS", "1", 1);
    Stage& made = *new Stage;
    // Anything but 1 from init_window throws; the sprites are then loaded at their file size, in
    // file order.
    if (made.runtime.init_window(logical_width, logical_height, "graphics bench") != 1)
      throw std::runtime_error("no offscreen surface");
    for (const std::string& file : made.sprite_files)
      made.handles.push_back(made.runtime.load_sprite(file.c_str(), sprite_side, sprite_side));
    return made;
  }();
  return s;
}

// A command frame, copied out of the game's buffers.
struct Frame {
  std::vector<int32_t> i32;
  std::vector<float> f32;
  std::vector<uint8_t> u8;
};

// Tick 100 of a walk through the INSANE maze, in the close view or the
// overview, with the game's sprite records naming the loaded sprites.
Frame make_frame(bool overview) {
  // Handles follow sprite_files order: 0 to 3 are the mouse frames, 4 the cheese.
  const std::vector<int32_t>& handles = stage().handles;
  insane_play::prepare(overview);
  namespace render = app::render;
  use_sprite(render::mouse_idle_frame_0::sprite_ref, render::mouse_idle_frame_0::width,
             render::mouse_idle_frame_0::height, handles[0], 27);
  use_sprite(render::mouse_idle_frame_1::sprite_ref, render::mouse_idle_frame_1::width,
             render::mouse_idle_frame_1::height, handles[1], 27);
  use_sprite(render::mouse_scurry_frame_0::sprite_ref, render::mouse_scurry_frame_0::width,
             render::mouse_scurry_frame_0::height, handles[2], 27);
  use_sprite(render::mouse_scurry_frame_1::sprite_ref, render::mouse_scurry_frame_1::width,
             render::mouse_scurry_frame_1::height, handles[3], 27);
  use_sprite(render::cheese_goal::sprite_ref, render::cheese_goal::width, render::cheese_goal::height, handles[4], 24);
  render::mouse_idle_frame_0_ready = render::mouse_idle_frame_1_ready = 1;
  render::mouse_scurry_frame_0_ready = render::mouse_scurry_frame_1_ready = 1;
  render::player_sprite_ready = render::cheese_goal_ready = 1;
  // Ticks 1 to 100 are played and only the buffers left by tick 100 are kept.
  for (int32_t tick = 1; tick <= 100; ++tick) insane_play::play_frame(tick);
  // Copied out of the game's global command buffers, so later play cannot change the stored frame.
  return Frame{std::vector<int32_t>(gfx_cmd_i32, gfx_cmd_i32 + GXF_I32_COUNT),
               std::vector<float>(gfx_cmd_f32, gfx_cmd_f32 + GXF_F32_COUNT),
               std::vector<uint8_t>(gfx_cmd_u8, gfx_cmd_u8 + GXF_U8_COUNT)};
}

// Both statics are built on the first call, whichever view is asked for, and building them calls
// stage(), so the runtime is loaded first.
const Frame& frame(bool overview) {
  static const Frame close_view = make_frame(false);
  static const Frame whole_maze = make_frame(true);
  return overview ? whole_maze : close_view;
}

// range(0) is the density and range(1) picks the overview. Only the submit call is inside the
// timed loop.
void BM_GraphicsRuntimeFrame(benchmark::State& state) {
  Runtime& runtime = stage().runtime;
  const Frame& f = frame(state.range(1) == 1);
  const float density = static_cast<float>(state.range(0));
  if (runtime.set_size(logical_width, logical_height, density) != 1) return state.SkipWithError("set_size");
  for (auto _ : state) runtime.submit(f.i32.data(), f.f32.data(), f.u8.data());
  // Slot 1 nonzero marks a refused frame; slots 2 and 3 are reported as the draws and sprites
  // counters.
  std::array<uint32_t, 5> submitted{};
  runtime.submission_state(submitted.data(), 5);
  if (submitted[1] != 0) state.SkipWithError("the runtime refused the frame");
  state.SetItemsProcessed(state.iterations());
  state.counters["draws"] = submitted[2];
  state.counters["sprites"] = submitted[3];
}
// Four runs: density 1 and 2, each in the close view and the overview.
BENCHMARK(BM_GraphicsRuntimeFrame)
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->ArgNames({"density", "overview"})
    ->Unit(benchmark::kMicrosecond);

// ---- the baseline: the same drawing as plain SDL calls ----------------------

struct PlainOp {
  // fill uses colour and rect; clip uses rect alone; copy uses the colour's alpha, texture,
  // destination, centre and angle.
  enum Kind { fill, copy, clip } kind;
  SDL_Color colour;
  SDL_Rect rect;  // fill: the pixels; clip: the clip (w 0: none)
  SDL_Texture* texture;
  SDL_FRect destination;
  SDL_FPoint centre;
  double angle;
};

// Rounds halves upward: 2.5 gives 3 and -2.5 gives -2.
int rounded(double value) { return static_cast<int>(std::floor(value + 0.5)); }

// Both edges are rounded and the size is their difference, so touching rectangles meet without
// gaps: x 10.3, width 10.4 at scale 2 gives x 21 and width 41 - 21 = 20.
SDL_Rect pixels_of(const float* r, float scale) {
  const int x0 = rounded(r[0] * static_cast<double>(scale));
  const int y0 = rounded(r[1] * static_cast<double>(scale));
  return SDL_Rect{x0, y0, rounded((static_cast<double>(r[0]) + r[2]) * scale) - x0,
                  rounded((static_cast<double>(r[1]) + r[3]) * scale) - y0};
}

// Clamps to 0..1 and scales with rounding: 0.5 gives 128, 1.2 gives 255, -0.1 gives 0.
Uint8 byte_of(float value) { return static_cast<Uint8>(std::fmin(std::fmax(value, 0.0f), 1.0f) * 255.0f + 0.5f); }

// The frame's draw list as plain operations, decoded before timing. A play
// frame holds upper rectangles, clips and batches of one sprite.
std::vector<PlainOp> plain_ops(const Frame& s, const std::vector<SDL_Texture*>& textures, float scale) {
  std::vector<PlainOp> ops;
  std::vector<SDL_Rect> clips{SDL_Rect{0, 0, 0, 0}};
  for (int32_t d = 0; d < s.i32[GXF_WORD_DRAWS]; ++d) {
    const int32_t entry = s.i32[GXF_I32_DRAWS + d];
    const int32_t index = entry & GXF_DRAW_INDEX_MASK;
    switch (entry >> GXF_DRAW_KIND_SHIFT) {
      case GXF_DRAW_UPPER_RECT: {
        // Upper rectangles are laid out downward from GXF_F32_UPPER_RECT_0, one record per index.
        // Floats 0 to 3 are the rectangle and 4 to 7 its colour.
        const float* r = &s.f32[GXF_F32_UPPER_RECT_0 - GXF_RECT_FLOATS * index];
        ops.push_back({PlainOp::fill,
                       {byte_of(r[4]), byte_of(r[5]), byte_of(r[6]), byte_of(r[7])},
                       pixels_of(r, scale),
                       nullptr,
                       {},
                       {},
                       0});
        break;
      }
      case GXF_DRAW_CLIP_PUSH: {
        SDL_Rect clip = pixels_of(&s.f32[GXF_F32_CLIPS + GXF_CLIP_FLOATS * index], scale);
        // An enclosing clip exists only above the bottom entry, and the new clip is narrowed to
        // it. The zero-sized bottom entry is never intersected, because that would empty every
        // clip.
        if (clips.size() > 1) SDL_IntersectRect(&clips.back(), &clip, &clip);
        clips.push_back(clip);
        ops.push_back({PlainOp::clip, {}, clip, nullptr, {}, {}, 0});
        break;
      }
      case GXF_DRAW_CLIP_POP:
        // The enclosing clip is reapplied. Back at the bottom entry its width is 0, which the
        // drawing loop turns into no clip.
        clips.pop_back();
        ops.push_back({PlainOp::clip, {}, clips.back(), nullptr, {}, {}, 0});
        break;
      case GXF_DRAW_BATCH: {
        // Only the batch's first sprite k is drawn. Its image handle is matched against the stage
        // handles, whose order matches the textures built from the same files; with no match,
        // texture stays null.
        const int32_t k = s.i32[GXF_I32_BATCHES + GXF_BATCH_WORDS * index];
        const int32_t image = s.i32[GXF_I32_SPRITES + GXF_SPRITE_WORDS * k];
        const float* f = &s.f32[GXF_F32_SPRITES + GXF_SPRITE_FLOATS * k];
        SDL_Texture* texture = nullptr;
        for (size_t n = 0; n < stage().handles.size(); ++n)
          if (stage().handles[n] == image) texture = textures[n];
        // Sprite floats 0 to 3 give the destination and 8 and 9 the rotation centre, all scaled by
        // density; float 12 is the angle, used unscaled. Alpha is the low byte of a sprite word.
        ops.push_back({PlainOp::copy,
                       {255, 255, 255, static_cast<Uint8>(s.i32[GXF_I32_SPRITES + 3 * k + 1] & 0xFF)},
                       {},
                       texture,
                       SDL_FRect{f[0] * scale, f[1] * scale, f[2] * scale, f[3] * scale},
                       SDL_FPoint{f[8] * scale, f[9] * scale},
                       f[12]});
        break;
      }
      default:
        // A draw kind outside these four throws instead of being left out of the baseline.
        throw std::runtime_error("a draw entry the baseline does not know");
    }
  }
  return ops;
}

void BM_PlainSdlFrame(benchmark::State& state) {
  const Frame& s = frame(state.range(1) == 1);
  const float scale = static_cast<float>(state.range(0));
  // The canvas is the logical size times the density, in the same pixel format as the sprite
  // files; the software renderer draws into it.
  SDL_Surface* canvas =
      SDL_CreateRGBSurfaceWithFormat(0, logical_width * static_cast<int>(scale),
                                     logical_height * static_cast<int>(scale), 32, SDL_PIXELFORMAT_ARGB8888);
  SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(canvas);
  std::vector<SDL_Texture*> textures;
  for (const std::string& file : stage().sprite_files) {
    SDL_Surface* image = IMG_Load(file.c_str());
    textures.push_back(SDL_CreateTextureFromSurface(renderer, image));
    SDL_SetTextureBlendMode(textures.back(), SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(textures.back(), SDL_ScaleModeLinear);
    SDL_FreeSurface(image);
  }
  // The draw list is decoded before the loop, so only the SDL drawing is timed.
  const std::vector<PlainOp> ops = plain_ops(s, textures, scale);
  const float* clear = &s.f32[GXF_F32_CLEAR_COLOR];
  for (auto _ : state) {
    // Each iteration starts with no clip, matching the decoded list, which begins unclipped.
    SDL_RenderSetClipRect(renderer, nullptr);
    SDL_SetRenderDrawColor(renderer, byte_of(clear[0]), byte_of(clear[1]), byte_of(clear[2]), byte_of(clear[3]));
    SDL_RenderClear(renderer);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    for (const PlainOp& op : ops) {
      switch (op.kind) {
        case PlainOp::fill:
          SDL_SetRenderDrawColor(renderer, op.colour.r, op.colour.g, op.colour.b, op.colour.a);
          SDL_RenderFillRect(renderer, &op.rect);
          break;
        case PlainOp::clip:
          SDL_RenderSetClipRect(renderer, op.rect.w > 0 ? &op.rect : nullptr);
          break;
        case PlainOp::copy:
          SDL_SetTextureColorMod(op.texture, 255, 255, 255);
          SDL_SetTextureAlphaMod(op.texture, op.colour.a);
          SDL_RenderCopyExF(renderer, op.texture, nullptr, &op.destination, op.angle, &op.centre, SDL_FLIP_NONE);
          break;
      }
    }
    // Flushing makes SDL carry out the queued drawing inside the timed iteration.
    SDL_RenderFlush(renderer);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["ops"] = static_cast<double>(ops.size());
  SDL_DestroyRenderer(renderer);
  SDL_FreeSurface(canvas);
}
BENCHMARK(BM_PlainSdlFrame)
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->ArgNames({"density", "overview"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

// The custom main lets the sprite folder be removed after every benchmark has used its files.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(sprite_folder());
  return 0;
}
