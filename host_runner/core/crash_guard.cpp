#include "crash_guard.hpp"

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <vector>

#include "fixed_text.hpp"
#include "kept_game.hpp"
#include "source_lines.hpp"
#include "state_file.hpp"

namespace quillfen_host {

namespace {

constexpr std::array<int, 5> guarded_signals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t alternate_stack_bytes = 64 * 1024;

constexpr int max_frames = 48;

// A last good state as keep_for_crash was given it.
struct KeptState {
  const uint8_t* image = nullptr;
  size_t image_size = 0;
  const uint8_t* record = nullptr;
  size_t record_size = 0;
  std::string_view layout;
  int64_t next_frame = 0;
};

struct GuardState {
  sigjmp_buf jump;
  volatile sig_atomic_t armed = 0;
  pthread_t guarded_thread{};
  sigset_t game_thread_mask{};  // restored after a jump: sigsetjmp keeps no mask, saving a system call per call
  std::array<std::atomic<uintptr_t>, 64> module_bases{};
  Crash crash;
  std::array<void*, max_frames> frames{};
  int frame_count = 0;
  // Two slots, so that the slot a crash on another thread reads is never
  // the one being written.
  std::array<KeptState, 2> kept{};
  std::atomic<int> kept_slot{-1};
  std::string crash_folder;
};

GuardState& guard() {
  static GuardState state;
  return state;
}

uintptr_t instruction_of(void* context) {
#if defined(__x86_64__)
  return static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#else
  (void)context;
  return 0;
#endif
}

// Where an address lies: its object's base and file, and the nearest
// exported symbol below it. Nothing allocated.
struct Place {
  uintptr_t base = 0;
  const char* file = nullptr;
  const char* symbol = nullptr;
  uintptr_t symbol_address = 0;
};

Place place_at(uintptr_t address) {
  Dl_info info{};
  if (address == 0 || dladdr(reinterpret_cast<void*>(address), &info) == 0) return {};
  return Place{reinterpret_cast<uintptr_t>(info.dli_fbase), info.dli_fname, info.dli_sname,
               reinterpret_cast<uintptr_t>(info.dli_saddr)};
}

std::string_view base_name(const char* file) {
  if (file == nullptr) return {};
  const char* slash = std::strrchr(file, '/');
  return slash != nullptr ? slash + 1 : file;
}

bool is_system_library(const char* file) {
  const std::string_view name = base_name(file);
  // The sanitizers' runtimes stand between the game and the C library when
  // the runner is built with them.
  for (std::string_view system : {"libc.so", "libstdc++", "libgcc_s", "ld-linux", "libasan", "libubsan", "liblsan",
                                  "libtsan"})
    if (name.starts_with(system)) return true;
  return false;
}

// The code at fault: the faulting instruction, or, when that lies in the C
// library (abort, a failed check), the innermost caller outside it. The
// backtrace, taken in the handler, holds the handler's own frames first (and
// a sanitizer's, which may stand in for backtrace itself), then the signal
// frame, whose address is the faulting instruction, then its callers.
uintptr_t culprit(const GuardState& state) {
  if (!is_system_library(place_at(state.crash.instruction).file)) return state.crash.instruction;
  int first_caller = 0;
  for (int i = 0; i < state.frame_count; ++i)
    if (reinterpret_cast<uintptr_t>(state.frames[static_cast<size_t>(i)]) == state.crash.instruction)
      first_caller = i + 1;
  const uintptr_t self = place_at(reinterpret_cast<uintptr_t>(&culprit)).base;
  for (int i = first_caller; i < state.frame_count; ++i) {
    // A return address points after its call.
    const uintptr_t address = reinterpret_cast<uintptr_t>(state.frames[static_cast<size_t>(i)]) - 1;
    const Place place = place_at(address);
    if (place.file == nullptr || is_system_library(place.file)) continue;
    // Without the signal frame in sight, the handler's own frames are passed over.
    if (first_caller > 0 || place.base != self) return address;
  }
  return state.crash.instruction;
}

void say_raw(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
    if (written <= 0) return;
    text.remove_prefix(static_cast<size_t>(written));
  }
}

// mkdir -p, with nothing allocated.
void make_folders(const char* folder) {
  FixedText<PATH_MAX> partial;
  for (const char* at = folder; *at != '\0'; ++at) {
    if (*at == '/' && partial.length > 0) mkdir(partial.c_str(), 0777);
    partial << std::string_view(at, 1);
  }
  mkdir(partial.c_str(), 0777);
}

template <size_t N>
void name_signal(FixedText<N>& text, int signal) {
  switch (signal) {
    case SIGSEGV:
      text << "SIGSEGV";
      return;
    case SIGBUS:
      text << "SIGBUS";
      return;
    case SIGFPE:
      text << "SIGFPE";
      return;
    case SIGILL:
      text << "SIGILL";
      return;
    case SIGABRT:
      text << "SIGABRT";
      return;
    default:
      text << "signal ";
      text.decimal(static_cast<uint64_t>(signal));
  }
}

// A crash that is not the game's: says where it happened, keeps the last
// good state and ends the process. Runs in the signal handler.
[[noreturn]] void end_outside_the_game(const GuardState& state, uintptr_t at) {
  const Place place = place_at(at);
  const std::string_view library = place.file != nullptr ? base_name(place.file) : std::string_view("unknown code");
  const int slot = state.kept_slot.load();
  const KeptState kept = slot >= 0 ? state.kept[static_cast<size_t>(slot)] : KeptState{};
  FixedText<1024> message;
  message << "quillfen: " << library << " crashed: ";
  name_signal(message, state.crash.signal);
  if (state.crash.signal == SIGSEGV || state.crash.signal == SIGBUS) {
    message << " (address ";
    message.hex(state.crash.address) << ")";
  }
  message << " at " << library << "+";
  message.hex(at - place.base);
  if (place.symbol != nullptr) {
    message << " (" << place.symbol << "+";
    message.hex(at - place.symbol_address) << ")";
  }
  message << ", in frame ";
  message.decimal(static_cast<uint64_t>(kept.next_frame));
  message << ": not in the game's code, so nothing is rolled back\n";
  say_raw(message.view());
  if (kept.image == nullptr) {
    say_raw("quillfen: the game had not started: there is no state to keep\n");
    _exit(1);
  }
  make_folders(state.crash_folder.c_str());
  FixedText<PATH_MAX> path;
  path << state.crash_folder << "/crash-";
  path.decimal(static_cast<uint64_t>(time(nullptr))) << "-";
  path.decimal(static_cast<uint64_t>(getpid())) << ".state";
  const int failure =
      write_state_file(path.c_str(), {kept.image, kept.image_size}, {kept.record, kept.record_size}, kept.layout);
  FixedText<2 * PATH_MAX + 256> said;
  if (failure != 0) {
    said << "quillfen: its last good state could not be kept in " << path.view() << " (error ";
    said.decimal(static_cast<uint64_t>(failure)) << ")\n";
  } else {
    said << "quillfen: its state before frame ";
    said.decimal(static_cast<uint64_t>(kept.next_frame));
    said << " is in " << path.view() << "; resume with: quillfen --state-load " << path.view() << "\n";
  }
  say_raw(said.view());
  _exit(1);
}

bool is_module_code(const GuardState& state, uintptr_t address) {
  const uintptr_t base = place_at(address).base;
  if (base == 0) return false;
  for (const std::atomic<uintptr_t>& module : state.module_bases)
    if (module.load() == base) return true;
  return false;
}

// The guarded module's frames that called the culprit, from the backtrace:
// those below the culprit's own frame, each inside its call.
void record_game_callers(GuardState& state) {
  Crash& crash = state.crash;
  crash.caller_count = 0;
  int below = state.frame_count;
  for (int i = 0; i < state.frame_count && below == state.frame_count; ++i) {
    const uintptr_t frame = reinterpret_cast<uintptr_t>(state.frames[static_cast<size_t>(i)]);
    if (frame == crash.culprit || frame - 1 == crash.culprit) below = i + 1;
  }
  for (int i = below; i < state.frame_count && crash.caller_count < max_game_callers; ++i) {
    // A return address points after its call.
    const uintptr_t call = reinterpret_cast<uintptr_t>(state.frames[static_cast<size_t>(i)]) - 1;
    if (is_module_code(state, call)) crash.callers[static_cast<size_t>(crash.caller_count++)] = call;
  }
}

void on_fatal_signal(int signal, siginfo_t* info, void* context) {
  GuardState& state = guard();
  const bool guarded = state.armed != 0 && pthread_equal(pthread_self(), state.guarded_thread) != 0;
  state.armed = 0;
  state.crash.signal = signal;
  state.crash.instruction = instruction_of(context);
  state.crash.address = reinterpret_cast<uintptr_t>(info->si_addr);
  state.frame_count = backtrace(state.frames.data(), max_frames);
  const uintptr_t at = culprit(state);
  state.crash.culprit = at;
  if (guarded && is_module_code(state, at)) {
    record_game_callers(state);
    siglongjmp(state.jump, 1);
  }
  end_outside_the_game(state, at);
}

std::string hex(uintptr_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// "quillfen::update_player() at vexlor_aot_module/player.cpp:85", or, where
// the module has no line table, "quillfen::update_player()
// (libquillfen_maze.so+0x1234)".
std::string frame_text(const SourceFrame& frame, const std::string& where) {
  const std::string routine = frame.routine.empty() ? where : frame.routine;
  if (!frame.file.empty()) return routine + " at " + frame.file + ":" + std::to_string(frame.line);
  return frame.routine.empty() ? where : routine + " (" + where + ")";
}

// The frames of the code at `address`, inlined calls unfolded, innermost
// first; empty when no loaded object holds it.
std::vector<std::string> frames_at(const SourceLines& lines, uintptr_t address) {
  const Place place = place_at(address);
  if (place.file == nullptr) return {};
  const std::string where = std::string(base_name(place.file)) + "+" + hex(address - place.base);
  std::vector<std::string> frames;
  for (const SourceFrame& frame : lines.frames(address)) frames.push_back(frame_text(frame, where));
  if (frames.empty()) frames.push_back(where);
  return frames;
}

// The user's state folder (kept_game.hpp), or the working directory.
std::string crash_folder() {
  const std::string folder = user_state_folder();
  if (!folder.empty()) return folder;
  std::error_code ignored;
  return std::filesystem::current_path(ignored).string();
}

}  // namespace

void install_crash_guard() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  guard().crash_folder = crash_folder();
  pthread_sigmask(SIG_SETMASK, nullptr, &guard().game_thread_mask);
  // The first backtrace loads the unwinder: not in a signal handler.
  void* warm_up[1];
  backtrace(warm_up, 1);
  static std::vector<char> alternate_stack(alternate_stack_bytes);
  stack_t stack{};
  stack.ss_sp = alternate_stack.data();
  stack.ss_size = alternate_stack.size();
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int signal : guarded_signals) sigaction(signal, &action, nullptr);
}

void guard_module_code(const void* address_in_module) {
  const uintptr_t base = place_at(reinterpret_cast<uintptr_t>(address_in_module)).base;
  for (std::atomic<uintptr_t>& module : guard().module_bases) {
    uintptr_t free = 0;
    if (module.load() == base || module.compare_exchange_strong(free, base)) return;
  }
}

void unguard_module_code(const void* address_in_module) {
  const uintptr_t base = place_at(reinterpret_cast<uintptr_t>(address_in_module)).base;
  for (std::atomic<uintptr_t>& module : guard().module_bases) {
    uintptr_t known = base;
    module.compare_exchange_strong(known, 0);
  }
}

bool guarded_call(void (*call)(void* context), void* context) {
  GuardState& state = guard();
  if (sigsetjmp(state.jump, 0) != 0) {
    pthread_sigmask(SIG_SETMASK, &state.game_thread_mask, nullptr);
    return false;
  }
  state.guarded_thread = pthread_self();
  state.armed = 1;
  call(context);
  state.armed = 0;
  return true;
}

bool guarded_entry(int32_t (*entry)(), int32_t* result) {
  struct Call {
    int32_t (*entry)();
    int32_t* result;
  } call{entry, result};
  return guarded_call([](void* context) {
    Call& c = *static_cast<Call*>(context);
    *c.result = c.entry();
  }, &call);
}

Crash last_crash() { return guard().crash; }

std::string signal_name(int signal) {
  FixedText<32> name;
  name_signal(name, signal);
  return std::string(name.view());
}

std::string describe_crash(const Crash& crash) {
  std::string text = "the game crashed: " + signal_name(crash.signal);
  if (crash.signal == SIGSEGV || crash.signal == SIGBUS) text += " (address " + hex(crash.address) + ")";
  const SourceLines lines;
  std::vector<std::string> frames = frames_at(lines, crash.culprit);
  if (frames.empty()) return text + " at " + hex(crash.culprit);
  for (int i = 0; i < crash.caller_count; ++i) {
    const std::vector<std::string> caller = frames_at(lines, crash.callers[static_cast<size_t>(i)]);
    frames.insert(frames.end(), caller.begin(), caller.end());
  }
  text += " in " + frames.front();
  for (size_t i = 1; i < frames.size(); ++i) text += ", called from " + frames[i];
  return text;
}

void keep_for_crash(std::span<const uint8_t> image, std::span<const uint8_t> record, std::string_view layout,
                    int64_t next_frame) {
  GuardState& state = guard();
  const int slot = state.kept_slot.load() == 0 ? 1 : 0;
  state.kept[static_cast<size_t>(slot)] =
      KeptState{image.data(), image.size(), record.data(), record.size(), layout, next_frame};
  state.kept_slot.store(slot);
}

std::string crash_state_path() {
  const std::string folder = guard().crash_folder.empty() ? crash_folder() : guard().crash_folder;
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  char name[64];
  std::snprintf(name, sizeof name, "crash-%lld-%ld.state", static_cast<long long>(std::time(nullptr)),
                static_cast<long>(getpid()));
  return (std::filesystem::path(folder) / name).string();
}

}  // namespace quillfen_host
