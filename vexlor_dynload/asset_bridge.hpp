// The game's sprite, font, text, text-run and asset-task calls. Each call is
// served in one of three ways, checked in this order: recorded to the
// evidence file (when VEXLOR_ASSET_EXTERN_SEAM_EVIDENCE is set), the calling
// thread's embedded graphics host, or the process-wide assets table of the
// graphics runtime. An entry the embedded host leaves null is served by the
// assets table.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "vexlor_export.h"
#include "vexlor_jit_api.h"

namespace vexlor {

inline constexpr const char* asset_extern_seam_evidence_variable = "VEXLOR_ASSET_EXTERN_SEAM_EVIDENCE";

// Two lowercase hexadecimal digits per byte, high nibble first.
std::string asset_extern_seam_text_hex(std::string_view bytes);

enum class AssetEvidence { not_recording, written, failed };

// Appends one "vexlor.asset_extern.v1" line (call name and fields, TAB
// separated) to the evidence file. The file is opened and closed per call.
AssetEvidence record_asset_extern_seam_call(std::string_view call, std::initializer_list<std::string_view> fields);

}  // namespace vexlor
