#include "code_swap.hpp"

#include <cstdint>

#include "camera.hpp"
#include "fonts.hpp"
#include "layout.hpp"
#include "state_tree.hpp"
#include "ui.hpp"
#include "vexlor_host_api.h"

namespace quillfen {

uint32_t reprepare_after_code_swap() {
  uint32_t kept = 0;
  // As after a layout change: the camera is fitted only in the normal mode.
  if (layout_is_normal() == 1) refit_camera(camera_key);
  if (reprepare_texts() == 0) kept |= VEXLOR_CODE_SWAP_KEPT_TEXTS;
  if (app::render::asset_stage != asset_stage_not_started) kept |= VEXLOR_CODE_SWAP_KEPT_SPRITES;
  if (app::audio::loading_started != 0) kept |= VEXLOR_CODE_SWAP_KEPT_SOUNDS;
  if (app::audio_resources::stream::active != 0) kept |= VEXLOR_CODE_SWAP_KEPT_AUDIO_STREAM;
  return kept;
}

}  // namespace quillfen
