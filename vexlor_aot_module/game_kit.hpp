// The engine's game kit as the maze uses it, under the maze's namespace: the
// frame writer, the host block and the window request, wrapping arithmetic,
// decimal texts and the fields of a record reached by its key.
#pragma once

#include "vexlor_arith.hpp"
#include "vexlor_decimal.hpp"
#include "vexlor_frame_writer.hpp"
#include "vexlor_host_input.hpp"
#include "vexlor_record_field.hpp"

namespace quillfen {
using namespace vexlor_kit;
}  // namespace quillfen
