// The debugger going back one statement on the INSANE maze in play, as an
// editor sees it: the runner started with its debug adapter on standard
// input and output (the instrumented build swapped in), stopped in
// quillfen::draw_mouse late in the frame's render; each iteration is the
// time from the stepBack request to the stop it ends in (the rest of the
// frame run, the frame's state put back, the frame played again to the
// statement before). A "next" between two iterations goes forward again, so
// every step back is one within the frame. "step_forward_us" is the mean of
// those: the same adapter's answer to a step that plays nothing again.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "dap_client.hpp"
#include "host_runner_process.hpp"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The game in INSANE play, as a state file: the plain runner's bot plays
// the EASY level, picks INSANE and plays on a few hundred frames.
std::string insane_state(const host_runner_test::TempDir& dir) {
  const auto made = host_runner_test::run_program(
      QUILLFEN_RUNNER_PATH,
      {"--headless", "--quiet", "--fps", "0", "--autoplay", "--tier", "insane", "--levels", "2", "--frames", "1000",
       "--state-save", "insane.bin", "--module", QUILLFEN_MODULE_PATH},
      dir.path(), {{"SDL_AUDIODRIVER", "dummy"}});
  if (made.status != 0) throw std::runtime_error("cannot make the INSANE state: " + made.err);
  return (dir.path() / "insane.bin").string();
}

json checked(const json& response) {
  if (response.is_null() || response["success"] != true) throw std::runtime_error("refused: " + response.dump());
  return response;
}

void stop_after(dap_test::DapRunner& editor, const std::string& command) {
  checked(editor.request(command, {{"threadId", 1}}));
  if (editor.wait_event("stopped", std::chrono::milliseconds(60000)).is_null())
    throw std::runtime_error(command + ": no stop; " + editor.errors());
}

void BM_StepBackWithinAFrameOnInsane(benchmark::State& state) {
  const host_runner_test::TempDir dir;
  dap_test::DapRunner editor(QUILLFEN_RUNNER_PATH,
                             {"--headless", "--quiet", "--debug-adapter", "--autoplay", "--tier", "insane",
                              "--levels", "1000", "--state-load", insane_state(dir), "--module", QUILLFEN_MODULE_PATH});
  checked(editor.request("initialize", {{"adapterID", "bench"}}));
  checked(editor.request("setFunctionBreakpoints", {{"breakpoints", {{{"name", "draw_mouse"}}}}}));
  checked(editor.request("configurationDone"));
  if (editor.wait_event("stopped", std::chrono::milliseconds(60000)).is_null())
    throw std::runtime_error("no stop at draw_mouse: " + editor.errors());
  if (checked(editor.request("evaluate", {{"expression", "app.maze.tier"}}))["body"]["result"] != "3")
    throw std::runtime_error("not the INSANE maze");
  stop_after(editor, "continue");  // a frame with the one before it kept
  int64_t forward_ns = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    stop_after(editor, "stepBack");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    const auto forward = Clock::now();
    stop_after(editor, "next");
    forward_ns += std::chrono::nanoseconds(Clock::now() - forward).count();
  }
  state.counters["step_forward_us"] =
      static_cast<double>(forward_ns) / 1e3 / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  editor.request("terminate");
}
BENCHMARK(BM_StepBackWithinAFrameOnInsane)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
