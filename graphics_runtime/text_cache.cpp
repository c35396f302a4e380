#include "text_cache.hpp"

#include <SDL_ttf.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "asset_root.hpp"
#include "result.hpp"
#include "utf8.hpp"

namespace vexlor_graphics {

namespace {

constexpr int32_t largest_font_size = 1024;
constexpr float largest_raster_scale = 8.0f;
// Inline texts not drawn for this many frames are evicted, and at most this
// many are kept; prepared runs keep their images while they are referenced.
constexpr uint64_t inline_text_idle_frames = 120;
constexpr size_t inline_text_capacity = 512;

// A font's size is the height of one line of its text (ascent plus
// descent), in logical pixels, not its em: a label of size 18 in a box 28
// high then fits whatever face the game ships.
struct Font {
  TTF_Font* face;
  int32_t size;         // logical pixels a line
  float em_per_line;    // the face's em over its line height
  unsigned face_dpi;    // the face is set to one point at this resolution
  std::string path;     // as requested
};

// A text's image at the current density.
struct Raster {
  SDL_Surface* pixels = nullptr;
  int width_px = 0;
  int height_px = 0;
  // Rasterising failed (or there is nothing to draw): not tried again until
  // the renderer or the density changes.
  bool failed = false;
  uint64_t last_drawn_frame = 0;
};

struct TextKey {
  int32_t font;
  std::string bytes;
};

struct TextKeyView {
  int32_t font;
  std::string_view bytes;
};

struct TextKeyHash {
  using is_transparent = void;
  size_t operator()(const TextKeyView& key) const {
    return std::hash<std::string_view>{}(key.bytes) ^ (std::hash<int32_t>{}(key.font) * 0x9E3779B97F4A7C15ull);
  }
  size_t operator()(const TextKey& key) const { return (*this)(TextKeyView{key.font, key.bytes}); }
};

struct TextKeyEqual {
  using is_transparent = void;
  static TextKeyView view(const TextKey& key) { return {key.font, key.bytes}; }
  static TextKeyView view(const TextKeyView& key) { return key; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return view(a).font == view(b).font && view(a).bytes == view(b).bytes;
  }
};

// One entry per (font, bytes): an inline frame text, a prepared run, or both.
struct TextEntry {
  int32_t run_id = 0;  // 0 while no prepared run refers to it
  uint64_t run_references = 0;
  float width = 0;  // logical units, measured when it became a run
  float height = 0;
  Raster raster;
};

using TextMap = std::unordered_map<TextKey, TextEntry, TextKeyHash, TextKeyEqual>;
using TextSlot = TextMap::value_type;

// Widths the game asked for, by font and text: a screen measures the same
// labels every frame, and laying a text out is the costly part.
using WidthMap = std::unordered_map<TextKey, float, TextKeyHash, TextKeyEqual>;
constexpr size_t measured_width_capacity = 4096;

struct TextTables {
  std::mutex mutex;
  std::unordered_map<int32_t, Font> fonts;
  TextMap texts;
  WidthMap widths;  // cleared whenever a font goes or the density changes
  // Run id to its entry; entries of an unordered map never move.
  std::unordered_map<int32_t, TextSlot*> runs;
  // Images no longer in use, freed at the end of the frame so that images
  // handed out during the frame stay valid.
  std::vector<SDL_Surface*> retired;
  int32_t last_font_id = 0;
  int32_t last_run_id = 0;
  SDL_Renderer* renderer = nullptr;
  float raster_scale = 1.0f;
  uint64_t frame = 1;
  // Moves whenever a font or run number comes to mean another text or
  // raster (see text_generation).
  uint64_t generation = 1;
  bool ttf_started = false;
};

// Never destroyed, like the sprite store: fonts still open at exit stay
// reachable instead of being cut loose by a destructor that cannot close
// them (closing needs SDL_ttf, which may be gone by then).
TextTables& tables() {
  static TextTables& instance = *new TextTables;
  return instance;
}

std::atomic<uint64_t> rasterisations{0};

template <class Table>
int32_t next_free_id(int32_t& last, const Table& table) {
  do {
    last = last == INT32_MAX ? 1 : last + 1;
  } while (table.contains(last));
  return last;
}

float usable_raster_scale(float scale) {
  if (!std::isfinite(scale) || scale <= 0.0f) return 1.0f;
  return std::min(scale, largest_raster_scale);
}

// Faces are sized through their resolution at one point, so the em comes
// out at the exact fraction of a pixel (to 1/72): a density of 1.5 renders
// a 17-pixel font at 25.5 pixels instead of a rounded 26, and a line of a
// size-N font is N pixels high whatever the face's em.
constexpr int face_points = 1;

unsigned raster_dpi(int32_t size, float raster_scale, float em_per_line) {
  const double dpi = 72.0 * size * raster_scale * em_per_line;
  return static_cast<unsigned>(std::max(1L, std::lround(dpi)));
}

// The face's em over its line height, read at a large size so that rounding
// does not matter; nothing when the face reports no height above 0 (its
// texts would measure as nothing, or less).
std::optional<float> em_per_line_of(TTF_Font* face) {
  constexpr int probe_size = 1000;
  if (TTF_SetFontSizeDPI(face, probe_size, 72, 72) != 0) return std::nullopt;
  const int line = TTF_FontHeight(face);
  if (line <= 0) return std::nullopt;
  return static_cast<float>(probe_size) / static_cast<float>(line);
}

bool start_ttf(TextTables& t) {
  if (!t.ttf_started) t.ttf_started = TTF_Init() == 0;
  return t.ttf_started;
}

bool font_size_acceptable(int32_t size) { return size >= 1 && size <= largest_font_size; }

// A face without any printable ASCII character (a symbol font, or a file
// whose character map is empty) would lay every text out as nothing at all.
bool has_ascii_glyphs(TTF_Font* face) {
  for (Uint32 character = 0x21; character < 0x7f; ++character)
    if (TTF_GlyphIsProvided32(face, character) != 0) return true;
  return false;
}

// The font file (a relative path under the asset root) opened at `size`
// logical pixels a line, its face sized for the current density; nothing,
// with SDL's error set, when it cannot be.
// "cannot load font FILE: reason" when it cannot be opened: the OS's reason
// when the file cannot be read at all, SDL_ttf's otherwise.
vexlor::Result<Font> open_font(TextTables& t, const std::string& path, int32_t size) {
  const std::string resolved = resolve_asset_path(path);
  const auto refuse = [&resolved](const char* reason) {
    return vexlor::error("cannot load font " + resolved + ": " + reason);
  };
  if (!start_ttf(t)) return refuse(TTF_GetError());
  TTF_Font* face = TTF_OpenFont(resolved.c_str(), size);
  if (face == nullptr) return refuse(::access(resolved.c_str(), R_OK) != 0 ? std::strerror(errno) : TTF_GetError());
  if (!has_ascii_glyphs(face)) {
    TTF_CloseFont(face);
    return refuse("it has no glyph for any printable ASCII character");
  }
  TTF_SetFontHinting(face, TTF_HINTING_LIGHT);
  const std::optional<float> em_per_line = em_per_line_of(face);
  if (!em_per_line) {
    TTF_CloseFont(face);
    return refuse("it gives no line height above 0");
  }
  const unsigned dpi = raster_dpi(size, t.raster_scale, *em_per_line);
  if (TTF_SetFontSizeDPI(face, face_points, dpi, dpi) != 0) {
    const std::string reason = TTF_GetError();
    TTF_CloseFont(face);
    return refuse(reason.c_str());
  }
  return Font{face, size, *em_per_line, dpi, path};
}

// The font, its face sized for the current density; null when unknown.
Font* fitted_font(TextTables& t, int32_t id) {
  const auto found = t.fonts.find(id);
  if (found == t.fonts.end()) return nullptr;
  Font& font = found->second;
  const unsigned dpi = raster_dpi(font.size, t.raster_scale, font.em_per_line);
  if (font.face_dpi != dpi) {
    if (TTF_SetFontSizeDPI(font.face, face_points, dpi, dpi) != 0) return nullptr;
    font.face_dpi = dpi;
  }
  return &font;
}

float logical(TextTables& t, int pixels) { return static_cast<float>(pixels) / t.raster_scale; }

// Width in logical units; nothing when the font cannot lay the text out.
std::optional<float> measure_width(TextTables& t, Font& font, const char* text) {
  int width = 0, height = 0;
  if (TTF_SizeUTF8(font.face, text, &width, &height) != 0) return std::nullopt;
  return logical(t, width);
}

void retire(TextTables& t, Raster& raster) {
  if (raster.pixels != nullptr) t.retired.push_back(raster.pixels);
  raster.pixels = nullptr;
}

void destroy_retired(TextTables& t) {
  for (SDL_Surface* pixels : t.retired) SDL_FreeSurface(pixels);
  t.retired.clear();
}

// Frame texts may hold any bytes: they are drawn up to their first NUL, with
// invalid UTF-8 replaced. Run texts are valid and NUL-free already.
std::string drawable_text(std::string_view bytes) { return vexlor::utf8_lossy(bytes.substr(0, bytes.find('\0'))); }

// A text's image is at most this large (64 MiB of ARGB), whatever sizes a
// font's glyphs claim: beyond it the text is not drawn, and standard error
// says so once.
constexpr int max_text_image_side = 16384;
constexpr int64_t max_text_image_pixels = int64_t{4096} * 4096;

bool text_image_fits(TTF_Font* face, const std::string& text, int32_t font) {
  int width = 0, height = 0;
  if (TTF_SizeUTF8(face, text.c_str(), &width, &height) != 0) return false;
  if (width <= max_text_image_side && height <= max_text_image_side &&
      int64_t{width} * height <= max_text_image_pixels)
    return true;
  std::fprintf(stderr, "vexlor graphics: cannot draw the text \"%.40s\" in font %d: its image would be %d x %d pixels\n",
               text.c_str(), font, width, height);
  return false;
}

// White text with alpha; drawing tints it with the entry's colour.
bool rasterise(TextTables& t, const TextKey& key, Raster& raster) {
  if (t.renderer == nullptr) return false;
  const std::string text = drawable_text(key.bytes);
  Font* font = fitted_font(t, key.font);
  if (text.empty() || font == nullptr || !text_image_fits(font->face, text, key.font)) return false;
  rasterisations.fetch_add(1, std::memory_order_relaxed);
  SDL_Surface* rendered = TTF_RenderUTF8_Blended(font->face, text.c_str(), SDL_Color{255, 255, 255, 255});
  if (rendered == nullptr) return false;
  SDL_Surface* pixels = rendered->format->format == SDL_PIXELFORMAT_ARGB8888
                            ? rendered
                            : SDL_ConvertSurfaceFormat(rendered, SDL_PIXELFORMAT_ARGB8888, 0);
  if (pixels != rendered) SDL_FreeSurface(rendered);
  if (pixels == nullptr) return false;
  raster.pixels = pixels;
  raster.width_px = pixels->w;
  raster.height_px = pixels->h;
  return true;
}

bool entry_image(TextTables& t, TextSlot& slot, TextImage* out) {
  Raster& raster = slot.second.raster;
  raster.last_drawn_frame = t.frame;
  if (raster.pixels == nullptr) {
    if (raster.failed) return false;
    if (!rasterise(t, slot.first, raster)) {
      raster.failed = true;
      return false;
    }
  }
  *out = TextImage{raster.pixels, raster.width_px, raster.height_px, logical(t, raster.width_px),
                   logical(t, raster.height_px)};
  return true;
}

void drop_rasters(TextTables& t) {
  for (auto& [key, entry] : t.texts) {
    retire(t, entry.raster);
    entry.raster.failed = false;
  }
  destroy_retired(t);
}

void erase_text(TextTables& t, TextMap::iterator at) {
  if (at->second.run_id != 0) t.runs.erase(at->second.run_id);
  retire(t, at->second.raster);
  t.texts.erase(at);
}

void release_font(TextTables& t, int32_t id) {
  const auto found = t.fonts.find(id);
  if (found == t.fonts.end()) return;
  for (auto at = t.texts.begin(); at != t.texts.end();) {
    const auto next = std::next(at);
    if (at->first.font == id) erase_text(t, at);
    at = next;
  }
  TTF_CloseFont(found->second.face);
  t.fonts.erase(found);
  t.widths.clear();
  t.generation += 1;
}

// The width of `text` in the font, as measure_width gives it, kept; 0 for an
// unknown font or a text the font cannot lay out.
float measured_width(TextTables& t, int32_t font_id, const char* text) {
  if (const auto found = t.widths.find(TextKeyView{font_id, text}); found != t.widths.end()) return found->second;
  Font* font = fitted_font(t, font_id);
  if (font == nullptr) return 0.0f;
  const float width = measure_width(t, *font, text).value_or(0.0f);
  if (t.widths.size() >= measured_width_capacity) t.widths.clear();
  t.widths.emplace(TextKey{font_id, text}, width);
  return width;
}

struct RunSize {
  float width;
  float height;
};

// The size of a run of `text` in the font, in logical units: its width and
// the font's line height. Nothing when the font cannot lay the text out.
std::optional<RunSize> run_size(TextTables& t, Font& font, const char* text) {
  const std::optional<float> width = measure_width(t, font, text);
  if (!width) return std::nullopt;
  return RunSize{*width, logical(t, TTF_FontHeight(font.face))};
}

// Makes the entry of (font, text) the run `id`.
void add_run(TextTables& t, int32_t id, TextSlot& slot, RunSize size, uint64_t references) {
  t.runs.emplace(id, &slot);
  slot.second.run_id = id;
  slot.second.run_references = references;
  slot.second.width = size.width;
  slot.second.height = size.height;
  t.generation += 1;
}

// A run of `text` in `font`: the existing one with one more reference, or a
// new one measured now. 0 for an unknown font or a text that is not UTF-8.
int32_t cache_text(TextTables& t, int32_t font_id, const char* text) {
  if (text == nullptr || !vexlor::is_valid_utf8(text)) return 0;
  Font* font = fitted_font(t, font_id);
  if (font == nullptr) return 0;
  const auto found = t.texts.find(TextKeyView{font_id, text});
  if (found != t.texts.end() && found->second.run_id != 0) {
    ++found->second.run_references;
    return found->second.run_id;
  }
  const std::optional<RunSize> size = run_size(t, *font, text);
  if (!size) return 0;
  TextSlot& slot = found != t.texts.end() ? *found : *t.texts.emplace(TextKey{font_id, text}, TextEntry{}).first;
  add_run(t, next_free_id(t.last_run_id, t.runs), slot, *size, 1);
  return slot.second.run_id;
}

// Drops one reference of a run; a run without references is gone, and its
// image stays only as long as frames still draw the same text inline.
void release_run(TextTables& t, int32_t id) {
  const auto found = t.runs.find(id);
  if (found == t.runs.end()) return;
  TextEntry& entry = found->second->second;
  if (--entry.run_references > 0) return;
  entry.run_id = 0;
  t.runs.erase(found);
  t.generation += 1;
}

const TextEntry* run_entry(TextTables& t, int32_t id) {
  const auto found = t.runs.find(id);
  return found == t.runs.end() ? nullptr : &found->second->second;
}

void evict_least_recent_inline_texts(TextTables& t, size_t count) {
  std::vector<TextMap::iterator> inline_texts;
  for (auto at = t.texts.begin(); at != t.texts.end(); ++at) {
    if (at->second.run_id == 0) inline_texts.push_back(at);
  }
  std::nth_element(inline_texts.begin(), inline_texts.begin() + static_cast<std::ptrdiff_t>(count), inline_texts.end(),
                   [](TextMap::iterator a, TextMap::iterator b) {
                     return a->second.raster.last_drawn_frame < b->second.raster.last_drawn_frame;
                   });
  for (size_t k = 0; k < count; ++k) erase_text(t, inline_texts[k]);
}

void evict_idle_inline_texts(TextTables& t) {
  size_t kept = 0;
  for (auto at = t.texts.begin(); at != t.texts.end();) {
    const TextEntry& entry = at->second;
    if (entry.run_id != 0) {
      ++at;
    } else if (t.frame - entry.raster.last_drawn_frame >= inline_text_idle_frames) {
      const auto next = std::next(at);
      erase_text(t, at);
      at = next;
    } else {
      ++kept;
      ++at;
    }
  }
  if (kept > inline_text_capacity) evict_least_recent_inline_texts(t, kept - inline_text_capacity);
}

// Fonts opened for a restore, closed again unless they went into the tables.
struct OpenedFonts {
  std::unordered_map<int32_t, Font> fonts;
  ~OpenedFonts() {
    for (auto& [id, font] : fonts) TTF_CloseFont(font.face);
  }
};

bool open_recorded_fonts(TextTables& t, const std::vector<FontRecord>& records, OpenedFonts& opened,
                         std::string* error) {
  for (const FontRecord& record : records) {
    if (!font_size_acceptable(record.size)) {
      *error = "font " + std::to_string(record.id) + " has the size " + std::to_string(record.size) + " (1 to " +
               std::to_string(largest_font_size) + ")";
      return false;
    }
    vexlor::Result<Font> font = open_font(t, record.path, record.size);
    if (!font) {
      *error = font.error();
      return false;
    }
    opened.fonts.emplace(record.id, std::move(*font));
  }
  return true;
}

// The size of every recorded run in the opened fonts, in the runs' order.
bool measure_recorded_runs(TextTables& t, const std::vector<TextRunRecord>& runs, OpenedFonts& opened,
                           std::vector<RunSize>* sizes, std::string* error) {
  std::unordered_set<TextKey, TextKeyHash, TextKeyEqual> seen;
  for (const TextRunRecord& run : runs) {
    const std::string name = "text run " + std::to_string(run.id);
    const auto font = opened.fonts.find(run.font);
    if (font == opened.fonts.end()) {
      *error = name + " names the font " + std::to_string(run.font) + ", which the record does not hold";
      return false;
    }
    if (run.text.find('\0') != std::string::npos || !vexlor::is_valid_utf8(run.text)) {
      *error = name + " is not UTF-8 text";
      return false;
    }
    if (!seen.insert(TextKey{run.font, run.text}).second) {
      *error = name + " repeats the text of another run in its font";
      return false;
    }
    const std::optional<RunSize> size = run_size(t, font->second, run.text.c_str());
    if (!size) {
      *error = "cannot measure " + name + ": " + SDL_GetError();
      return false;
    }
    sizes->push_back(*size);
  }
  return true;
}

// Runs `body` on the locked tables; a failure to allocate gives `fallback`,
// since the exported calls never throw.
template <class Value, class Body>
Value with_tables(Value fallback, Body&& body) noexcept {
  TextTables& t = tables();
  try {
    std::lock_guard<std::mutex> hold(t.mutex);
    return body(t);
  } catch (...) {
    return fallback;
  }
}

}  // namespace

void text_set_renderer(SDL_Renderer* renderer, float raster_scale) {
  TextTables& t = tables();
  std::lock_guard<std::mutex> hold(t.mutex);
  const float scale = usable_raster_scale(raster_scale);
  if (renderer == t.renderer && scale == t.raster_scale) return;
  drop_rasters(t);
  t.renderer = renderer;
  t.raster_scale = scale;
  t.widths.clear();
  t.generation += 1;
}

bool text_run_image(int32_t run_id, TextImage* out) {
  TextTables& t = tables();
  std::lock_guard<std::mutex> hold(t.mutex);
  const auto found = t.runs.find(run_id);
  return found != t.runs.end() && entry_image(t, *found->second, out);
}

bool inline_text_image(int32_t font, std::string_view bytes, TextImage* out) {
  TextTables& t = tables();
  std::lock_guard<std::mutex> hold(t.mutex);
  const auto found = t.texts.find(TextKeyView{font, bytes});
  if (found != t.texts.end()) return entry_image(t, *found, out);
  if (!t.fonts.contains(font) || bytes.empty()) return false;
  return entry_image(t, *t.texts.emplace(TextKey{font, std::string(bytes)}, TextEntry{}).first, out);
}

void text_end_frame() {
  TextTables& t = tables();
  std::lock_guard<std::mutex> hold(t.mutex);
  destroy_retired(t);
  evict_idle_inline_texts(t);
  destroy_retired(t);
  ++t.frame;
}

uint64_t text_generation() {
  TextTables& t = tables();
  std::lock_guard<std::mutex> hold(t.mutex);
  return t.generation;
}

uint64_t text_rasterisation_count() { return rasterisations.load(std::memory_order_relaxed); }

void text_shutdown() {
  TextTables& t = tables();
  std::lock_guard<std::mutex> hold(t.mutex);
  drop_rasters(t);
  t.texts.clear();
  t.runs.clear();
  for (auto& [id, font] : t.fonts) TTF_CloseFont(font.face);
  t.fonts.clear();
  t.renderer = nullptr;
  t.raster_scale = 1.0f;
  if (t.ttf_started) TTF_Quit();
  t.ttf_started = false;
}

uint32_t inline_text_count() {
  TextTables& t = tables();
  std::lock_guard<std::mutex> hold(t.mutex);
  return static_cast<uint32_t>(
      std::count_if(t.texts.begin(), t.texts.end(), [](const auto& entry) { return entry.second.run_id == 0; }));
}

TextTable text_table() {
  TextTables& t = tables();
  std::lock_guard<std::mutex> hold(t.mutex);
  TextTable table{t.last_font_id, t.last_run_id, {}, {}};
  for (const auto& [id, font] : t.fonts) table.fonts.push_back(FontRecord{id, font.path, font.size});
  for (const auto& [id, slot] : t.runs)
    table.runs.push_back(TextRunRecord{id, slot->first.font, slot->second.run_references, slot->first.bytes});
  std::sort(table.fonts.begin(), table.fonts.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  std::sort(table.runs.begin(), table.runs.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return table;
}

bool replace_texts(const TextTable& table, std::string* error) {
  TextTables& t = tables();
  std::lock_guard<std::mutex> hold(t.mutex);
  OpenedFonts opened;
  std::vector<RunSize> sizes;
  if (!open_recorded_fonts(t, table.fonts, opened, error) ||
      !measure_recorded_runs(t, table.runs, opened, &sizes, error))
    return false;
  std::vector<int32_t> held;
  for (const auto& [id, font] : t.fonts) held.push_back(id);
  for (int32_t id : held) release_font(t, id);
  t.fonts.merge(opened.fonts);
  for (size_t i = 0; i < table.runs.size(); ++i) {
    const TextRunRecord& run = table.runs[i];
    TextSlot& slot = *t.texts.emplace(TextKey{run.font, run.text}, TextEntry{}).first;
    add_run(t, run.id, slot, sizes[i], run.references);
  }
  t.last_font_id = table.last_font_id;
  t.last_run_id = table.last_run_id;
  return true;
}

}  // namespace vexlor_graphics

using vexlor_graphics::TextTables;

extern "C" {

int32_t vexlor_load_font(const char* path, int32_t size) noexcept {
  using namespace vexlor_graphics;
  if (path == nullptr || !font_size_acceptable(size)) return 0;
  return with_tables(0, [&](TextTables& t) -> int32_t {
    vexlor::Result<Font> font = open_font(t, path, size);
    if (!font) {
      std::fprintf(stderr, "vexlor graphics: %s\n", font.error().c_str());
      return 0;
    }
    const int32_t id = next_free_id(t.last_font_id, t.fonts);
    t.fonts.emplace(id, std::move(*font));
    t.generation += 1;
    return id;
  });
}

int32_t vexlor_font_status(int32_t font) noexcept {
  using namespace vexlor_graphics;
  if (font <= 0) return VEXLOR_FONT_STATUS_NONE;
  return with_tables(int32_t{VEXLOR_FONT_STATUS_UNKNOWN}, [&](TextTables& t) -> int32_t {
    return t.fonts.contains(font) ? VEXLOR_FONT_STATUS_READY : VEXLOR_FONT_STATUS_UNKNOWN;
  });
}

void vexlor_gfx_release_font(int32_t font) noexcept {
  vexlor_graphics::with_tables(0, [&](TextTables& t) {
    vexlor_graphics::release_font(t, font);
    return 0;
  });
}

float vexlor_measure_text(int32_t font, const char* text) noexcept {
  using namespace vexlor_graphics;
  if (text == nullptr || !vexlor::is_valid_utf8(text)) return 0.0f;
  return with_tables(0.0f, [&](TextTables& t) { return measured_width(t, font, text); });
}

int32_t vexlor_gfx_cache_text(int32_t font, const char* text) noexcept {
  return vexlor_graphics::with_tables(0, [&](TextTables& t) { return vexlor_graphics::cache_text(t, font, text); });
}

int32_t vexlor_gfx_replace_text(int32_t previous_id, int32_t font, const char* text) noexcept {
  using namespace vexlor_graphics;
  return with_tables(0, [&](TextTables& t) {
    const int32_t id = cache_text(t, font, text);
    if (id > 0) release_run(t, previous_id);
    return id;
  });
}

float vexlor_gfx_measure_text_cached(int32_t id) noexcept {
  using namespace vexlor_graphics;
  return with_tables(0.0f, [&](TextTables& t) {
    const TextEntry* entry = run_entry(t, id);
    return entry == nullptr ? 0.0f : entry->width;
  });
}

float vexlor_gfx_measure_text_cached_height(int32_t id) noexcept {
  using namespace vexlor_graphics;
  return with_tables(0.0f, [&](TextTables& t) {
    const TextEntry* entry = run_entry(t, id);
    return entry == nullptr ? 0.0f : entry->height;
  });
}

}  // extern "C"
