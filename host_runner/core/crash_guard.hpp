// Catching a crash of the game module's code instead of dying with it, and
// telling it from a crash that is not the game's.
//
// A fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) whose fault lies
// in the guarded module's code, raised on the thread of a guarded call, jumps
// back out of that call with what happened: the caller rolls back to another
// build or keeps the game's last good state and ends the run. Only the
// module's frames are left by the jump: a guarded call is a plain function
// of the host that calls into the module and keeps no object of its own
// alive across it.
//
// Any other fatal signal (in the graphics runtime, in SDL, in the runner, on
// another thread, or in the module outside a guarded call) is not the
// game's: nothing is rolled back, since the library at fault may hold its
// locks or have broken its own data. The handler says where it happened,
// writes the last good state kept with keep_for_crash as a state file, and
// ends the process with exit status 1, calling nothing that may allocate.
//
// After a crash the module's code did not finish what it was doing: its
// state and its locks are whatever they were at the fault. The caller must
// never call that instance again.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillfen_host {

constexpr int max_game_callers = 16;

struct Crash {
  int signal = 0;
  uintptr_t instruction = 0;  // where the code was
  uintptr_t address = 0;      // the faulting address, for SIGSEGV and SIGBUS
  uintptr_t culprit = 0;      // the code at fault: the instruction, or its innermost caller outside the C library
  // The guarded module's frames that called the culprit, innermost first,
  // each an address inside its call.
  std::array<uintptr_t, max_game_callers> callers{};
  int caller_count = 0;
};

// Installs the handlers (once), on a stack of their own so a stack overflow
// can be reported too, and chooses the folder crash files go to.
void install_crash_guard();

// The game module instances whose code guarded calls run, known by any
// address inside them: added when an instance is loaded, removed before it
// is closed.
void guard_module_code(const void* address_in_module);
void unguard_module_code(const void* address_in_module);

// Calls call(context) as a guarded call; true when it returned, false when
// the guarded module's code crashed in it (last_crash() says how). Not
// reentrant: one guarded call at a time, on the game thread.
bool guarded_call(void (*call)(void* context), void* context);

// The same for an entry point of the module (main, tick, render).
bool guarded_entry(int32_t (*entry)(), int32_t* result);

Crash last_crash();

// "SIGSEGV", "SIGABRT", ...
std::string signal_name(int signal);

// "the game crashed: SIGSEGV (address 0x0) in quillfen::update_player() at
// vexlor_aot_module/player.cpp:85, called from quillfen::tick_game() at
// vexlor_aot_module/flow.cpp:212": the routine and line at fault, then each
// routine it was inlined into and each of the game module's frames that
// called it. Code of a module without DWARF is named by its routine and
// place in the module: "in quillfen::update_player()
// (libquillfen_maze.so+0x1234)".
std::string describe_crash(const Crash& crash);

// The last good state: what a crash outside the game's code writes as a
// state file, with the layout of the module that wrote the image. The bytes
// must stay as they are until the next call.
void keep_for_crash(std::span<const uint8_t> image, std::span<const uint8_t> record, std::string_view layout,
                    int64_t next_frame);

// Where a crashed game's last good state goes: the XDG state folder's
// quillfen/, or the working directory; a new name each time.
std::string crash_state_path();

}  // namespace quillfen_host
