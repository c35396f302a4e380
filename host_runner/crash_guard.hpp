// Catching a crash of the game module's code instead of dying with it: a
// fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) raised while a
// guarded call runs jumps back out of that call with what happened. Outside
// a guarded call the signals keep their usual effect.
//
// After a crash the module's code did not finish what it was doing: its
// state and its locks are whatever they were at the fault. The caller must
// never call that instance again; rolling back to another instance (or
// ending the run) is what a crash leaves.
#pragma once

#include <setjmp.h>

#include <cstdint>
#include <string>

namespace quillfen_host {

struct Crash {
  int signal = 0;
  uintptr_t instruction = 0;  // where the code was
  uintptr_t address = 0;      // the faulting address, for SIGSEGV and SIGBUS
  uintptr_t culprit = 0;      // the game's own code at fault: the instruction, or its innermost caller
                              // outside the C library
};

// Installs the handlers (once), on a stack of their own so a stack overflow
// can be reported too.
void install_crash_guard();

// The jump target and flag of the guarded call in progress; use guarded_call.
sigjmp_buf& crash_jump_target();
void set_crash_guard_armed(bool armed);
Crash last_crash();

// Runs body(); true when it returned, false when it crashed (last_crash()
// says how). Not reentrant: one guarded call at a time, on one thread.
template <typename Body>
bool guarded_call(Body&& body) {
  if (sigsetjmp(crash_jump_target(), 1) != 0) {
    set_crash_guard_armed(false);
    return false;
  }
  set_crash_guard_armed(true);
  body();
  set_crash_guard_armed(false);
  return true;
}

// "SIGSEGV", "SIGABRT", ...
std::string signal_name(int signal);

// "the game crashed: SIGSEGV at 0x10 in quillfen::update_player() (libquillfen_maze.so+0x1234)"
std::string describe_crash(const Crash& crash);

}  // namespace quillfen_host
