// Which routine and which source line code of this process belongs to,
// read with elfutils' libdwfl from the symbol table and the DWARF line
// tables of the object that holds it. Allocates, opens files: never in a
// signal handler.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct Dwfl;

namespace quillfen_host {

struct SourceFrame {
  std::string routine;  // demangled; empty when no symbol covers the code
  std::string file;     // empty when the object has no line table for the code
  int line = 0;
};

// The objects loaded in this process when made, each read when first asked
// about.
class SourceLines {
 public:
  SourceLines();

  // The frames of the code at `address`, innermost first: the routine the
  // instruction belongs to and, when that routine was inlined, each routine
  // it was inlined into, each at the line it stands at (the outer ones at
  // their call). One frame, without a file, when the object has no DWARF;
  // none when no loaded object holds the address.
  //
  // A file is named from the folder that holds both its compile unit's
  // build folder and it (the source tree, for a build folder inside it:
  // "vexlor_aot_module/player.cpp"), or by its absolute path when only the
  // root holds both.
  std::vector<SourceFrame> frames(uintptr_t address) const;

 private:
  std::unique_ptr<Dwfl, void (*)(Dwfl*)> session_;
};

// "quillfen::update_player()" for "_ZN8quillfen13update_playerEv"; a name
// that is not a mangled one as it is.
std::string demangled(const std::string& name);

}  // namespace quillfen_host
