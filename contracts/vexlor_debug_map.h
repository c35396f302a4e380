/* The instrumented game module and its debug map: what the instrumented
 * build (libquillfen_maze_dev.so) reports to the statement debugger and the
 * profiler, and the map file beside it that names what it reports.
 *
 * Crosses: the instrumented module (and its map file) -> a host.
 * Implemented by: the source instrumenter (tools/instrument/), which writes
 * the instrumented game sources, the map and the map's id into the build tree.
 * Read by: the host runner (its debug adapter and its profile reports).
 * Lifetimes: the map is a file that lives beside its module; the module's
 * exported map id (vexlor_debug_map_id_v1) tells a host whether a map on the
 * disk is the one the module was built with.
 *
 * The map is a JSON file beside the module, named after it with ".so"
 * replaced by ".map.json" (libquillfen_maze_dev.so ->
 * libquillfen_maze_dev.map.json):
 *
 *   {
 *     "schema": "quillfen-debug-map-1",
 *     "map_id": "<16 lowercase hex digits>",
 *     "functions": [
 *       { "id": <uint32>,            FNV-1a 32 of "name"
 *         "name": "quillfen::generate_maze_step",
 *         "file": "<absolute path of the game source file>",
 *         "first_line": <line of the definition>, "last_line": <its closing brace>,
 *         "locals": [ { "slot": <uint32>, "name": "budget", "type": "int" | "bool" | "float" } ],
 *         "lines": [ <every line that holds a statement, ascending> ] }
 *     ]
 *   }
 *
 * "name" is the qualified name; overloads of one qualified name carry their
 * parameter types too ("quillfen::clamp(int, int)"). Slots are unique within
 * a function (parameters first, then locals in source order); the type tag a
 * value is reported with is the VEXLOR_DEBUG_TYPE_* of its "type".
 *
 * The instrumented module exports vexlor_debug_map_id_v1, which answers the
 * map_id of the map written with its sources: a map whose id differs is stale. */
#ifndef VEXLOR_DEBUG_MAP_H
#define VEXLOR_DEBUG_MAP_H

#define VEXLOR_DEBUG_MAP_SCHEMA "quillfen-debug-map-1"
#define VEXLOR_DEBUG_MAP_SUFFIX ".map.json"
#define VEXLOR_DEBUG_MAP_ID_SYMBOL "vexlor_debug_map_id_v1"

/* The type tags of reported values: X(name, tag, word in the map). */
#define VEXLOR_DEBUG_TYPE_ENTRIES(X) \
  X(INT, 0u, "int")                  \
  X(BOOL, 1u, "bool")                \
  X(FLOAT, 2u, "float")

#define VEXLOR_DEBUG_TYPE_TAG(name, tag, word) VEXLOR_DEBUG_TYPE_##name = tag,
enum { VEXLOR_DEBUG_TYPE_ENTRIES(VEXLOR_DEBUG_TYPE_TAG) };
#undef VEXLOR_DEBUG_TYPE_TAG

#ifdef __cplusplus
extern "C" {
#endif

/* Exported by the instrumented module only. */
typedef const char* (*VexlorDebugMapIdFn)(void);

#ifdef __cplusplus
}
#endif

#endif
