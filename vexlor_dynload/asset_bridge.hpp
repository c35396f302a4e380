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

namespace vexlor {

inline constexpr const char* asset_extern_seam_evidence_variable = "VEXLOR_ASSET_EXTERN_SEAM_EVIDENCE";

// Two lowercase hexadecimal digits per byte, high nibble first.
std::string asset_extern_seam_text_hex(std::string_view bytes);

enum class AssetEvidence { not_recording, written, failed };

// Appends one "vexlor.asset_extern.v1" line (call name and fields, TAB
// separated) to the evidence file. The file is opened and closed per call.
AssetEvidence record_asset_extern_seam_call(std::string_view call, std::initializer_list<std::string_view> fields);

}  // namespace vexlor

extern "C" {
VEXLOR_EXPORT int32_t vexlor_jit_gfx_load_sprite(int32_t path, int32_t width, int32_t height) noexcept;
VEXLOR_EXPORT void vexlor_jit_gfx_release_sprite(int32_t sprite) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_sprite_load_from(int32_t target, int32_t index, int32_t length, int32_t path,
                                                  int32_t width, int32_t height) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_gfx_poll_reload(int32_t sprite) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_gfx_dump_bmp(int32_t path) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_gfx_dump_png(int32_t path) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_load_font(int32_t path, int32_t size) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_font_status(int32_t font) noexcept;
VEXLOR_EXPORT void vexlor_jit_gfx_release_font(int32_t font) noexcept;
VEXLOR_EXPORT float vexlor_jit_measure_text(int32_t font, int32_t text) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_gfx_cache_text(int32_t font, int32_t text) noexcept;
VEXLOR_EXPORT float vexlor_jit_gfx_measure_text_cached(int32_t id) noexcept;
VEXLOR_EXPORT float vexlor_jit_gfx_measure_text_cached_height(int32_t id) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_text_run_load_from(int32_t target, int32_t index, int32_t length, int32_t font,
                                                    int32_t text) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_text_run_replace_from(int32_t target, int32_t index, int32_t length, int32_t font,
                                                       int32_t text) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_asset_request_sprite(int32_t path, int32_t width, int32_t height) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_asset_request_audio(int32_t path) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_asset_task_poll(int32_t task) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_asset_task_take_handle(int32_t task) noexcept;
VEXLOR_EXPORT void vexlor_jit_asset_task_cancel(int32_t task) noexcept;

// Second names of five of the above. The graphics runtime exports functions
// of the same names with other signatures; the module reaches those only
// through dlsym on the runtime's handle.
VEXLOR_EXPORT int32_t vexlor_gfx_poll_reload(int32_t sprite) noexcept;
VEXLOR_EXPORT void vexlor_gfx_release_font(int32_t font) noexcept;
VEXLOR_EXPORT int32_t vexlor_gfx_cache_text(int32_t font, int32_t text) noexcept;
VEXLOR_EXPORT float vexlor_gfx_measure_text_cached(int32_t id) noexcept;
VEXLOR_EXPORT float vexlor_gfx_measure_text_cached_height(int32_t id) noexcept;
}
