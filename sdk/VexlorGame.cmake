# Building a game on the Vexlor engine: vexlor_add_game() and the functions
# it is made of. The engine's own build includes this file with the Vexlor::
# targets as aliases of its targets; the installed package's
# VexlorConfig.cmake includes it with them imported. Every game, the maze
# and the examples among them, is built by these functions the same way.
#
# It needs the targets
#   Vexlor::engine           what game code compiles against and links: the
#                            contracts, the game seam and the game kit
#   Vexlor::bridge, Vexlor::runtime, Vexlor::entry_points
#                            what a module links besides the game
#   Vexlor::state_tree_gen   the state-tree generator
#   Vexlor::sound_synth      the sound synthesiser
# and the variables
#   VEXLOR_ENGINE_ROOT_TREE       the root block of every state tree
#   VEXLOR_MODULE_EXPORTS_MAP     the module's version script
#   VEXLOR_COMPANION_EXPORTS_MAP  the companion's version script
#   VEXLOR_INSTRUMENT_SCRIPT, VEXLOR_INSTRUMENT_INCLUDE_DIR, VEXLOR_DEBUG_MAP_CONTRACT
#                                 the source instrumenter, its header and the
#                                 debug map's contract

include_guard(GLOBAL)

# The instrumenter runs on libclang's Python binding: Debian's python3-clang-14,
# which /usr/bin/python3 sees (a Python first on PATH may not).
set(VEXLOR_INSTRUMENT_PYTHON /usr/bin/python3 CACHE FILEPATH "Python 3 that can import clang.cindex")
execute_process(COMMAND ${VEXLOR_INSTRUMENT_PYTHON} -c "import clang.cindex; clang.cindex.Index.create()"
  RESULT_VARIABLE vexlor_clang_python_result OUTPUT_QUIET ERROR_QUIET)
if(vexlor_clang_python_result EQUAL 0)
  set(VEXLOR_CAN_INSTRUMENT ON)
else()
  set(VEXLOR_CAN_INSTRUMENT OFF)
endif()
option(VEXLOR_DEV_MODULES "Build each game's instrumented module lib<name>_dev.so for the debugger and profiler"
  ${VEXLOR_CAN_INSTRUMENT})
if(VEXLOR_DEV_MODULES AND NOT VEXLOR_CAN_INSTRUMENT)
  message(FATAL_ERROR "The instrumented game modules need ${VEXLOR_INSTRUMENT_PYTHON} with the clang module: "
    "install python3-clang-14 and libclang1-14, or set VEXLOR_INSTRUMENT_PYTHON, or configure with "
    "-DVEXLOR_DEV_MODULES=OFF")
endif()

# Game code carries its DWARF line tables (-g1: lines and inlined calls, no
# variables) in every build type, so that a crash line names the file and
# line of each of the game's frames; -g changes no generated code, and the
# Debian package strips them. Debug and RelWithDebInfo have their own -g.
set(VEXLOR_GAME_LINE_TABLES $<$<NOT:$<CONFIG:Debug,RelWithDebInfo>>:-g1>)

# A module links with --no-undefined, except when VEXLOR_ALLOW_UNDEFINED is
# set: under a sanitizer, whose run-time the executable brings.
if(NOT DEFINED VEXLOR_ALLOW_UNDEFINED)
  set(VEXLOR_ALLOW_UNDEFINED OFF)
endif()

# vexlor_link_game_module(<target> <game and bridge libraries>...): links a
# game module the one way every module is linked: the given libraries and the
# runtime whole into one shared library. -Bsymbolic makes the module's own
# references to main, tick and render bind to its own definitions even when
# the host that loads it has a main of its own; the version script keeps
# everything but the module's exports local.
function(vexlor_link_game_module target)
  target_compile_options(${target} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden
    ${VEXLOR_GAME_LINE_TABLES})
  target_link_libraries(${target} PRIVATE ${ARGN} $<LINK_LIBRARY:WHOLE_ARCHIVE,Vexlor::runtime>)
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic -Wl,--version-script=${VEXLOR_MODULE_EXPORTS_MAP})
  set_target_properties(${target} PROPERTIES LINK_DEPENDS ${VEXLOR_MODULE_EXPORTS_MAP})
  if(NOT VEXLOR_ALLOW_UNDEFINED)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# vexlor_game_module(<target> GAME <game library> [ENTRY_POINTS <sources>...]):
# a game module of a game's static library (its routines, its seam and its
# generated state tree), the bridge and the runtime, with the engine's entry
# points or, for a test, the given ones.
function(vexlor_game_module target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "GAME" "ENTRY_POINTS")
  add_library(${target} SHARED ${arg_ENTRY_POINTS})
  target_link_libraries(${target} PRIVATE Vexlor::engine)
  if(NOT arg_ENTRY_POINTS)
    target_link_libraries(${target} PRIVATE Vexlor::entry_points)
  endif()
  vexlor_link_game_module(${target}
    $<LINK_LIBRARY:WHOLE_ARCHIVE,Vexlor::bridge>
    $<LINK_LIBRARY:WHOLE_ARCHIVE,${arg_GAME}>)
endfunction()

# vexlor_generate_state_tree(<target> TREES <files>... STATE_DIR <dir>
#   KEYS_DIR <dir>): the target that writes a state tree from its declaration
# files, read in order (a game's: the engine's root block, then its
# state.tree): state_tree.hpp, state_tree.cpp, state_tables.hpp and
# state_manifest.tsv into STATE_DIR, and state_keys.hpp into KEYS_DIR, a
# folder of its own.
function(vexlor_generate_state_tree target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "STATE_DIR;KEYS_DIR" "TREES")
  set(outputs ${arg_STATE_DIR}/state_tree.hpp ${arg_STATE_DIR}/state_tree.cpp ${arg_STATE_DIR}/state_tables.hpp
    ${arg_STATE_DIR}/state_manifest.tsv ${arg_KEYS_DIR}/state_keys.hpp)
  list(GET arg_TREES -1 last_tree)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${arg_STATE_DIR} ${arg_KEYS_DIR}
    COMMAND $<TARGET_FILE:Vexlor::state_tree_gen> ${arg_TREES} ${arg_STATE_DIR} ${arg_KEYS_DIR}
    DEPENDS Vexlor::state_tree_gen ${arg_TREES}
    COMMENT "Generating the state tree of ${last_tree}"
    VERBATIM)
  # One target runs the generator, so parallel builds never run it twice at once.
  add_custom_target(${target} DEPENDS ${outputs})
endfunction()

# vexlor_instrument_sources(<target> OUT_DIR <dir> MAP <file> ID_SOURCE <file>
#   INCLUDE_DIRS <dirs> SOURCES <sources>): the target that writes the
# instrumented copies of <sources> into <dir> (under their file names), their
# debug map and the source exporting its id; a target compiling them depends
# on it. The include directories are those the sources are compiled with.
function(vexlor_instrument_sources target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUT_DIR;MAP;ID_SOURCE" "INCLUDE_DIRS;SOURCES")
  # Each source is parsed on its own, again only when it or a header it reads
  # (its depfile names them) changes.
  set(copies)
  set(parse_files)
  foreach(source IN LISTS arg_SOURCES)
    cmake_path(GET source FILENAME file_name)
    if(${arg_OUT_DIR}/${file_name} IN_LIST copies)
      message(FATAL_ERROR "vexlor_instrument_sources: two sources are named ${file_name}")
    endif()
    set(parse_file ${arg_OUT_DIR}/parsed/${file_name}.json)
    add_custom_command(
      OUTPUT ${parse_file}
      COMMAND ${VEXLOR_INSTRUMENT_PYTHON} ${VEXLOR_INSTRUMENT_SCRIPT} parse --out ${parse_file}
        --depfile ${parse_file}.d "--clang-arg=-I$<JOIN:${arg_INCLUDE_DIRS},;--clang-arg=-I>" ${source}
      DEPENDS ${source} ${VEXLOR_INSTRUMENT_SCRIPT}
      DEPFILE ${parse_file}.d
      COMMENT "Parsing ${file_name} for its instrumented copy"
      COMMAND_EXPAND_LISTS
      VERBATIM)
    list(APPEND copies ${arg_OUT_DIR}/${file_name})
    list(APPEND parse_files ${parse_file})
  endforeach()
  # The merge, without libclang, rewrites only the files whose text changed,
  # so that an edit recompiles only its own copy; the stamp says when it last ran.
  add_custom_command(
    OUTPUT ${arg_OUT_DIR}/instrumented.stamp
    BYPRODUCTS ${copies} ${arg_MAP} ${arg_ID_SOURCE}
    COMMAND ${VEXLOR_INSTRUMENT_PYTHON} ${VEXLOR_INSTRUMENT_SCRIPT} merge --contract ${VEXLOR_DEBUG_MAP_CONTRACT}
      --out-dir ${arg_OUT_DIR} --map ${arg_MAP} --id-source ${arg_ID_SOURCE} ${parse_files}
    COMMAND ${CMAKE_COMMAND} -E touch ${arg_OUT_DIR}/instrumented.stamp
    DEPENDS ${parse_files} ${VEXLOR_INSTRUMENT_SCRIPT} ${VEXLOR_DEBUG_MAP_CONTRACT}
    COMMENT "Instrumenting the sources of ${arg_OUT_DIR}"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${arg_OUT_DIR}/instrumented.stamp)
endfunction()

# The instrumented module <name>_dev: the game's sources rewritten so that
# every routine and statement reports to the profiler and the statement
# debugger, the seam sources and the state tree as they are, linked as the
# game's module is; its debug map lib<output name>_dev.map.json beside it.
function(vexlor_add_dev_module name output_dir output_name sources seam_sources)
  set(work_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_dev)
  set(map ${output_dir}/lib${output_name}_dev.map.json)
  set(id_source ${work_dir}/debug_map_id.cpp)
  set(instrumented ${sources})
  list(TRANSFORM instrumented REPLACE "^.*/" "${work_dir}/src/")
  get_target_property(state_dir ${name} VEXLOR_STATE_DIR)
  vexlor_instrument_sources(${name}_dev_instrumented OUT_DIR ${work_dir}/src MAP ${map} ID_SOURCE ${id_source}
    INCLUDE_DIRS "$<TARGET_PROPERTY:${name}_game,INCLUDE_DIRECTORIES>" SOURCES ${sources})
  # The sources are parsed with the generated state headers in place.
  add_dependencies(${name}_dev_instrumented ${name}_state_tree)

  # Compiled as the game is: its include directories (the folders of its
  # headers and its generated state among them) and the instrumentation's header.
  add_library(${name}_dev_game STATIC ${instrumented} ${id_source} ${seam_sources} ${state_dir}/state_tree.cpp)
  add_dependencies(${name}_dev_game ${name}_dev_instrumented)
  target_include_directories(${name}_dev_game PRIVATE ${VEXLOR_INSTRUMENT_INCLUDE_DIR}
    $<TARGET_PROPERTY:${name}_game,INCLUDE_DIRECTORIES>)
  target_link_libraries(${name}_dev_game PUBLIC Vexlor::engine)
  target_compile_options(${name}_dev_game PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden
    ${VEXLOR_GAME_LINE_TABLES})
  set_target_properties(${name}_dev_game PROPERTIES POSITION_INDEPENDENT_CODE ON)
  vexlor_game_module(${name}_dev GAME ${name}_dev_game)
  set_target_properties(${name}_dev PROPERTIES OUTPUT_NAME ${output_name}_dev LIBRARY_OUTPUT_DIRECTORY ${output_dir}
    VEXLOR_DEBUG_MAP ${map} VEXLOR_INSTRUMENTED_SOURCES "${sources}")
endfunction()

# The companion <name>_tools, lib<output name>_tools.so beside the module: the
# game's view for hosts and its autoplay bot, exporting
# vexlor_game_companion_v1 alone. Its code is also the object library
# <name>_companion, for its tests.
function(vexlor_add_companion name output_dir output_name sources)
  add_library(${name}_companion OBJECT ${sources})
  set(source_dirs ${sources})
  list(TRANSFORM source_dirs REPLACE "/[^/]*$" "")
  list(REMOVE_DUPLICATES source_dirs)
  target_include_directories(${name}_companion PUBLIC ${source_dirs})
  target_link_libraries(${name}_companion PUBLIC ${name}_state_keys Vexlor::engine)
  set_target_properties(${name}_companion PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  add_library(${name}_tools SHARED $<TARGET_OBJECTS:${name}_companion>)
  target_link_libraries(${name}_tools PRIVATE Vexlor::engine)
  target_link_options(${name}_tools PRIVATE -Wl,--version-script=${VEXLOR_COMPANION_EXPORTS_MAP})
  set_target_properties(${name}_tools PROPERTIES OUTPUT_NAME ${output_name}_tools
    LIBRARY_OUTPUT_DIRECTORY ${output_dir} LINK_DEPENDS ${VEXLOR_COMPANION_EXPORTS_MAP})
  if(NOT VEXLOR_ALLOW_UNDEFINED)
    target_link_options(${name}_tools PRIVATE -Wl,--no-undefined)
  endif()
  add_dependencies(${name} ${name}_tools)
endfunction()

# The game's files beside its module in assets/, where the runner has the
# graphics runtime look for them: the tree of assets_dir, the single files
# (under their own names) and a WAV of each sound recipe (<recipe name>.wav).
function(vexlor_add_game_assets name output_dir assets_dir files recipes)
  set(outputs)
  set(asset_dir ${output_dir}/assets)
  if(assets_dir)
    file(GLOB_RECURSE tree RELATIVE ${assets_dir} CONFIGURE_DEPENDS ${assets_dir}/*)
    foreach(file IN LISTS tree)
      add_custom_command(OUTPUT ${asset_dir}/${file}
        COMMAND ${CMAKE_COMMAND} -E copy ${assets_dir}/${file} ${asset_dir}/${file}
        DEPENDS ${assets_dir}/${file}
        COMMENT "Asset ${file} of ${name}"
        VERBATIM)
      list(APPEND outputs ${asset_dir}/${file})
    endforeach()
  endif()
  foreach(file IN LISTS files)
    cmake_path(GET file FILENAME file_name)
    add_custom_command(OUTPUT ${asset_dir}/${file_name}
      COMMAND ${CMAKE_COMMAND} -E copy ${file} ${asset_dir}/${file_name}
      DEPENDS ${file}
      COMMENT "Asset ${file_name} of ${name}"
      VERBATIM)
    list(APPEND outputs ${asset_dir}/${file_name})
  endforeach()
  foreach(recipe IN LISTS recipes)
    cmake_path(GET recipe STEM sound)
    add_custom_command(OUTPUT ${asset_dir}/${sound}.wav
      COMMAND ${CMAKE_COMMAND} -E make_directory ${asset_dir}
      COMMAND $<TARGET_FILE:Vexlor::sound_synth> ${recipe} ${asset_dir}/${sound}.wav
      DEPENDS Vexlor::sound_synth ${recipe}
      COMMENT "Asset ${sound}.wav of ${name}"
      VERBATIM)
    list(APPEND outputs ${asset_dir}/${sound}.wav)
  endforeach()
  add_custom_target(${name}_assets DEPENDS ${outputs})
  add_dependencies(${name} ${name}_assets)
endfunction()

# vexlor_add_game(NAME <name> STATE_TREE <state.tree> SOURCES <sources>...
#   [SEAM_SOURCES <sources>...] [COMPANION <sources>...] [ASSETS <dir>]
#   [ASSET_FILES <files>...] [SOUNDS <recipes>...] [INCLUDE_DIRS <dirs>...]
#   [OUTPUT_DIR <dir>] [OUTPUT_NAME <name>] [NO_DEV_MODULE])
#
# A game: its state tree generated from STATE_TREE (after the engine's root
# block), its SOURCES and SEAM_SOURCES compiled into the static library
# <name>_game against the engine, and of that, the bridge and the runtime the
# module <name>, lib<output name>.so in OUTPUT_DIR (default: this folder of
# the build). Beside it, when its tools are there:
#   - lib<output name>_dev.so and lib<output name>_dev.map.json (target
#     <name>_dev), the SOURCES instrumented for the debugger and the
#     profiler; SEAM_SOURCES, glue rather than routines, stay as they are;
#   - lib<output name>_tools.so (target <name>_tools) of the COMPANION sources;
#   - assets/: a copy of the ASSETS folder, the ASSET_FILES (a font of the
#     system, say) under their own names, and <name>.wav of each sound
#     recipe <name>.sound in SOUNDS, made by the sound synthesiser.
# The registry keys of the game's state are <name>_state_keys (an interface
# target with state_keys.hpp), for a companion and for tests. The module's
# properties VEXLOR_STATE_DIR, VEXLOR_KEYS_DIR and VEXLOR_STATE_MANIFEST name
# the generated files.
function(vexlor_add_game)
  cmake_parse_arguments(PARSE_ARGV 0 arg "NO_DEV_MODULE" "NAME;STATE_TREE;ASSETS;OUTPUT_DIR;OUTPUT_NAME"
    "SOURCES;SEAM_SOURCES;COMPANION;ASSET_FILES;SOUNDS;INCLUDE_DIRS")
  foreach(required IN ITEMS NAME STATE_TREE SOURCES)
    if(NOT arg_${required})
      message(FATAL_ERROR "vexlor_add_game: ${required} is missing")
    endif()
  endforeach()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vexlor_add_game: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(name ${arg_NAME})
  set(output_dir ${CMAKE_CURRENT_BINARY_DIR})
  if(arg_OUTPUT_DIR)
    set(output_dir ${arg_OUTPUT_DIR})
  endif()
  set(output_name ${name})
  if(arg_OUTPUT_NAME)
    set(output_name ${arg_OUTPUT_NAME})
  endif()
  foreach(list IN ITEMS STATE_TREE SOURCES SEAM_SOURCES COMPANION ASSETS ASSET_FILES SOUNDS)
    set(absolute)
    foreach(path IN LISTS arg_${list})
      cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
      list(APPEND absolute ${path})
    endforeach()
    set(arg_${list} ${absolute})
  endforeach()

  set(state_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_generated/state)
  set(keys_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_generated/state_keys)
  vexlor_generate_state_tree(${name}_state_tree TREES ${VEXLOR_ENGINE_ROOT_TREE} ${arg_STATE_TREE}
    STATE_DIR ${state_dir} KEYS_DIR ${keys_dir})
  add_library(${name}_state_keys INTERFACE)
  target_include_directories(${name}_state_keys INTERFACE ${keys_dir})
  add_dependencies(${name}_state_keys ${name}_state_tree)

  add_library(${name}_game STATIC ${arg_SOURCES} ${arg_SEAM_SOURCES} ${state_dir}/state_tree.cpp)
  target_include_directories(${name}_game PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${arg_INCLUDE_DIRS} ${state_dir}
    ${keys_dir})
  add_dependencies(${name}_game ${name}_state_tree)
  target_compile_options(${name}_game PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden
    ${VEXLOR_GAME_LINE_TABLES})
  set_target_properties(${name}_game PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(${name}_game PUBLIC Vexlor::engine)

  vexlor_game_module(${name} GAME ${name}_game)
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${output_name} LIBRARY_OUTPUT_DIRECTORY ${output_dir}
    VEXLOR_STATE_DIR ${state_dir} VEXLOR_KEYS_DIR ${keys_dir} VEXLOR_STATE_MANIFEST ${state_dir}/state_manifest.tsv)

  if(arg_COMPANION)
    vexlor_add_companion(${name} ${output_dir} ${output_name} "${arg_COMPANION}")
  endif()
  if(VEXLOR_DEV_MODULES AND NOT arg_NO_DEV_MODULE)
    vexlor_add_dev_module(${name} ${output_dir} ${output_name} "${arg_SOURCES}" "${arg_SEAM_SOURCES}")
    if(arg_COMPANION)
      add_dependencies(${name}_dev ${name}_tools)
    endif()
  endif()
  if(arg_ASSETS OR arg_ASSET_FILES OR arg_SOUNDS)
    vexlor_add_game_assets(${name} ${output_dir} "${arg_ASSETS}" "${arg_ASSET_FILES}" "${arg_SOUNDS}")
  endif()
endfunction()
