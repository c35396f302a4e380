// The debug map of an instrumented game module: the JSON file beside the
// module that names the function ids, source lines and value slots the
// module reports to the statement debugger and the profiler.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "result.hpp"

namespace quillfen_host {

struct DebugLocal {
  uint32_t slot = 0;
  std::string name;
  uint32_t type_tag = 0;  // VEXLOR_DEBUG_TYPE_*
};

struct DebugFunction {
  uint32_t id = 0;
  std::string name;  // qualified
  std::string file;  // absolute path of the game source file
  uint32_t first_line = 0;
  uint32_t last_line = 0;
  std::vector<DebugLocal> locals;  // by slot, ascending
  std::vector<uint32_t> lines;     // the lines that hold a statement, ascending
};

struct DebugMap {
  std::string path;  // the map file
  std::string map_id;
  std::vector<DebugFunction> functions;
  std::unordered_map<uint32_t, size_t> by_id;
  std::map<std::string, size_t, std::less<>> by_name;
  // The functions of each source file, by the file's resolved path.
  std::map<std::string, std::vector<size_t>, std::less<>> by_file;
};

// A statement a source line leads to: the function and its statement line.
struct StatementLine {
  const DebugFunction* function;
  uint32_t line;
};

// libquillfen_maze_dev.so -> libquillfen_maze_dev.map.json, beside it.
std::string debug_map_path(const std::string& module_path);

// Reads a map's text; every failure names `path`.
// The instrumented build beside a game module (libgame.so ->
// libgame_dev.so), when there is one and the module is not it.
std::optional<std::string> instrumented_module_beside(const std::string& module_path);

vexlor::Result<DebugMap> parse_debug_map(std::string_view text, const std::string& path);

// The GNU build id of an ELF file in hex, or nothing when it has none.
std::optional<std::string> elf_build_id(const std::string& path);

// Reads the map beside a module file, whichever build it was written for.
vexlor::Result<DebugMap> read_debug_map_file(const std::string& module_path);

// Reads and checks the map beside the module whose vexlor_debug_map_id_v1
// answered `module_map_id`: a missing file, bad JSON, another schema or
// another id (a stale map) each fail with a message naming the file.
vexlor::Result<DebugMap> read_debug_map(const std::string& module_path, std::string_view module_map_id);

// The map id an opened module answers, or nothing when it exports no
// vexlor_debug_map_id_v1 (a module that is not instrumented).
std::optional<std::string> module_debug_map_id(void* module);

// The map of an opened module: read_debug_map with its id, or why there is
// none.
vexlor::Result<DebugMap> read_module_debug_map(const std::string& module_path, void* module);

const DebugFunction* function_by_id(const DebugMap& map, uint32_t id);
const DebugFunction* function_by_name(const DebugMap& map, std::string_view name);
// A readable name for a function id: its name, or "function <id>" when the
// map does not know it.
std::string function_name(const DebugMap* map, uint32_t id);

// The statement a breakpoint on (source file, line) stops at: the innermost
// function whose lines span it, at that line or the next statement line of
// that function; nothing when no function spans the line or none of its
// statements comes at or after it. Paths are compared as files, so a
// relative or linked path names the same file as the map's absolute one.
std::optional<StatementLine> statement_at(const DebugMap& map, const std::string& source_path, uint32_t line);

}  // namespace quillfen_host
