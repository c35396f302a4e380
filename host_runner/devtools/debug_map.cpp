/*
 * Reads the JSON debug map that sits beside an instrumented game module and turns it into a
 * DebugMap whose functions are indexed by id, by name and by resolved source file. Loading goes
 * from the module path to the map path, then the file's bytes, then parse_debug_map (schema,
 * map_id, then each function and its locals). When an opened module is given, the map_id the
 * module exports must equal the file's. Lookups are read-only afterwards: by id, by name, and
 * statement_at, which picks the innermost function spanning a source line and moves to its next
 * statement line. Failures come back as error results whose messages name the map file.
 */
#include "debug_map.hpp"

#include <dlfcn.h>
#include <elfutils/libdwelf.h>
#include <fcntl.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "file_io.hpp"
#include "vexlor_debug_map.h"

namespace quillfen_host {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Module file ending. A path without it keeps its whole text as the stem in debug_map_path and has
// no instrumented build in instrumented_module_beside.
constexpr std::string_view module_suffix = ".so";
// Stem ending of the instrumented build: "a/game.so" has "a/game_dev.so" beside it.
constexpr std::string_view instrumented_suffix = "_dev";

// Pairs a local's type word as the map writes it with the tag stored in DebugLocal::type_tag.
struct TypeWord {
  const char* word;
  uint32_t tag;
};

// Each entry of VEXLOR_DEBUG_TYPE_ENTRIES expands to one TypeWord of its word and tag, so the
// table follows the header's list. The name argument is not used here.
#define QUILLFEN_DEBUG_TYPE_WORD(name, tag, word) TypeWord{word, tag},
constexpr TypeWord type_words[] = {VEXLOR_DEBUG_TYPE_ENTRIES(QUILLFEN_DEBUG_TYPE_WORD)};
#undef QUILLFEN_DEBUG_TYPE_WORD

// The resolved form of a path, for comparing files: links and ".." resolved
// as far as the path exists.
std::string resolved_path(const std::string& path) {
  // If resolving reports an error, the lexically normalized input is used instead. "a/../b.qf"
  // becomes "b.qf", which stays relative and keeps its links, so it may not match a map entry.
  std::error_code failure;
  const fs::path resolved = fs::weakly_canonical(fs::absolute(path, failure), failure);
  return failure ? fs::path(path).lexically_normal().string() : resolved.string();
}

// Reads object[key] into *out, or says what is wrong with it.
template <typename T>
bool read_field(const json& object, const char* key, T* out, std::string* problem) {
  // A missing key and a value of the wrong type give different messages. In both cases *out is
  // left as it was, because get<T> throws before the assignment.
  const auto found = object.find(key);
  if (found == object.end()) {
    *problem = std::string("has no \"") + key + "\"";
    return false;
  }
  try {
    *out = found->get<T>();
    return true;
  } catch (const json::exception&) {
    *problem = std::string("has a \"") + key + "\" of the wrong type";
    return false;
  }
}

// The type word must match a table word exactly. An unknown word fails the whole map, not just
// this local.
bool read_local(const json& entry, DebugLocal* local, std::string* problem) {
  std::string type;
  if (!entry.is_object()) {
    *problem = "has a local that is not an object";
    return false;
  }
  // Short-circuits, so *problem names the first field that is missing or of the wrong type.
  if (!read_field(entry, "slot", &local->slot, problem) || !read_field(entry, "name", &local->name, problem) ||
      !read_field(entry, "type", &type, problem))
    return false;
  const auto word = std::find_if(std::begin(type_words), std::end(type_words),
                                 [&](const TypeWord& candidate) { return type == candidate.word; });
  if (word == std::end(type_words)) {
    *problem = "has a local of unknown type \"" + type + "\"";
    return false;
  }
  local->type_tag = word->tag;
  return true;
}

bool read_function(const json& entry, DebugFunction* function, std::string* problem) {
  if (!entry.is_object()) {
    *problem = "has a function that is not an object";
    return false;
  }
  // Held as raw JSON first, so that the list shape and then each entry can be checked with their
  // own messages.
  json locals;
  if (!read_field(entry, "id", &function->id, problem) || !read_field(entry, "name", &function->name, problem) ||
      !read_field(entry, "file", &function->file, problem) ||
      !read_field(entry, "first_line", &function->first_line, problem) ||
      !read_field(entry, "last_line", &function->last_line, problem) ||
      !read_field(entry, "lines", &function->lines, problem) || !read_field(entry, "locals", &locals, problem))
    return false;
  if (!locals.is_array()) {
    *problem = "has \"locals\" that are not a list";
    return false;
  }
  for (const json& local_entry : locals) {
    DebugLocal local;
    if (!read_local(local_entry, &local, problem)) return false;
    function->locals.push_back(std::move(local));
  }
  // Sorted by slot to give the ascending order DebugLocal users rely on, whatever order the file
  // had. Duplicate slots are kept.
  std::sort(function->locals.begin(), function->locals.end(),
            [](const DebugLocal& a, const DebugLocal& b) { return a.slot < b.slot; });
  // statement_at binary-searches these lines, so they must be ascending. Duplicates are kept.
  std::sort(function->lines.begin(), function->lines.end());
  // Equal first and last lines pass, for a one-line function.
  if (function->first_line > function->last_line) {
    *problem = "has the function " + function->name + " ending before it begins";
    return false;
  }
  return true;
}

// Called only once all functions are pushed, so the stored positions stay valid. For a duplicate
// id or name, emplace keeps the first function. by_file collects every function of a file.
void index_functions(DebugMap& map) {
  for (size_t i = 0; i < map.functions.size(); ++i) {
    const DebugFunction& function = map.functions[i];
    map.by_id.emplace(function.id, i);
    map.by_name.emplace(function.name, i);
    // Keyed by the resolved path so that statement_at, which resolves the client's path the same
    // way, finds it.
    map.by_file[resolved_path(function.file)].push_back(i);
  }
}

}  // namespace

// "dir/game.so" gives "dir/game" + VEXLOR_DEBUG_MAP_SUFFIX. A path without ".so" keeps its full
// text before the suffix.
std::string debug_map_path(const std::string& module_path) {
  std::string_view stem = module_path;
  if (stem.ends_with(module_suffix)) stem.remove_suffix(module_suffix.size());
  return std::string(stem) + VEXLOR_DEBUG_MAP_SUFFIX;
}

// Parse errors, a non-object document, a wrong schema and bad fields each come back as an error
// prefixed with "the debug map <path>". Nothing is thrown.
vexlor::Result<DebugMap> parse_debug_map(std::string_view text, const std::string& path) {
  const std::string what = "the debug map " + path;
  json document;
  try {
    document = json::parse(text);
  } catch (const json::parse_error& failure) {
    return vexlor::error(what + " is not valid JSON: " + failure.what());
  }
  if (!document.is_object()) return vexlor::error(what + " is not a JSON object");
  DebugMap map;
  map.path = path;
  std::string schema;
  std::string problem;
  if (!read_field(document, "schema", &schema, &problem)) return vexlor::error(what + " " + problem);
  // Checked before map_id and functions, so a map of another schema is refused by this message,
  // whatever else is wrong with it.
  if (schema != VEXLOR_DEBUG_MAP_SCHEMA)
    return vexlor::error(what + " has the schema \"" + schema + "\"; this runner reads \"" VEXLOR_DEBUG_MAP_SCHEMA
                         "\"");
  json functions;
  if (!read_field(document, "map_id", &map.map_id, &problem) || !read_field(document, "functions", &functions, &problem))
    return vexlor::error(what + " " + problem);
  if (!functions.is_array()) return vexlor::error(what + " has \"functions\" that are not a list");
  // The first bad function fails the whole map. No partial map is returned.
  for (const json& entry : functions) {
    DebugFunction function;
    if (!read_function(entry, &function, &problem)) return vexlor::error(what + " " + problem);
    map.functions.push_back(std::move(function));
  }
  index_functions(map);
  return map;
}

// "a/game.so" gives "a/game_dev.so" only if that file exists. "a/game_dev.so" gives nothing, since
// it is the instrumented build itself. "a/game" gives nothing. An error from exists counts as
// absent.
std::optional<std::string> instrumented_module_beside(const std::string& module_path) {
  std::string_view stem = module_path;
  if (!stem.ends_with(module_suffix)) return std::nullopt;
  stem.remove_suffix(module_suffix.size());
  if (stem.ends_with(instrumented_suffix)) return std::nullopt;
  std::string instrumented = std::string(stem) + std::string(instrumented_suffix) + std::string(module_suffix);
  std::error_code failure;
  if (!fs::exists(instrumented, failure)) return std::nullopt;
  return instrumented;
}

// elf_version is set before elf_begin, as libelf requires. A file that cannot be opened or read as
// ELF, or that has a build id of zero length, gives nothing. Each id byte becomes two lowercase
// hex digits: bytes 0x0a 0xff become "0aff".
std::optional<std::string> elf_build_id(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  elf_version(EV_CURRENT);
  Elf* elf = elf_begin(fd, ELF_C_READ_MMAP, nullptr);
  std::optional<std::string> hex;
  const void* id = nullptr;
  const ssize_t length = elf != nullptr ? dwelf_elf_gnu_build_id(elf, &id) : -1;
  if (length > 0) {
    hex.emplace();
    for (ssize_t i = 0; i < length; ++i) {
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02x", static_cast<const uint8_t*>(id)[i]);
      *hex += digits;
    }
  }
  // The ELF handle is ended before its descriptor is closed.
  if (elf != nullptr) elf_end(elf);
  close(fd);
  return hex;
}

// Checks only that the file exists and parses. The map_id is not compared, so a map of another
// build is accepted. Read errors pass through unchanged.
vexlor::Result<DebugMap> read_debug_map_file(const std::string& module_path) {
  const std::string path = debug_map_path(module_path);
  std::error_code failure;
  if (!fs::exists(path, failure))
    return vexlor::error("the debug map " + path + " of the game module " + module_path + " is missing");
  auto bytes = read_whole_file(path);
  if (!bytes) return vexlor::error(bytes.error());
  return parse_debug_map(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), path);
}

// Exact string comparison of the two ids. Any difference is reported as a stale map with both ids.
vexlor::Result<DebugMap> read_debug_map(const std::string& module_path, std::string_view module_map_id) {
  auto map = read_debug_map_file(module_path);
  if (!map) return map;
  if (map->map_id != module_map_id)
    return vexlor::error("the debug map " + debug_map_path(module_path) + " is stale: its map_id " + map->map_id +
                         " is not the module's " + std::string(module_map_id) +
                         " (rebuild the module and its map together)");
  return map;
}

// The symbol's object pointer is copied bitwise into the function pointer type, with the sizes
// asserted equal. A null id from the module is returned as an empty string.
std::optional<std::string> module_debug_map_id(void* module) {
  void* symbol = dlsym(module, VEXLOR_DEBUG_MAP_ID_SYMBOL);
  if (symbol == nullptr) return std::nullopt;
  VexlorDebugMapIdFn map_id = nullptr;
  static_assert(sizeof map_id == sizeof symbol);
  std::memcpy(&map_id, &symbol, sizeof symbol);
  const char* id = map_id();
  return std::string(id != nullptr ? id : "");
}

// A module without the id symbol is refused before any file is read.
vexlor::Result<DebugMap> read_module_debug_map(const std::string& module_path, void* module) {
  const auto id = module_debug_map_id(module);
  if (!id)
    return vexlor::error("the game module " + module_path + " is not instrumented (it does not export " +
                         VEXLOR_DEBUG_MAP_ID_SYMBOL + "); build and load libquillfen_maze_dev.so");
  return read_debug_map(module_path, *id);
}

// The result points into map.functions. It is null for an unknown id.
const DebugFunction* function_by_id(const DebugMap& map, uint32_t id) {
  const auto found = map.by_id.find(id);
  return found == map.by_id.end() ? nullptr : &map.functions[found->second];
}

// by_name's std::less<> lets a string_view be looked up without building a string.
const DebugFunction* function_by_name(const DebugMap& map, std::string_view name) {
  const auto found = map.by_name.find(name);
  return found == map.by_name.end() ? nullptr : &map.functions[found->second];
}

// A null map is allowed and gives "function <id>", as an unknown id does.
std::string function_name(const DebugMap* map, uint32_t id) {
  const DebugFunction* function = map != nullptr ? function_by_id(*map, id) : nullptr;
  return function != nullptr ? function->name : "function " + std::to_string(id);
}

std::optional<StatementLine> statement_at(const DebugMap& map, const std::string& source_path, uint32_t line) {
  const auto file = map.by_file.find(resolved_path(source_path));
  if (file == map.by_file.end()) return std::nullopt;
  const DebugFunction* innermost = nullptr;
  for (const size_t index : file->second) {
    const DebugFunction& function = map.functions[index];
    if (line < function.first_line || line > function.last_line) continue;
    if (innermost == nullptr || function.last_line - function.first_line < innermost->last_line - innermost->first_line)
      innermost = &function;
  }
  if (innermost == nullptr) return std::nullopt;
  const auto next = std::lower_bound(innermost->lines.begin(), innermost->lines.end(), line);
  // A line after the chosen function's last statement gives nothing. The search does not go on to
  // an outer function.
  if (next == innermost->lines.end()) return std::nullopt;
  return StatementLine{innermost, *next};
}

}  // namespace quillfen_host
