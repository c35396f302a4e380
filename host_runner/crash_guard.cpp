/*
 * Catches fatal signals raised in the game module's code and turns them into a Crash the runner
 * can describe. install_crash_guard sets the handler on an alternate stack. guarded_call records a
 * sigsetjmp target and sets the armed flag. If a signal arrives while armed, on_fatal_signal saves
 * the signal, instruction, address and a backtrace in the single GuardState, then jumps back.
 * last_crash later works out the culprit from the saved frames, and describe_crash resolves it to
 * a file, offset and demangled symbol by reading the ELF file's symbol tables.
 */
#include "crash_guard.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <signal.h>
#include <ucontext.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace quillfen_host {

namespace {

// SIGABRT is included so that abort from a failed check in the module is caught as well.
constexpr std::array<int, 5> guarded_signals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Room for the handler to run when the fault was the normal stack running out.
constexpr size_t alternate_stack_bytes = 64 * 1024;

constexpr int max_frames = 48;

// Written by the handler and read after the jump. `armed` is a volatile sig_atomic_t because
// ordinary code sets it and the handler reads it.
struct GuardState {
  sigjmp_buf jump;
  volatile sig_atomic_t armed = 0;
  Crash crash;
  std::array<void*, max_frames> frames{};
  int frame_count = 0;
};

// A function-local static, so there is one guard state for the whole process.
GuardState& guard() {
  static GuardState state;
  return state;
}

// Only x86-64 reads the faulting instruction from the context; elsewhere it is 0, and place_of
// then reports "at 0x0".
uintptr_t instruction_of(void* context) {
#if defined(__x86_64__)
  return static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#else
  (void)context;
  return 0;
#endif
}

void on_fatal_signal(int signal, siginfo_t* info, void* context) {
  GuardState& state = guard();
  // Unarmed, the default action is restored and the signal raised again. With SA_NODEFER it is
  // delivered at once and ends the process as it normally would.
  if (state.armed == 0) {
    // Not in the module's code: die of it as the signal would.
    ::signal(signal, SIG_DFL);
    raise(signal);
    return;
  }
  // Disarmed first, so a second fault inside the handler takes the default path instead of jumping
  // again.
  state.armed = 0;
  state.crash.signal = signal;
  state.crash.instruction = instruction_of(context);
  state.crash.address = reinterpret_cast<uintptr_t>(info->si_addr);
  state.frame_count = backtrace(state.frames.data(), max_frames);
  // Returns to guarded_call's sigsetjmp with 1. Because that call saved the mask, the signal mask
  // is restored as well.
  siglongjmp(state.jump, 1);
}

// The function symbol of an ELF file that holds `offset` (an address
// relative to the file's load base): .symtab when the file has one, else
// .dynsym.
std::optional<std::string> symbol_at(const std::string& file, uintptr_t offset) {
  // A file that cannot be read gives no bytes and so no symbol.
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < sizeof(Elf64_Ehdr)) return std::nullopt;
  Elf64_Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return std::nullopt;
  // Refuses a section table that does not fit inside the file before any of it is copied.
  if (header.e_shoff == 0 || header.e_shoff + uint64_t{header.e_shnum} * sizeof(Elf64_Shdr) > bytes.size())
    return std::nullopt;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), bytes.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  // Searches .symtab first, then .dynsym, and returns the first function symbol whose range holds
  // the offset.
  for (uint32_t wanted : {uint32_t{SHT_SYMTAB}, uint32_t{SHT_DYNSYM}}) {
    for (const Elf64_Shdr& table : sections) {
      if (table.sh_type != wanted || table.sh_link >= sections.size() || table.sh_entsize != sizeof(Elf64_Sym))
        continue;
      const Elf64_Shdr& names = sections[table.sh_link];
      if (table.sh_offset + table.sh_size > bytes.size() || names.sh_offset + names.sh_size > bytes.size()) continue;
      for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= table.sh_size; at += sizeof(Elf64_Sym)) {
        Elf64_Sym symbol;
        std::memcpy(&symbol, bytes.data() + table.sh_offset + at, sizeof symbol);
        if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || offset < symbol.st_value ||
            offset >= symbol.st_value + symbol.st_size || symbol.st_name >= names.sh_size)
          continue;
        const char* name = bytes.data() + names.sh_offset + symbol.st_name;
        // strnlen stops at the string table's end in case the name has no terminator.
        const size_t length = strnlen(name, names.sh_size - symbol.st_name);
        return std::string(name, length);
      }
    }
  }
  return std::nullopt;
}

std::string demangled(const std::string& name) {
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> readable(
      abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
  // Names that do not demangle, such as C names, come back unchanged.
  return status == 0 && readable ? std::string(readable.get()) : name;
}

std::string hex(uintptr_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// "in quillfen::update_player() (libquillfen_maze.so+0x1234)", or where the
// address is when no symbol covers it.
std::string place_of(uintptr_t instruction) {
  Dl_info info{};
  if (instruction == 0 || dladdr(reinterpret_cast<void*>(instruction), &info) == 0 || info.dli_fname == nullptr)
    return "at " + hex(instruction);
  // The offset relative to the load base is what the symbol values of a shared object are compared
  // against.
  const uintptr_t offset = instruction - reinterpret_cast<uintptr_t>(info.dli_fbase);
  const std::string file = info.dli_fname;
  // rfind on a name without '/' gives npos, and npos + 1 wraps to 0, so the whole name is kept.
  const std::string where = file.substr(file.rfind('/') + 1) + "+" + hex(offset);
  const std::optional<std::string> symbol = symbol_at(file, offset);
  return symbol ? "in " + demangled(*symbol) + " (" + where + ")" : "in " + where;
}

std::string object_of(uintptr_t address) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(address), &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

bool is_system_library(const std::string& object) {
  const std::string name = object.substr(object.rfind('/') + 1);
  // The sanitizers' runtimes stand between the game and the C library when
  // the runner is built with them.
  return name.starts_with("libc.so") || name.starts_with("libstdc++") || name.starts_with("libgcc_s") ||
         name.starts_with("ld-linux") || name.starts_with("libasan") || name.starts_with("libubsan") ||
         name.starts_with("liblsan") || name.starts_with("libtsan");
}

// Where the game's code was: the faulting instruction, or, when that lies in
// the C library (abort, a failed check), the innermost caller outside it and
// outside this program.
uintptr_t culprit(const GuardState& state) {
  // The object holding this code, whose own frames (the handler, backtrace) are skipped.
  const std::string self = object_of(reinterpret_cast<uintptr_t>(&culprit));
  if (!is_system_library(object_of(state.crash.instruction))) return state.crash.instruction;
  for (int i = 0; i < state.frame_count; ++i) {
    // A return address points after its call.
    const uintptr_t address = reinterpret_cast<uintptr_t>(state.frames[static_cast<size_t>(i)]) - 1;
    const std::string object = object_of(address);
    if (!object.empty() && object != self && !is_system_library(object)) return address;
  }
  return state.crash.instruction;
}

}  // namespace

// Guarded by a static flag, so repeated calls install nothing more.
void install_crash_guard() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // The first backtrace loads the unwinder: not in a signal handler.
  void* warm_up[1];
  backtrace(warm_up, 1);
  // Static, so the alternate stack outlives this call for as long as the handler may use it.
  static std::vector<char> alternate_stack(alternate_stack_bytes);
  stack_t stack{};
  stack.ss_sp = alternate_stack.data();
  stack.ss_size = alternate_stack.size();
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  // SA_NODEFER leaves the signal unblocked in the handler, so raise in the unarmed path takes
  // effect immediately.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int signal : guarded_signals) sigaction(signal, &action, nullptr);
}

sigjmp_buf& crash_jump_target() { return guard().jump; }

void set_crash_guard_armed(bool armed) { guard().armed = armed ? 1 : 0; }

// The culprit is worked out here, from the frames the handler saved, rather than inside the
// handler.
Crash last_crash() {
  Crash crash = guard().crash;
  crash.culprit = culprit(guard());
  return crash;
}

std::string signal_name(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "signal " + std::to_string(signal);
  }
}

std::string describe_crash(const Crash& crash) {
  std::string text = "the game crashed: " + signal_name(crash.signal);
  // Only SIGSEGV and SIGBUS carry a meaningful faulting address, so only they show it.
  if (crash.signal == SIGSEGV || crash.signal == SIGBUS) text += " (address " + hex(crash.address) + ")";
  return text + " " + place_of(crash.culprit);
}

}  // namespace quillfen_host
