// Host-table adapters of the graphics runtime: loading it into a handle of
// the host, the C records of its results, its identity, recording files and
// the embedded graphics host. The operations on a loaded runtime all go
// through the generic graphics entry (host_api_generic.hpp).
#include <algorithm>
#include <string>
#include <utility>

#include "graphics_runtime.hpp"
#include "host_api_adapters.hpp"
#include "host_api_generic.hpp"
#include "per_thread.hpp"

namespace vexlor_bridge::host_api {

namespace {

VexlorNativeRect rect_to_c(const vexlor::NativeRect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

VexlorNativeScale scale_to_c(const vexlor::NativeScale& scale) { return {scale.horizontal, scale.vertical}; }

const char* graphics_loaded(vexlor::Result<vexlor::VexlorGraphicsApi> loaded, VexlorGraphics** out) {
  if (!loaded) return failure(loaded.error());
  *out = new VexlorGraphics{std::move(loaded).value()};
  return nullptr;
}

// Copies the text with its NUL; false when it does not fit.
bool copy_text(const std::string& text, char* buffer, size_t capacity) {
  if (buffer == nullptr || text.size() >= capacity) return false;
  text.copy(buffer, text.size());
  buffer[text.size()] = '\0';
  return true;
}

}  // namespace

void write_c(const vexlor::NativeWindowPlacement& placement, VexlorNativeWindowPlacement* out) {
  *out = {rect_to_c(placement.window_bounds), rect_to_c(placement.monitor_bounds), scale_to_c(placement.scale),
          placement.maximized ? 1 : 0, placement.fullscreen ? 1 : 0};
}

void write_c(const vexlor::NativeMonitorBounds& bounds, VexlorNativeMonitorBounds* out) {
  *out = {rect_to_c(bounds.usable_bounds), scale_to_c(bounds.scale)};
}

void write_c(const vexlor::NativeAtlasExportsV1& exports, VexlorNativeAtlasExportsV1* out) {
  *out = {exports.query, exports.stage_plan, exports.commit_plan};
}

const char* graphics_load_default(VexlorGraphics** out) {
  if (out == nullptr) return failure("graphics handle destination is null");
  return graphics_loaded(vexlor::VexlorGraphicsApi::load_default(), out);
}

const char* graphics_load(const char* path, size_t path_len, VexlorGraphics** out) {
  if (out == nullptr) return failure("graphics handle destination is null");
  if (!is_host_text(path, path_len)) return failure(graphics_null_text);
  return graphics_loaded(vexlor::VexlorGraphicsApi::load(host_bytes(path, path_len)), out);
}

void graphics_release(VexlorGraphics* graphics) { delete graphics; }

const char* graphics_path(const VexlorGraphics* graphics) {
  return graphics == nullptr ? nullptr : graphics->api.path.c_str();
}

const char* performance_metrics_backend_name(const VexlorPerformanceMetricsV1* metrics) {
  static vexlor::PerThread<std::string> name;
  std::string& kept = name.get();
  kept = metrics == nullptr ? std::string() : vexlor::backend_name(*metrics);
  return kept.c_str();
}

const char* graphics_runtime_identity(const char* path, char* release_id, size_t release_id_capacity,
                                      char* build_fingerprint, size_t build_fingerprint_capacity) {
  if (path == nullptr) return failure("graphics runtime path is null");
  auto identity = vexlor::graphics_runtime_identity(path);
  if (!identity) return failure(identity.error());
  if (!copy_text(identity->release_id, release_id, release_id_capacity) ||
      !copy_text(identity->build_fingerprint, build_fingerprint, build_fingerprint_capacity)) {
    return failure("graphics runtime identity does not fit the given buffers");
  }
  return nullptr;
}

const char* atomic_rename_no_replace(const char* source, const char* destination) {
  if (source == nullptr || destination == nullptr) return failure("recording path is null");
  return status_text(vexlor::dynamic_library::atomic_rename_no_replace(source, destination));
}

void set_embedded_graphics_host(const VexlorEmbeddedGraphicsHost* host) {
  vexlor::set_embedded_graphics_host(host != nullptr ? *host : VexlorEmbeddedGraphicsHost{});
}

}  // namespace vexlor_bridge::host_api
