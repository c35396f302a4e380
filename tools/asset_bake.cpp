// Rasterises the game's vector art with SDL2_image and writes PNG, and renders
// preview pictures of the built assets to judge them as the player sees them.
//
// usage:
//   asset_bake bake <in.svg> <width> <height> <out.png>
//   asset_bake preview <bin/assets dir> <out dir>
//
// preview writes, for every SVG and PNG under the assets directory,
// <name>@1x.png and <name>@2x.png, and three compositions:
//   maze-floor@1x.png, maze-floor@2x.png  mouse frames (in all four facings) and
//                                          the cheese at their draw sizes on a
//                                          patch of maze floor with walls
//   maze-floor-zoom.png                   the 1x patch enlarged 4 times, pixel
//                                          for pixel
//   picker.png                             the difficulty options as the picker
//                                          screen lays them out

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct SurfaceDeleter {
  void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};
struct RendererDeleter {
  void operator()(SDL_Renderer* renderer) const { SDL_DestroyRenderer(renderer); }
};
struct TextureDeleter {
  void operator()(SDL_Texture* texture) const { SDL_DestroyTexture(texture); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceDeleter>;
using Renderer = std::unique_ptr<SDL_Renderer, RendererDeleter>;
using Texture = std::unique_ptr<SDL_Texture, TextureDeleter>;

struct Color {
  float r, g, b, a;
};

// The board colours the game draws around its sprites.
constexpr Color board_brown{0.36f, 0.22f, 0.12f, 1};
constexpr Color board_brown_light{0.42f, 0.27f, 0.15f, 1};
constexpr Color maze_floor{0.66f, 0.82f, 0.53f, 1};
constexpr Color wall_outer{0.19f, 0.37f, 0.23f, 1};
constexpr Color wall_inner{0.51f, 0.69f, 0.36f, 1};
constexpr Color option_selected{1, 0.83f, 0.42f, 1};
constexpr Color option_unselected{1, 0.95f, 0.8f, 1};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "asset_bake: %s\n", message.c_str());
  std::exit(1);
}

// Loads an image file; an SVG is rasterised at width x height, or at its own
// size when both are 0.
Surface load_image(const fs::path& path, int width, int height) {
  SDL_RWops* file = SDL_RWFromFile(path.c_str(), "rb");
  if (file == nullptr) fail("cannot open " + path.string() + ": " + SDL_GetError());
  SDL_Surface* loaded = nullptr;
  if (path.extension() == ".svg" && width > 0 && height > 0) {
    loaded = IMG_LoadSizedSVG_RW(file, width, height);
  } else {
    loaded = IMG_Load_RW(file, 0);
  }
  SDL_RWclose(file);
  if (loaded == nullptr) fail("cannot decode " + path.string() + ": " + IMG_GetError());
  Surface rgba(SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0));
  SDL_FreeSurface(loaded);
  if (!rgba) fail("cannot convert " + path.string() + ": " + SDL_GetError());
  return rgba;
}

void save_png(SDL_Surface* surface, const fs::path& path) {
  if (IMG_SavePNG(surface, path.c_str()) != 0) fail("cannot write " + path.string() + ": " + IMG_GetError());
}

Surface blank_surface(int width, int height) {
  Surface surface(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32));
  if (!surface) fail(std::string("cannot create a surface: ") + SDL_GetError());
  return surface;
}

int parse_size(const char* text) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > 8192) fail(std::string("bad size: ") + text);
  return static_cast<int>(value);
}

void bake(const fs::path& svg, int width, int height, const fs::path& png) {
  Surface image = load_image(svg, width, height);
  if (image->w != width || image->h != height) {
    fail(svg.string() + " rasterised at " + std::to_string(image->w) + "x" + std::to_string(image->h) + ", not " +
         std::to_string(width) + "x" + std::to_string(height) + " (its viewBox must have that shape)");
  }
  save_png(image.get(), png);
}

// A picture drawn with SDL's software renderer: rectangles, and sprites scaled
// with linear filtering and rotated about their centre.
struct Canvas {
  Surface surface;
  Renderer renderer;
};

Canvas make_canvas(int width, int height, Color clear) {
  Canvas canvas{blank_surface(width, height), nullptr};
  canvas.renderer.reset(SDL_CreateSoftwareRenderer(canvas.surface.get()));
  if (!canvas.renderer) fail(std::string("cannot create a renderer: ") + SDL_GetError());
  SDL_SetRenderDrawBlendMode(canvas.renderer.get(), SDL_BLENDMODE_BLEND);
  SDL_SetRenderDrawColor(canvas.renderer.get(), static_cast<Uint8>(clear.r * 255), static_cast<Uint8>(clear.g * 255),
                         static_cast<Uint8>(clear.b * 255), 255);
  SDL_RenderClear(canvas.renderer.get());
  return canvas;
}

void fill(Canvas& canvas, float x, float y, float w, float h, Color color) {
  SDL_SetRenderDrawColor(canvas.renderer.get(), static_cast<Uint8>(color.r * 255), static_cast<Uint8>(color.g * 255),
                         static_cast<Uint8>(color.b * 255), static_cast<Uint8>(color.a * 255));
  SDL_FRect rect{x, y, w, h};
  SDL_RenderFillRectF(canvas.renderer.get(), &rect);
}

void draw_sprite(Canvas& canvas, SDL_Surface* image, float x, float y, float w, float h, double degrees) {
  Texture texture(SDL_CreateTextureFromSurface(canvas.renderer.get(), image));
  if (!texture) fail(std::string("cannot create a texture: ") + SDL_GetError());
  SDL_SetTextureBlendMode(texture.get(), SDL_BLENDMODE_BLEND);
  SDL_SetTextureScaleMode(texture.get(), SDL_ScaleModeLinear);
  SDL_FRect target{x, y, w, h};
  SDL_RenderCopyExF(canvas.renderer.get(), texture.get(), nullptr, &target, degrees, nullptr, SDL_FLIP_NONE);
}

Surface finish(Canvas& canvas) {
  SDL_RenderPresent(canvas.renderer.get());
  canvas.renderer.reset();
  return std::move(canvas.surface);
}

// Each asset on a backdrop of board-brown squares, so that both its colours on
// the board and its transparent parts show.
void preview_asset(const fs::path& path, int scale, const fs::path& out_dir) {
  Surface natural = load_image(path, 0, 0);
  Surface image = load_image(path, natural->w * scale, natural->h * scale);
  const int margin = 8 * scale;
  Canvas canvas = make_canvas(image->w + 2 * margin, image->h + 2 * margin, board_brown);
  const int square = 16 * scale;
  for (int y = 0; y < image->h + 2 * margin; y += square) {
    for (int x = (y / square) % 2 * square; x < image->w + 2 * margin; x += 2 * square)
      fill(canvas, static_cast<float>(x), static_cast<float>(y), static_cast<float>(square), static_cast<float>(square),
           board_brown_light);
  }
  draw_sprite(canvas, image.get(), static_cast<float>(margin), static_cast<float>(margin), static_cast<float>(image->w),
              static_cast<float>(image->h), 0);
  Surface picture = finish(canvas);
  save_png(picture.get(), out_dir / (path.stem().string() + "@" + std::to_string(scale) + "x.png"));
}

struct Wall {
  int x0, y0, x1, y1;  // grid points; one of the pairs is equal
};

// A maze wall as the maze view draws it unsnapped: 4s thick in the outer
// colour with a 2s line in the inner colour.
void draw_wall(Canvas& canvas, const Wall& wall, float origin_x, float origin_y, float cell, float s) {
  const float x0 = origin_x + static_cast<float>(wall.x0) * cell;
  const float y0 = origin_y + static_cast<float>(wall.y0) * cell;
  const float length = static_cast<float>(wall.x1 - wall.x0 + wall.y1 - wall.y0) * cell;
  if (wall.x0 == wall.x1) {
    fill(canvas, x0 - 2 * s, y0, 4 * s, length, wall_outer);
    fill(canvas, x0 - s, y0, 2 * s, length, wall_inner);
  } else {
    fill(canvas, x0, y0 - 2 * s, length, 4 * s, wall_outer);
    fill(canvas, x0, y0 - s, length, 2 * s, wall_inner);
  }
}

struct Placement {
  const char* file;
  int column, row;
  int facing;  // 1 north, 2 east, 3 south, 4 west
  bool bob;    // the mouse rises 2s on animation frame 1
};

// A 6 x 3 patch of maze at the close view's cell size (a 12-cell-wide view of
// the 540-unit canvas), with the mouse frames facing north in the top row,
// one frame in every facing below, and the cheese in the corner cell.
Surface maze_floor_patch(const fs::path& canonical, float s) {
  const float cell = 42 * s;
  const float origin = 16 * s;
  const int columns = 6, rows = 3;
  Canvas canvas = make_canvas(static_cast<int>(origin * 2 + cell * columns), static_cast<int>(origin * 2 + cell * rows),
                              board_brown);
  fill(canvas, origin, origin, cell * columns, cell * rows, maze_floor);

  // In the maze view's order: the cheese, the walls, then the mouse.
  Surface cheese = load_image(canonical / "cheese-goal.svg", 64, 64);
  const float goal_x = origin + (columns - 0.5f) * cell, goal_y = origin + (rows - 0.5f) * cell;
  draw_sprite(canvas, cheese.get(), goal_x - 16 * s, goal_y - 16 * s, 32 * s, 32 * s, 0);

  const Wall walls[] = {
      {0, 0, 6, 0}, {0, 3, 6, 3}, {0, 0, 0, 3}, {6, 0, 6, 3}, {4, 0, 4, 2}, {0, 1, 2, 1},
      {2, 1, 2, 2}, {3, 2, 5, 2}, {5, 1, 6, 1}, {1, 2, 1, 3}, {3, 1, 4, 1},
  };
  for (const Wall& wall : walls) draw_wall(canvas, wall, origin, origin, cell, s);
  const Placement sprites[] = {
      {"mouse-idle-frame-0.svg", 0, 0, 1, false},   {"mouse-idle-frame-1.svg", 1, 0, 1, true},
      {"mouse-scurry-frame-0.svg", 2, 0, 1, false}, {"mouse-scurry-frame-1.svg", 3, 0, 1, true},
      {"mouse-scurry-frame-0.svg", 0, 1, 2, false}, {"mouse-scurry-frame-1.svg", 1, 1, 3, true},
      {"mouse-idle-frame-0.svg", 2, 1, 4, false},   {"mouse-idle-frame-1.svg", 3, 2, 3, true},
  };
  for (const Placement& p : sprites) {
    Surface image = load_image(canonical / p.file, 64, 64);
    const float cx = origin + (static_cast<float>(p.column) + 0.5f) * cell;
    const float cy = origin + (static_cast<float>(p.row) + 0.5f) * cell;
    draw_sprite(canvas, image.get(), cx - 18 * s, cy - 18 * s + (p.bob ? -2 * s : 0), 36 * s, 36 * s,
                90.0 * (p.facing - 1));
  }
  return finish(canvas);
}

Surface enlarged(SDL_Surface* image, int factor) {
  Surface big = blank_surface(image->w * factor, image->h * factor);
  SDL_Rect target{0, 0, big->w, big->h};
  SDL_SetSurfaceBlendMode(image, SDL_BLENDMODE_NONE);
  if (SDL_BlitScaled(image, nullptr, big.get(), &target) != 0) fail(std::string("cannot scale: ") + SDL_GetError());
  return big;
}

// The four difficulty options as the picker screen draws them at scale 1: the
// button sprite at 400 x 108 with the option's face rectangle over it.
Surface picker_options(const fs::path& canonical) {
  Surface selected = load_image(canonical / "picker-button-selected.svg", 412, 120);
  Surface unselected = load_image(canonical / "picker-button-unselected.svg", 400, 108);
  Canvas canvas = make_canvas(540, 600, board_brown);
  for (int i = 0; i < 4; ++i) {
    const bool is_selected = i == 1;
    const float y = 40.0f + 136.0f * static_cast<float>(i);
    draw_sprite(canvas, is_selected ? selected.get() : unselected.get(), 70, y, 400, 108, 0);
    fill(canvas, 78, y + 4, 384, 92, is_selected ? option_selected : option_unselected);
  }
  return finish(canvas);
}

void preview(const fs::path& assets, const fs::path& out_dir) {
  fs::create_directories(out_dir);
  std::vector<fs::path> images;
  for (const fs::path& dir : {assets, assets / "canonical"}) {
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
      const fs::path& path = entry.path();
      if (path.extension() == ".svg" || path.extension() == ".png") images.push_back(path);
    }
  }
  std::sort(images.begin(), images.end());
  for (const fs::path& path : images) {
    preview_asset(path, 1, out_dir);
    if (path.extension() == ".svg") preview_asset(path, 2, out_dir);
  }
  const fs::path canonical = assets / "canonical";
  Surface patch = maze_floor_patch(canonical, 1);
  save_png(patch.get(), out_dir / "maze-floor@1x.png");
  save_png(enlarged(patch.get(), 4).get(), out_dir / "maze-floor-zoom.png");
  save_png(maze_floor_patch(canonical, 2).get(), out_dir / "maze-floor@2x.png");
  save_png(picker_options(canonical).get(), out_dir / "picker.png");
}

int usage() {
  std::fprintf(stderr,
               "usage: asset_bake bake <in.svg> <width> <height> <out.png>\n"
               "       asset_bake preview <assets dir> <out dir>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "bake" && argc == 6) {
    bake(argv[2], parse_size(argv[3]), parse_size(argv[4]), argv[5]);
  } else if (command == "preview" && argc == 4) {
    preview(argv[2], argv[3]);
  } else {
    return usage();
  }
  IMG_Quit();
  SDL_Quit();
  return 0;
}
