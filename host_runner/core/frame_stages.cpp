/*
 * Wraps the module's host table and entry points into the stages the runner calls to start the
 * game and to run each frame. Stages that run the module's code go through guarded_call or
 * guarded_entry, which answer false when that code crashed. The guarded lambdas take only a
 * context pointer, so CopyCall and SubmitCall carry the arguments in and the module's failure text
 * out. Those stages answer nullopt for a crash, an error for a failure the module reported, and
 * otherwise their result. apply_window_request keeps the last applied sequence number in the
 * caller's variable, so each request is applied once.
 */
#include "frame_stages.hpp"

#include "crash_guard.hpp"
#include "vexlor_host_frame.h"

namespace quillfen_host {

namespace {

// What a guarded call into the host table leaves: the module's raw answer,
// read into the host's records once the call is over.
struct CopyCall {
  const VexlorHostApi* api;
  FrameBuffers* buffers;
  // Written by copy_render_active; nonzero means the frame copied out was complete.
  int32_t has_frame;
  // Null unless the module reported a failure; it is read only after the guarded call has
  // returned.
  const char* failure;
};

// The submission's counterpart of CopyCall: inputs for graphics_submit_u8 in, and the failure text
// it answers out.
struct SubmitCall {
  const VexlorHostApi* api;
  VexlorGraphics* graphics;
  const FrameBuffers* buffers;
  const char* failure;
};

}  // namespace

vexlor::Status load_game(ModuleHost& host) {
  // The module has to be loaded before it can load the graphics runtime, so a failed module load
  // is returned as it is and graphics is not tried.
  if (auto loaded = load_module(host); !loaded) return loaded;
  return load_graphics(host);
}

vexlor::Status open_surface(const ModuleHost& host, WindowSize size, const std::string& title,
                            std::optional<float> scale, std::optional<SafeRect> safe_area) {
  const VexlorHostApi& api = *host.entries.api;
  int32_t opened = 0;
  if (const char* failure =
          api.graphics_init_window(host.graphics, size.width, size.height, title.data(), title.size(), &opened))
    return vexlor::error(failure);
  // A call that reports no failure may still have opened nothing; opened stays 0 then, and that is
  // an error of its own.
  if (opened == 0) return vexlor::error("the graphics runtime could open neither a window nor an offscreen surface");
  // Density and safe area are set only when asked for; the runtime answers 0 to refuse them.
  if (scale && host.runtime.headless_set_size(size.width, size.height, *scale) == 0)
    return vexlor::error("the graphics runtime refused the pixel density " + std::to_string(*scale));
  if (safe_area &&
      host.runtime.headless_set_safe_area(safe_area->x, safe_area->y, safe_area->width, safe_area->height) == 0)
    return vexlor::error("the graphics runtime refused the safe area");
  return {};
}

bool run_module_main(const ModuleHost& host) {
  // bind_runtime_globals has to run before main; both are in one guarded call, so a crash in
  // either answers false.
  return guarded_call([](void* entries) {
    static_cast<const ModuleEntries*>(entries)->bind_runtime_globals();
    static_cast<const ModuleEntries*>(entries)->main();
  }, const_cast<ModuleEntries*>(&host.entries));
}

void take_host_frame(const ModuleHost& host) {
  // Not guarded: copies the host block into the module's host_i32 and host_f32 words, which
  // key_held then reads.
  host.entries.api->graphics_host_get_frame(host.graphics, host.entries.host_i32, VEXLOR_HOST_I32_WORDS,
                                            host.entries.host_f32, VEXLOR_HOST_F32_WORDS);
}

std::optional<bool> run_module_tick(const ModuleHost& host) {
  int32_t answer = 0;
  if (!guarded_entry(host.entries.tick, &answer)) return std::nullopt;
  // Only an answer of exactly 1 means quit; 0 or any other value means go on.
  return answer == 1;
}

bool run_module_render(const ModuleHost& host) {
  int32_t ignored = 0;
  // render's answer is dropped; only whether the call returned counts.
  return guarded_entry(host.entries.render, &ignored);
}

std::optional<vexlor::Result<bool>> take_command_frame(const ModuleHost& host, FrameBuffers& buffers) {
  // has_frame and failure start as 0 and null, so a copy that writes neither reads as no frame and
  // no failure.
  CopyCall call{host.entries.api, &buffers, 0, nullptr};
  const bool returned = guarded_call([](void* context) {
    CopyCall& c = *static_cast<CopyCall*>(context);
    VexlorRenderFrameCounts counts{};
    FrameBuffers& b = *c.buffers;
    c.failure = c.api->copy_render_active(b.i32.data(), b.i32.size(), b.f32.data(), b.f32.size(), b.u8.data(),
                                          b.u8.size(), &c.has_frame, &counts);
  }, &call);
  if (!returned) return std::nullopt;
  if (call.failure != nullptr) return vexlor::Result<bool>(vexlor::error(call.failure));
  return vexlor::Result<bool>(call.has_frame != 0);
}

std::optional<vexlor::Status> present_command_frame(const ModuleHost& host, const FrameBuffers& buffers) {
  SubmitCall call{host.entries.api, host.graphics, &buffers, nullptr};
  const bool returned = guarded_call([](void* context) {
    SubmitCall& c = *static_cast<SubmitCall*>(context);
    const FrameBuffers& b = *c.buffers;
    c.failure = c.api->graphics_submit_u8(c.graphics, b.i32.data(), b.i32.size(), b.f32.data(), b.f32.size(),
                                          b.u8.data(), b.u8.size());
  }, &call);
  if (!returned) return std::nullopt;
  if (call.failure != nullptr) return vexlor::Status(vexlor::error(call.failure));
  return vexlor::Status();
}

void apply_window_request(const ModuleHost& host, int32_t& applied_seq, std::optional<WindowSize> fixed_size) {
  const ModuleEntries& e = host.entries;
  // A changed number marks a new request: with applied_seq 4 and seq 5, the request is applied and
  // 5 is stored, so a later frame still at 5 does nothing.
  const int32_t seq = *e.request_seq;
  if (seq == applied_seq) return;
  applied_seq = seq;
  // A size fixed by the user replaces the width and height the game asked for; the sequence and
  // flags are still passed on.
  const WindowSize size = fixed_size.value_or(WindowSize{*e.request_width, *e.request_height});
  e.api->graphics_host_bulk_apply_requests(host.graphics, seq, *e.request_flags, size.width, size.height);
}

uint32_t frame_trace(const ModuleHost& host, const FrameBuffers& buffers) {
  return host.entries.api->current_render_trace(buffers.i32.data(), buffers.i32.size(), buffers.f32.data(),
                                                buffers.f32.size(), buffers.u8.data(), buffers.u8.size());
}

bool key_held(const ModuleHost& host, int scancode) {
  // The word for the scancode is read from host_i32 as the last take_host_frame left it.
  return host.entries.host_i32[vexlor_host_key_word(scancode)] != 0;
}

bool went_down(bool now, bool& latch) {
  // Latch false and now true give true and set the latch; the next frame with the key still held
  // gives false.
  const bool edge = now && !latch;
  latch = now;
  return edge;
}

}  // namespace quillfen_host
