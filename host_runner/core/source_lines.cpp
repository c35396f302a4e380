#include "source_lines.hpp"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdwfl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace quillfen_host {

namespace {

namespace fs = std::filesystem;

std::string text_attribute(Dwarf_Die* die, unsigned int name) {
  Dwarf_Attribute attribute;
  const char* text = dwarf_formstring(dwarf_attr_integrate(die, name, &attribute));
  return text != nullptr ? text : "";
}

uint64_t number_attribute(Dwarf_Die* die, unsigned int name) {
  Dwarf_Attribute attribute;
  Dwarf_Word value = 0;
  return dwarf_formudata(dwarf_attr(die, name, &attribute), &value) == 0 ? value : 0;
}

// The routine a subprogram or an inlined call is of, by its linkage name
// when it has one.
std::string routine_of(Dwarf_Die* die) {
  for (unsigned int name : {DW_AT_linkage_name, DW_AT_MIPS_linkage_name, DW_AT_name}) {
    const std::string text = text_attribute(die, name);
    if (!text.empty()) return demangled(text);
  }
  return {};
}

// `file` from the folder that holds both it and `build_folder`; absolute
// when only the root does.
std::string from_source_tree(const std::string& file, const std::string& build_folder) {
  const fs::path path = fs::path(file).lexically_normal();
  const fs::path build = fs::path(build_folder).lexically_normal();
  if (!path.is_absolute() || !build.is_absolute()) return file;
  const auto common = std::mismatch(path.begin(), path.end(), build.begin(), build.end()).first;
  fs::path root;
  for (auto part = path.begin(); part != common; ++part) root /= *part;
  if (root == path.root_path()) return file;
  return path.lexically_relative(root).string();
}

// Where code stands in a compile unit: its file and line.
struct Line {
  std::string file;
  int line = 0;
};

Line line_at(Dwarf_Die* unit, Dwarf_Addr pc) {
  Dwarf_Line* line = dwarf_getsrc_die(unit, pc);
  const char* file = line != nullptr ? dwarf_linesrc(line, nullptr, nullptr) : nullptr;
  int number = 0;
  if (file == nullptr || dwarf_lineno(line, &number) != 0) return {};
  return {file, number};
}

// Where an inlined call stands in the routine it was inlined into.
Line call_of(Dwarf_Die* unit, Dwarf_Die* inlined) {
  Dwarf_Files* files = nullptr;
  size_t count = 0;
  const uint64_t index = number_attribute(inlined, DW_AT_call_file);
  if (dwarf_getsrcfiles(unit, &files, &count) != 0 || index >= count) return {};
  const char* file = dwarf_filesrc(files, index, nullptr, nullptr);
  if (file == nullptr) return {};
  return {file, static_cast<int>(number_attribute(inlined, DW_AT_call_line))};
}

// The frames at `pc` of a compile unit, innermost first: one per inlined
// call, then the routine that holds them, `routine` when the symbol table
// named it.
std::vector<SourceFrame> frames_in_unit(Dwarf_Die* unit, Dwarf_Addr pc, const std::string& routine) {
  const std::string build_folder = text_attribute(unit, DW_AT_comp_dir);
  std::vector<SourceFrame> frames;
  Line at = line_at(unit, pc);
  Dwarf_Die* scopes = nullptr;
  const int count = dwarf_getscopes(unit, pc, &scopes);
  std::string outermost = routine;
  for (int i = 0; i < count; ++i) {
    Dwarf_Die* scope = &scopes[i];
    if (dwarf_tag(scope) == DW_TAG_subprogram) {
      if (outermost.empty()) outermost = routine_of(scope);
      break;
    }
    if (dwarf_tag(scope) != DW_TAG_inlined_subroutine) continue;
    frames.push_back({routine_of(scope), at.file, at.line});
    at = call_of(unit, scope);
  }
  std::free(scopes);
  frames.push_back({outermost, at.file, at.line});
  for (SourceFrame& frame : frames)
    if (!frame.file.empty()) frame.file = from_source_tree(frame.file, build_folder);
  return frames;
}

}  // namespace

// This process's loaded objects, as /proc/self/maps lists them; their files
// (and separate debug files, by build id) are opened when first asked about.
SourceLines::SourceLines() : session_(nullptr, &dwfl_end) {
  static char* debuginfo_path = nullptr;
  static const Dwfl_Callbacks callbacks = {.find_elf = dwfl_linux_proc_find_elf,
                                           .find_debuginfo = dwfl_standard_find_debuginfo,
                                           .section_address = nullptr,
                                           .debuginfo_path = &debuginfo_path};
  session_.reset(dwfl_begin(&callbacks));
  if (session_ && (dwfl_linux_proc_report(session_.get(), getpid()) != 0 ||
                   dwfl_report_end(session_.get(), nullptr, nullptr) != 0))
    session_.reset();
}

std::vector<SourceFrame> SourceLines::frames(uintptr_t address) const {
  Dwfl_Module* module = session_ ? dwfl_addrmodule(session_.get(), address) : nullptr;
  if (module == nullptr) return {};
  GElf_Off offset = 0;
  GElf_Sym symbol{};
  const char* name = dwfl_module_addrinfo(module, address, &offset, &symbol, nullptr, nullptr, nullptr);
  const std::string routine = name != nullptr ? demangled(name) : "";
  Dwarf_Addr bias = 0;
  Dwarf_Die* unit = dwfl_module_addrdie(module, address, &bias);
  if (unit == nullptr) return {SourceFrame{routine, "", 0}};
  return frames_in_unit(unit, address - bias, routine);
}

std::string demangled(const std::string& name) {
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> readable(
      abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
  return status == 0 && readable ? std::string(readable.get()) : name;
}

}  // namespace quillfen_host
