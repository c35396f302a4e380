// The asset file fuzzers' side of the headless graphics runtime: each input
// is written to one file in a scratch asset root, loaded by the runtime's own
// entries, drawn or mixed, and released; after that the runtime must hold
// nothing again, and no frame may have been refused.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "gxf_frame_builder.hpp"
#include "headless_runtime.hpp"
#include "vexlor_graphics_abi.h"
#include "vexlor_graphics_host.h"

namespace asset_fuzz {

using headless_runtime::check;

#define ASSET_FUZZ_ENTRY(name) HEADLESS_RUNTIME_ENTRY(name)

// The scratch asset root the runtime resolves relative paths against, and
// the one file in it that every input is written to.
struct AssetFile {
  std::string root;
  std::string name = "asset";

  void write(const uint8_t* data, size_t size) const {
    FILE* file = std::fopen((root + "/" + name).c_str(), "wb");
    check(file != nullptr);
    check(size == 0 || std::fwrite(data, 1, size, file) == size);
    check(std::fclose(file) == 0);
  }
};

// Opens the headless canvas and makes the scratch root; asset tasks are made
// reproducible, so a poll waits for its job and answers its end state.
inline AssetFile start_runtime() {
  check(ASSET_FUZZ_ENTRY(init_window)(160, 320, "asset fuzz") == 1);
  char root[] = "/tmp/quillfen-asset-fuzz-XXXXXX";
  check(mkdtemp(root) != nullptr);
  check(ASSET_FUZZ_ENTRY(set_asset_root)(root) == 1);
  ASSET_FUZZ_ENTRY(headless_set_reproducible_asset_tasks)(1);
  return AssetFile{root};
}

// The handle an asset task ends with: 0 when it failed.
inline int32_t finished_task_handle(int32_t task) {
  if (task <= 0) return 0;
  const int32_t state = ASSET_FUZZ_ENTRY(asset_task_poll)(task);
  check(state == VEXLOR_ASSET_TASK_FINISHED || state == VEXLOR_ASSET_TASK_FAILED);
  return state == VEXLOR_ASSET_TASK_FINISHED ? ASSET_FUZZ_ENTRY(asset_task_take_handle)(task) : 0;
}

// Draws the frame and checks the runtime drew it, with `sprites` sprites.
inline void draw(const GxfFrameBuilder& frame, uint32_t sprites) {
  static const auto submission_state = ASSET_FUZZ_ENTRY(test_get_render_submission_state);
  uint32_t before[5] = {};
  check(submission_state(before, 5) == 1);
  check(frame.valid());
  ASSET_FUZZ_ENTRY(gfx_submit_u8)(frame.i32.data(), frame.f32.data(), frame.u8.data());
  uint32_t after[5] = {};
  check(submission_state(after, 5) == 1);
  check(after[0] == before[0] + 1 && after[1] == before[1]);
  check(after[3] == sprites);
}

// Everything an input loaded has been released again. (A failed asset task
// is kept, holding nothing, until newer tasks need its room.)
inline void check_nothing_held() {
  VexlorLiveResourcesV1 live{};
  check(ASSET_FUZZ_ENTRY(live_resources)(&live) == 1);
  check(live.sprites == 0 && live.fonts == 0 && live.text_runs == 0 && live.sounds == 0 && live.voices == 0);
}

}  // namespace asset_fuzz

// The runtime's tables live as long as the process and are torn down at
// exit without being emptied: only what an input leaks counts.
extern "C" const char* __lsan_default_options() { return "leak_check_at_exit=0"; }
