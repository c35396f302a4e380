// The runner's manual page (quillfen.6), made from the text of --help, so
// that the two never tell different things.
#pragma once

#include <string>
#include <string_view>

namespace quillfen_host {

struct ManualPageHeader {
  std::string_view name;     // the command: quillfen
  std::string_view section;  // 6, the games
  std::string_view date;     // of the release, as YYYY-MM-DD
  std::string_view source;   // the package and its version
  std::string_view summary;  // what follows "name \-" in NAME
};

// The help text in roff's man macros. The help's layout is read as it is
// written: blocks between blank lines; the first is the usage (SYNOPSIS), the
// second the description; a block whose first line is flush left and whose
// other lines are indented is a list under a heading (an entry's name from
// the third column, its text after two spaces or on the lines below, indented
// further); "Playing" becomes PLAYING and the other lists OPTIONS' subsections;
// other blocks are paragraphs, their indented lines kept as they are, and
// "Input file format:" and "Exit status:" begin sections of their own.
std::string manual_page(std::string_view help, const ManualPageHeader& header);

}  // namespace quillfen_host
