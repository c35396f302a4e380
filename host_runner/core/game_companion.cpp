/*
 * Finds, loads and queries the game's companion library through dlopen and the versioned table it
 * exports. load_companion picks the path and decides how strictly a failure counts; open_companion
 * checks the table and closes the library when the table cannot be used. The accessors read
 * optional fields only when VEXLOR_COMPANION_HAS reports them present in the table.
 * unload_companion closes the library of the GameCompanion the loader returned and resets it to
 * empty, which the accessors then read as no companion.
 */
#include "game_companion.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "log.hpp"

namespace quillfen_host {

namespace {

namespace fs = std::filesystem;

std::string lower(std::string text) {
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

vexlor::Result<GameCompanion> open_companion(const std::string& path) {
  GameCompanion companion;
  companion.path = path;
  // RTLD_NOW resolves every symbol at load, so a missing one fails here; RTLD_LOCAL keeps the
  // companion's symbols out of later lookups.
  companion.library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (companion.library == nullptr) {
    const char* reason = dlerror();
    return vexlor::error("cannot load the game's companion " + path + ": " + (reason != nullptr ? reason : "?"));
  }
  // The exported symbol is a function that returns the table; a missing symbol leaves the table
  // null.
  const auto table = reinterpret_cast<vexlor_game_companion_v1_fn>(dlsym(companion.library, VEXLOR_GAME_COMPANION_SYMBOL));
  companion.table = table != nullptr ? table() : nullptr;
  // The version has to match exactly, and the size has to reach at least the first version's
  // fields.
  if (companion.table == nullptr || companion.table->version != VEXLOR_GAME_COMPANION_VERSION ||
      companion.table->size < VEXLOR_GAME_COMPANION_V1_BASE_SIZE) {
    // Closed here, since the error returned carries no library that could be closed later.
    dlclose(companion.library);
    return vexlor::error("the game's companion " + path + " has no table this runner can use (" +
                         VEXLOR_GAME_COMPANION_SYMBOL + ", version " + std::to_string(VEXLOR_GAME_COMPANION_VERSION) +
                         ")");
  }
  return companion;
}

}  // namespace

std::string default_companion_path(const std::string& module_path) {
  const fs::path module(module_path);
  std::string stem = module.stem().string();
  constexpr std::string_view instrumented = "_dev";
  // Example: /g/libfoo_dev.so gives the stem libfoo, and so /g/libfoo_tools.so, the same path that
  // /g/libfoo.so gives.
  if (stem.ends_with(instrumented)) stem.resize(stem.size() - instrumented.size());
  return (module.parent_path() / (stem + "_tools" + module.extension().string())).string();
}

vexlor::Result<GameCompanion> load_companion(const std::string& module_path, const std::string& named_path) {
  if (!named_path.empty()) return open_companion(named_path);
  const std::string path = default_companion_path(module_path);
  std::error_code ignored;
  // With no file beside the module the game plays without a companion and nothing is said; the
  // error_code overload keeps fs::exists from throwing.
  if (!fs::exists(path, ignored)) return GameCompanion{};
  auto companion = open_companion(path);
  if (!companion) {
    // A default companion that is there but unusable is reported and dropped instead of stopping
    // the run.
    say(companion.error() + "; playing without it");
    return GameCompanion{};
  }
  return companion;
}

void unload_companion(GameCompanion& companion) {
  if (companion.library != nullptr) dlclose(companion.library);
  // Reset to empty, so a second unload, or a later query, finds no library and no table.
  companion = {};
}

VexlorCompanionHostV1 companion_host(const ModuleHost& host) {
  return VexlorCompanionHostV1{host.entries.i32_load, host.entries.f32_load, host.entries.i32_array_load,
                               host.runtime.headless_set_key};
}

std::span<const VexlorCompanionSpriteV1> first_sprites(const GameCompanion& companion) {
  const VexlorGameCompanionV1* table = companion.table;
  if (table == nullptr || !VEXLOR_COMPANION_HAS(table, first_sprite_count) || table->first_sprites == nullptr) return {};
  return {table->first_sprites, table->first_sprite_count};
}

const char* overlay_font(const GameCompanion& companion) {
  const VexlorGameCompanionV1* table = companion.table;
  return table != nullptr && VEXLOR_COMPANION_HAS(table, overlay_edge) ? table->overlay_font : nullptr;
}

std::optional<VexlorGameViewV1> observe_game(const GameCompanion& companion, const ModuleHost& host) {
  if (companion.table == nullptr) return std::nullopt;
  const VexlorCompanionHostV1 lent = companion_host(host);
  VexlorGameViewV1 view{};
  // The lent table is valid only for this call; observe writes its answers into view.
  companion.table->observe(&lent, &view);
  // Whatever the companion wrote, every text ends inside its field.
  for (char* text : {view.screen, view.status, view.log_fields, view.report_label})
    text[VEXLOR_COMPANION_TEXT_BYTES - 1] = '\0';
  return view;
}

vexlor::Result<int32_t> companion_choice(const GameCompanion& companion, const std::string& name) {
  // The table is dereferenced without a check, so a companion has to be loaded.
  const VexlorGameCompanionV1& table = *companion.table;
  std::string names;
  for (size_t i = 0; i < table.choice_count; ++i) {
    if (lower(table.choice_names[i]) == lower(name)) return static_cast<int32_t>(i);
    // With three names a, b and c the list reads "a, b or c"; with two, "a or b".
    names += (i == 0 ? "" : i + 1 == table.choice_count ? " or " : ", ") + std::string(table.choice_names[i]);
  }
  if (table.choice_count == 0) return vexlor::error("--tier: this game's bot takes no choice");
  return vexlor::error("--tier expects " + names + ", not '" + name + "'");
}

}  // namespace quillfen_host
