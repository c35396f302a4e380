# A variant's edits of the game's sources, as a developer would make them.
# Run with cmake -P and -DGAME_DIR, -DOUT_DIR, -DSOURCES (the game's .cpp and
# .hpp files, relative to GAME_DIR, comma-separated), and any of:
#   -DADDED_MODULE, -DADDED_FIELD ("name type")  a field line added at the top of a module of state.tree
#   -DHELP_LINE                                  another text for the help line in literals.hpp
#   -DRENAMED_MODULE, -DRENAMED_FROM, -DRENAMED_TO
#                                                a field of a module renamed in state.tree and in every
#                                                source that names it (module::from, as in app::player::cell)
# Every file is written to OUT_DIR, edited or as it is; an edit that finds
# nothing to change stops the build.
function(edited_or_fail text edited what)
  if(edited STREQUAL text)
    message(FATAL_ERROR "${what}")
  endif()
endfunction()

file(READ ${GAME_DIR}/state.tree tree)
set(edited_tree "${tree}")
if(ADDED_MODULE)
  string(REPLACE "\nmodule ${ADDED_MODULE}\n" "\nmodule ${ADDED_MODULE}\n  ${ADDED_FIELD}\n" edited_tree "${edited_tree}")
  edited_or_fail("${tree}" "${edited_tree}" "${GAME_DIR}/state.tree declares no module ${ADDED_MODULE}")
endif()
set(renamed_pattern "")
if(RENAMED_MODULE)
  set(before "${edited_tree}")
  string(REGEX REPLACE "(\nmodule ${RENAMED_MODULE}\n([^\n]+\n)*)  ${RENAMED_FROM} " "\\1  ${RENAMED_TO} "
    edited_tree "${edited_tree}")
  edited_or_fail("${before}" "${edited_tree}"
    "${GAME_DIR}/state.tree has no field ${RENAMED_FROM} in module ${RENAMED_MODULE}")
  string(REGEX REPLACE ".*\\." "" renamed_namespace "${RENAMED_MODULE}")
  set(renamed_pattern "${renamed_namespace}::${RENAMED_FROM}([^_A-Za-z0-9])")
endif()
file(WRITE ${OUT_DIR}/state.tree "${edited_tree}")

string(REPLACE "," ";" SOURCES "${SOURCES}")
set(renamed_sources 0)
foreach(source IN LISTS SOURCES)
  file(READ ${GAME_DIR}/${source} text)
  if(source STREQUAL "literals.hpp" AND HELP_LINE)
    string(REGEX REPLACE "X\\(help_line, \"[^\"]*\"\\)" "X(help_line, \"${HELP_LINE}\")" edited "${text}")
    edited_or_fail("${text}" "${edited}" "${GAME_DIR}/literals.hpp has no help_line literal to change")
    set(text "${edited}")
  endif()
  if(renamed_pattern)
    string(REGEX REPLACE "${renamed_pattern}" "${renamed_namespace}::${RENAMED_TO}\\1" edited "${text}")
    if(NOT edited STREQUAL text)
      math(EXPR renamed_sources "${renamed_sources} + 1")
    endif()
    set(text "${edited}")
  endif()
  get_filename_component(out_dir ${OUT_DIR}/${source} DIRECTORY)
  file(MAKE_DIRECTORY ${out_dir})
  file(WRITE ${OUT_DIR}/${source}.new "${text}")
  file(COPY_FILE ${OUT_DIR}/${source}.new ${OUT_DIR}/${source} ONLY_IF_DIFFERENT)
  file(REMOVE ${OUT_DIR}/${source}.new)
endforeach()
if(renamed_pattern AND renamed_sources EQUAL 0)
  message(FATAL_ERROR "no source names ${renamed_namespace}::${RENAMED_FROM}")
endif()
