# Brickfall's sources copied with the edit a developer might make while the
# game runs: another colour for the silver of the bricks that take two hits.
# Run with cmake -P and -DFROM (the game's folder), -DTO, -DFILES (paths
# relative to FROM, comma-separated) and -DSILVER (the new colour as C++
# initialiser text, "1.0f, 0.8f, 0.3f"). Stops the build when the edit finds
# nothing to change.
string(REPLACE "," ";" FILES "${FILES}")
foreach(file IN LISTS FILES)
  file(READ ${FROM}/${file} text)
  if(file STREQUAL "draw.cpp")
    string(REGEX REPLACE "constexpr Colour silver = {[^}]*};" "constexpr Colour silver = {${SILVER}};" edited "${text}")
    if(edited STREQUAL text)
      message(FATAL_ERROR "${FROM}/draw.cpp has no silver colour to change")
    endif()
    set(text "${edited}")
  endif()
  get_filename_component(dir ${TO}/${file} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${TO}/${file}.new "${text}")
  file(COPY_FILE ${TO}/${file}.new ${TO}/${file} ONLY_IF_DIFFERENT)
  file(REMOVE ${TO}/${file}.new)
endforeach()
