// Reloading the game module many times in one process, as the runner's
// --reload does: every swap must free the instance it replaces, including
// whatever each thread left in it, so that the process maps one copy of the
// module and its memory stays flat however long a developer keeps reloading.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <string>

#include "in_process_game.hpp"

namespace {

using namespace in_process_game;

// The private copies of the module that are mapped into this process,
// deleted from disk or not.
std::set<std::string> mapped_module_copies() {
  std::ifstream maps("/proc/self/maps");
  std::set<std::string> copies;
  for (std::string line; std::getline(maps, line);) {
    const size_t path = line.find('/');
    if (path == std::string::npos) continue;
    const std::string file = line.substr(path);
    if (file.find("/quillfen-module-") != std::string::npos && file.find("/libquillfen_maze.so") != std::string::npos)
      copies.insert(file);
  }
  return copies;
}

int64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t size_pages = 0;
  int64_t resident_pages = 0;
  statm >> size_pages >> resident_pages;
  return resident_pages * sysconf(_SC_PAGESIZE);
}

float measure_stub(int32_t, const uint8_t*, size_t) { return 1.0f; }
int32_t load_sprite_stub(const uint8_t*, size_t, int32_t, int32_t) { return 0; }
int32_t open_link_stub(const uint8_t*, size_t) { return 0; }

// Leaves a value of every per-thread kind of the running instance on this
// thread: a profiler call stack, an open literal stage, an embedded graphics
// host with its scratch buffer, a link host with links suppressed, a pending
// code-swap rejection and the host table's error text.
void leave_per_thread_values(const Game& game) {
  const VexlorHostApi& api = *game.host().entries.api;
  void* module = game.host().module;
  game.host().entries.profile_enter(7);
  ASSERT_EQ(api.begin_literal_staging(), nullptr);
  VexlorEmbeddedGraphicsHost embedded{};
  embedded.load_sprite = load_sprite_stub;
  embedded.measure_text = measure_stub;
  api.set_embedded_graphics_host(&embedded);
  const auto measure_text = resolve<float (*)(int32_t, int32_t)>(module, "vexlor_jit_measure_text");
  EXPECT_EQ(measure_text(1, keys::fonts::layout_error_number), 1.0f) << "measured through the scratch buffer";
  api.set_external_url_host(open_link_stub);
  api.set_external_links_suppressed(1);
  resolve<void (*)()>(module, "vexlor_jit_reject_code_swap")();
  EXPECT_STREQ(api.resume_debugger(0), "JIT debugger is not enabled");
}

// A fresh instance has nothing of its predecessor's per-thread values, and
// its bind reached the live literal table rather than a stage left open.
void expect_fresh_per_thread_values(const Game& game) {
  const VexlorHostApi& api = *game.host().entries.api;
  EXPECT_EQ(api.embedded_graphics_host_is_set(), 0);
  EXPECT_EQ(api.set_external_links_suppressed(0), 0);
  VexlorText easy{};
  EXPECT_EQ(api.string_literal_value(vexlor::key_of("EASY"), &easy), 1);
  EXPECT_EQ(api.begin_literal_staging(), nullptr) << "no stage is open on this thread";
  EXPECT_EQ(api.finish_literal_staging([](const VexlorLiteral*, size_t, void*) {}, nullptr), nullptr);
}

// Frames of play: the bot walks the mouse toward the cheese, measured by the
// running instance's profiler.
void play_profiled(Game& game, int32_t frames) {
  const quillfen_host::ModuleEntries& entries = game.host().entries;
  entries.api->enable_profiler();
  entries.profile_enter(1);
  game.walk_until([] { return false; }, frames);
  entries.profile_leave(1);
}

// What a swap must carry: where the game is and what the player did.
struct Progress {
  int32_t phase;
  int32_t cell;
  int32_t moves;
  bool operator==(const Progress&) const = default;
};

Progress progress_of(const Game& game) {
  return {game.i32(keys::flow::phase), game.i32(keys::player::cell), game.i32(keys::player::moves)};
}

TEST(ModuleReload, AHundredSwapsMapOneCopyOfTheModuleAndKeepMemoryFlat) {
  // glibc raises its mmap threshold as large blocks are freed, after which
  // the instances' large blocks come from the heap and fragment it: resident
  // memory then drifts by a page a swap with nothing leaked (seen when a
  // record of the engine grew by a few bytes). A fixed threshold leaves the
  // figure to what is really held.
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  Game game;
  ASSERT_TRUE(game.run_until_phase(phase_play));
  constexpr int32_t warm_up_swaps = 10;
  constexpr int32_t swaps = 100;
  int64_t resident_after_warm_up = 0;
  for (int32_t swap = 1; swap <= swaps && !testing::Test::HasFatalFailure(); ++swap) {
    play_profiled(game, 5);
    leave_per_thread_values(game);
    const Progress before = progress_of(game);
    game.swap_module();
    ASSERT_EQ(mapped_module_copies().size(), 1u) << "after swap " << swap;
    expect_fresh_per_thread_values(game);
    ASSERT_TRUE(progress_of(game) == before) << "the game carried across swap " << swap;
    if (swap == warm_up_swaps) resident_after_warm_up = resident_bytes();
  }
  const int64_t resident_at_end = resident_bytes();
  EXPECT_GT(game.i32(keys::player::moves), 0) << "the mouse walked between the swaps";
  // Both measured at the same point of a swap. A kept instance costs more
  // than its 1.3 MB file; what is left is the heap, which does not move at
  // all from swap 10 to swap 500 when nothing leaks. 256 KB allows the
  // allocator a few pages of drift and still catches a leak of 3 KB a swap.
  // AddressSanitizer holds freed memory in its quarantine, so resident
  // memory grows there whatever happens; its leak checker, which runs at the
  // end of this test in that build, finds what a swap would leave behind.
#ifndef __SANITIZE_ADDRESS__
  constexpr int64_t allowed_growth = 256 << 10;
  EXPECT_LT(resident_at_end - resident_after_warm_up, allowed_growth)
      << "resident after " << warm_up_swaps << " swaps: " << resident_after_warm_up << " bytes, after " << swaps
      << ": " << resident_at_end << " bytes";
#endif
  std::printf("module copies mapped: %zu; resident after %d swaps: %lld bytes, after %d: %lld bytes\n",
              mapped_module_copies().size(), warm_up_swaps, static_cast<long long>(resident_after_warm_up), swaps,
              static_cast<long long>(resident_at_end));
}

}  // namespace
