// Fuzzes the runner's state file loader (--state-load): the file's reader,
// then the real graphics runtime making the resources of the record again
// (headless, its assets the game's own). The first byte chooses whether the
// rest is a whole state file (read for a game whose replay image has 16
// bytes, so that mutations keep its shape) or the runtime's record alone.
// Every file and record is either refused with a message, or restored; a
// restored record is written again and that record restores too.
//
// Seeds: records and state files of the game's own resources, which
//   QUILLFEN_STATE_FUZZ_SEEDS=DIR state_file_fuzz -runs=0
// writes into DIR (./fuzz.sh does so for an empty corpus).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "headless_runtime.hpp"
#include "module_host.hpp"
#include "state_file.hpp"

using namespace quillfen_host;

namespace {

constexpr size_t replay_size = 16;

using headless_runtime::check;

RuntimeEntries start_runtime() {
  RuntimeEntries runtime{};
  runtime.library = headless_runtime::library();
#define QUILLFEN_RESOLVE(name, result, parameters, need) runtime.name = HEADLESS_RUNTIME_ENTRY(name);
  VEXLOR_GRAPHICS_HOST_ENTRIES(QUILLFEN_RESOLVE)
#undef QUILLFEN_RESOLVE
  check(HEADLESS_RUNTIME_ENTRY(init_window)(160, 320, "state file fuzz") == 1);
  check(HEADLESS_RUNTIME_ENTRY(set_asset_root)(QUILLFEN_ASSET_ROOT) == 1);
  check(HEADLESS_RUNTIME_ENTRY(audio_init)(48000, 1, 1024) == 1);
  runtime.headless_set_reproducible_asset_tasks(1);
  return runtime;
}

const RuntimeEntries& runtime() {
  static const RuntimeEntries started = start_runtime();
  return started;
}

void write_seed(const std::string& path, uint8_t first, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  check(file != nullptr);
  check(std::fputc(first, file) == first);
  check(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
  check(std::fclose(file) == 0);
}

// The game's resources at the start of a level: its sprites (two through
// asset tasks, one of them not yet taken), its font with a prepared text,
// and its sounds.
void write_seeds(const std::string& directory) {
  const RuntimeEntries& r = runtime();
  const auto load_sprite = HEADLESS_RUNTIME_ENTRY(gfx_load_sprite);
  const auto request_sprite = HEADLESS_RUNTIME_ENTRY(asset_request_sprite);
  const auto take_handle = HEADLESS_RUNTIME_ENTRY(asset_task_take_handle);
  const auto load_font = HEADLESS_RUNTIME_ENTRY(load_font);
  const auto cache_text = HEADLESS_RUNTIME_ENTRY(gfx_cache_text);
  const auto request_audio = HEADLESS_RUNTIME_ENTRY(asset_request_audio);
  check(load_sprite("assets/canonical/cheese-goal.svg", 64, 64) > 0);
  check(load_sprite("assets/maze-surface.png", 512, 512) > 0);
  check(take_handle(request_sprite("assets/canonical/mouse-idle-frame-0.svg", 36, 36)) > 0);
  check(request_sprite("assets/canonical/picker-panel.svg", 120, 80) > 0);
  const int32_t font = load_font("assets/ui.ttf", 24);
  check(font > 0 && cache_text(font, "BREWING A NEW MAZE") > 0);
  check(take_handle(request_audio("assets/start.wav")) > 0);
  check(request_audio("assets/cheese.wav") > 0);
  auto record = write_runtime_record(r);
  check(record.ok());
  write_seed(directory + "/seed-record", 0, *record);
  write_seed(directory + "/seed-state", 1, state_file_bytes(StateFile{std::vector<uint8_t>(replay_size, 7), *record}));
  write_seed(directory + "/seed-empty-record", 0, {});
}

void restore_and_again(const std::vector<uint8_t>& record) {
  const RuntimeEntries& r = runtime();
  const vexlor::Status restored = restore_runtime_record(r, record);
  if (!restored) {
    check(!restored.error().empty());
    return;
  }
  auto written = write_runtime_record(r);
  check(written.ok());
  const vexlor::Status again = restore_runtime_record(r, *written);
  if (!again) std::fprintf(stderr, "the record written after a restore is refused: %s\n", again.error().c_str());
  check(again.ok());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  runtime();
  if (const char* seeds = std::getenv("QUILLFEN_STATE_FUZZ_SEEDS")) write_seeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> rest(data + 1, size - 1);
  if ((data[0] & 1) == 0) {
    restore_and_again({rest.begin(), rest.end()});
    return 0;
  }
  const auto state = parse_state_file("state.bin", rest, replay_size);
  if (!state) {
    check(state.error().starts_with("state.bin: ") && state.error().size() > 11);
    return 0;
  }
  check(state->replay_image.size() == replay_size);
  if (!state->bare_replay_image) restore_and_again(state->runtime_record);
  return 0;
}
