# The variant module's edits of the game's sources, as a developer would make
# them: state.tree with one field line added at the top of a module, and
# literals.hpp with another text for the help line. Run with cmake -P and
# -DGAME_DIR, -DOUT_DIR, -DADDED_MODULE, -DADDED_FIELD ("name type") and
# -DHELP_LINE; an edit that finds nothing to change stops the build.
file(READ ${GAME_DIR}/state.tree tree)
string(REPLACE "\nmodule ${ADDED_MODULE}\n" "\nmodule ${ADDED_MODULE}\n  ${ADDED_FIELD}\n" edited_tree "${tree}")
if(edited_tree STREQUAL tree)
  message(FATAL_ERROR "${GAME_DIR}/state.tree declares no module ${ADDED_MODULE}")
endif()
file(WRITE ${OUT_DIR}/state.tree "${edited_tree}")

file(READ ${GAME_DIR}/literals.hpp literals)
string(REGEX REPLACE "X\\(help_line, \"[^\"]*\"\\)" "X(help_line, \"${HELP_LINE}\")" edited_literals "${literals}")
if(edited_literals STREQUAL literals)
  message(FATAL_ERROR "${GAME_DIR}/literals.hpp has no help_line literal to change")
endif()
file(WRITE ${OUT_DIR}/literals.hpp "${edited_literals}")
