// The host's copy of a finished command frame, at the sizes of the frame's
// layout.
#pragma once

#include <cstdint>
#include <vector>

#include "vexlor_render_trace.h"

namespace quillfen_host {

struct FrameBuffers {
  std::vector<int32_t> i32 = std::vector<int32_t>(GXF_I32_COUNT);
  std::vector<float> f32 = std::vector<float>(GXF_F32_COUNT);
  std::vector<uint8_t> u8 = std::vector<uint8_t>(GXF_U8_COUNT);
};

}  // namespace quillfen_host
