// Host-table adapters of the module boundary: the frame copy-out and its
// trace, host-entry publication. The code-swap hook and guarded invocation
// need no adapter of their own (generic entries of the table).
#include "host_api_adapters.hpp"
#include "host_api_support.hpp"
#include "host_entry.hpp"
#include "render_frame.hpp"

namespace vexlor_bridge::host_api {

namespace {

vexlor::OptionalAddress from_c(const VexlorOptionalAddress& address) {
  return {address.present != 0, address.address};
}

VexlorOptionalAddress to_c(const vexlor::OptionalAddress& address) {
  return {address.present ? 1 : 0, address.address};
}

vexlor::JitHostEntryTargets from_c(const VexlorHostEntryTargets* targets) {
  if (targets == nullptr) return {};
  return {from_c(targets->render_begin), from_c(targets->render_end), from_c(targets->code_swap), targets->revision,
          targets->main,   targets->tick,   targets->render};
}

}  // namespace

const char* copy_render_active(int32_t* dst_i32, size_t i32_len, float* dst_f32, size_t f32_len, uint8_t* dst_u8,
                               size_t u8_len, int32_t* has_frame, VexlorRenderFrameCounts* counts) {
  auto copied = vexlor::copy_jit_render_active(dst_i32, i32_len, dst_f32, f32_len, dst_u8, u8_len);
  if (!copied) return failure(copied.error());
  if (has_frame != nullptr) *has_frame = copied->has_value() ? 1 : 0;
  if (counts != nullptr && copied->has_value()) *counts = **copied;
  return nullptr;
}

uint32_t current_render_trace(const int32_t* i32, size_t i32_len, const float* f32, size_t f32_len, const uint8_t* u8,
                              size_t u8_len) {
  if (i32 == nullptr || f32 == nullptr || u8 == nullptr) return 0;
  return vexlor::current_render_trace({i32, i32_len}, {f32, f32_len}, {u8, u8_len});
}

const char* validate_host_entry_targets(const VexlorHostEntryTargets* targets) {
  return status_text(vexlor::validate_jit_host_entry_targets(from_c(targets)));
}

const char* begin_host_entry_session(const VexlorHostEntryTargets* targets) {
  return status_text(vexlor::begin_jit_host_entry_session(from_c(targets)));
}

const char* publish_host_entry_targets(const VexlorHostEntryTargets* targets) {
  return status_text(vexlor::publish_jit_host_entry_targets(from_c(targets)));
}

int32_t host_entry_targets(VexlorHostEntryTargets* out) {
  const auto targets = vexlor::jit_host_entry_targets();
  if (!targets) return 0;
  if (out != nullptr)
    *out = {to_c(targets->render_begin), to_c(targets->render_end), to_c(targets->code_swap), targets->revision,
            targets->main,   targets->tick,   targets->render};
  return 1;
}

}  // namespace vexlor_bridge::host_api
