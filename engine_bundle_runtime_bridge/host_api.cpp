// The table of native operations that a host reaches through dlsym.
#include "vexlor_host_api.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio_bridge.hpp"
#include "debugger.hpp"
#include "vexlor_export.h"
#include "graphics_api.hpp"
#include "graphics_runtime.hpp"
#include "host_entry.hpp"
#include "hot_render.hpp"
#include "live_snapshot.hpp"
#include "preferences.hpp"
#include "profiler.hpp"
#include "recording_clock.hpp"
#include "registry.hpp"
#include "render_frame.hpp"
#include "text.hpp"

// An opaque handle for the host: take_live_snapshot allocates it, restore_live_snapshot reads it
// any number of times, and release_live_snapshot deletes it.
struct VexlorLiveSnapshot {
  vexlor::JitRuntimeSnapshot snapshot;
};

// Holds a profile root guard on the heap so the host can bracket a region across calls:
// enter_profile_root creates it, and leave_profile_root destroys the guard by deleting the handle.
struct VexlorProfileRoot {
  vexlor::JitProfileRootGuard guard;
};

// Holds a profile frame guard from enter_profile_frame until commit_profile_frame or
// abandon_profile_frame; both of those delete the handle, so a handle may go to only one of them,
// once.
struct VexlorProfileFrame {
  vexlor::JitProfileFrameGuard guard;
};

// A graphics runtime loaded for the host.
struct VexlorGraphics {
  // The loaded api lives here from graphics_load or graphics_load_default until graphics_release
  // deletes it; entries that take this handle test it for null before touching api.
  vexlor::VexlorGraphicsApi api;
};

namespace quillfen {

namespace {

// The error text of the last failed call on this thread.
const char* failure(std::string message) {
  // One buffer per thread, so failures on different threads do not overwrite each other; the
  // returned pointer stays readable until the next failure on the same thread reassigns the
  // string.
  thread_local std::string last_error;
  last_error = std::move(message);
  return last_error.c_str();
}

// Sets the convention of the const char* entries below: a null return means success, otherwise the
// return is the error text held by failure.
const char* status_text(const vexlor::Status& status) { return status ? nullptr : failure(status.error()); }

// On success assigns the value to out, converting T to Out by assignment; a null out discards the
// value, and on failure out is left untouched.
template <typename T, typename Out>
const char* result_text(const vexlor::Result<T>& result, Out* out) {
  if (!result) return failure(result.error());
  if (out != nullptr) *out = *result;
  return nullptr;
}

// Any nonzero present counts as present; the address is copied whether or not it is present.
vexlor::OptionalAddress from_c(const VexlorOptionalAddress& address) {
  return {address.present != 0, address.address};
}

VexlorOptionalAddress to_c(const vexlor::OptionalAddress& address) { return {address.present ? 1 : 0, address.address}; }

// A null targets pointer gives a default-constructed target set rather than an error, so validate,
// begin and publish each hand that default set to the runtime.
vexlor::JitHostEntryTargets from_c(const VexlorHostEntryTargets* targets) {
  if (targets == nullptr) return {};
  return {from_c(targets->render_begin), from_c(targets->render_end), from_c(targets->code_swap), targets->revision,
          targets->main,   targets->tick,   targets->render};
}

// copied holds an optional frame count record: has_frame is set to 0 or 1, and counts is written
// only when a frame was copied, so an empty result leaves the caller's counts as they were.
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
  // Any null buffer yields 0 without calling the trace, so a 0 result does not by itself say that
  // the buffers were read.
  if (i32 == nullptr || f32 == nullptr || u8 == nullptr) return 0;
  return vexlor::current_render_trace({i32, i32_len}, {f32, f32_len}, {u8, u8_len});
}

const char* validate_targets(const VexlorHostEntryTargets* targets) {
  return status_text(vexlor::validate_jit_host_entry_targets(from_c(targets)));
}

const char* begin_session(const VexlorHostEntryTargets* targets) {
  return status_text(vexlor::begin_jit_host_entry_session(from_c(targets)));
}

const char* publish_targets(const VexlorHostEntryTargets* targets) {
  return status_text(vexlor::publish_jit_host_entry_targets(from_c(targets)));
}

// Returns 0 when no targets are installed and leaves out untouched; otherwise returns 1 and fills
// out, if given, with the addresses converted through to_c and the other fields copied.
int32_t installed_targets(VexlorHostEntryTargets* out) {
  const auto targets = vexlor::jit_host_entry_targets();
  if (!targets) return 0;
  if (out != nullptr)
    *out = {to_c(targets->render_begin), to_c(targets->render_end), to_c(targets->code_swap), targets->revision,
            targets->main,   targets->tick,   targets->render};
  return 1;
}

const char* code_swap_hook(uint64_t hook) { return status_text(vexlor::invoke_code_swap_hook(hook)); }

// Each invoke entry calls the function at address f with the argument types its name spells out;
// i32_i32_to_i32, for example, passes a and b and stores the int32 result in out. A failed call
// returns its error text.
const char* noarg_i32(uint64_t f, int32_t* out) { return result_text(vexlor::invoke_noarg_i32(f), out); }
const char* noarg_u64(uint64_t f, uint64_t* out) { return result_text(vexlor::invoke_noarg_u64(f), out); }
const char* noarg_void(uint64_t f) { return status_text(vexlor::invoke_noarg_void(f)); }
const char* i32_to_i32(uint64_t f, int32_t a, int32_t* out) { return result_text(vexlor::invoke_i32_to_i32(f, a), out); }
const char* i32_to_void(uint64_t f, int32_t a) { return status_text(vexlor::invoke_i32_to_void(f, a)); }
const char* i32_i32_to_i32(uint64_t f, int32_t a, int32_t b, int32_t* out) {
  return result_text(vexlor::invoke_i32_i32_to_i32(f, a, b), out);
}
const char* i32_i32_to_void(uint64_t f, int32_t a, int32_t b) {
  return status_text(vexlor::invoke_i32_i32_to_void(f, a, b));
}
const char* i32_i32_i32_to_i32(uint64_t f, int32_t a, int32_t b, int32_t c, int32_t* out) {
  return result_text(vexlor::invoke_i32_i32_i32_to_i32(f, a, b, c), out);
}
const char* i32_i32_i32_to_void(uint64_t f, int32_t a, int32_t b, int32_t c) {
  return status_text(vexlor::invoke_i32_i32_i32_to_void(f, a, b, c));
}
const char* i32_i32_i32_i32_to_void(uint64_t f, int32_t a, int32_t b, int32_t c, int32_t d) {
  return status_text(vexlor::invoke_i32_i32_i32_i32_to_void(f, a, b, c, d));
}
const char* i32_i32_i32_f32_to_void(uint64_t f, int32_t a, int32_t b, int32_t c, float d) {
  return status_text(vexlor::invoke_i32_i32_i32_f32_to_void(f, a, b, c, d));
}

const char* begin_literal_staging() { return status_text(vexlor::begin_jit_string_literal_staging()); }

// The staged table replaces the installed one only when finishing succeeds; on failure the
// installed literal table stays as it was.
const char* finish_literal_staging_and_install() {
  auto staged = vexlor::finish_jit_string_literal_staging();
  if (!staged) return failure(staged.error());
  vexlor::replace_jit_string_literal_table(*staged);
  return nullptr;
}

const char* provision_scalar(uint8_t kind, int32_t key) {
  return status_text(vexlor::provision_direct_scalar_storage(kind, key));
}

const char* provision_array(uint8_t kind, int32_t first, int32_t second, size_t count) {
  return status_text(vexlor::provision_direct_array_storage(kind, first, second, count));
}

// Returns the runtime's storage address for this kind and key as an untyped pointer, which the
// host reads or writes directly.
void* scalar_slot(uint8_t kind, int32_t key) { return vexlor::direct_scalar_storage_slot_address(kind, key); }

void* array_slot(uint8_t kind, int32_t first, int32_t second) {
  return vexlor::direct_array_storage_slot_address(kind, first, second);
}

// A host may pass NULL for an empty text.
std::string_view host_bytes(const char* data, size_t len) {
  // With a zero length the data pointer is never read; a null pointer with a nonzero length is
  // rejected by the callers text, graphics_text and hot_render_atlas_policy before they get here.
  return len == 0 ? std::string_view{} : std::string_view{data, len};
}

// Reads the host's hot render records into owned ones. The first malformed
// field is remembered and every later read returns an empty value, so a
// caller converts everything and checks `failed` once.
class HotRenderReader {
 public:
  // Marks a record read outside an array, such as the metadata header or the analysis, so fail
  // leaves out the index.
  static constexpr size_t no_index = SIZE_MAX;

  const std::string& message() const { return failure_; }
  // A failure is recorded by appending non-empty text, so once failed the reader stays failed and
  // only the first fault is kept.
  bool failed() const { return !failure_.empty(); }

  // Names the record that the following reads belong to.
  void enter(const char* record, size_t index = no_index) {
    // Only the pointer is kept; the callers here pass string literals, which outlive the reader.
    record_ = record;
    index_ = index;
  }

  std::string text(const VexlorHotRenderText& text, const char* field) {
    // After a failure every read returns an empty string without looking at the host data.
    if (failed()) return {};
    // A null pointer is allowed only with a zero length, which reads as an empty text.
    if (text.data == nullptr && text.len != 0) return fail(field, "is null with a non-zero length");
    const std::string_view bytes = host_bytes(text.data, text.len);
    if (!vexlor::is_valid_utf8(bytes)) return fail(field, "is not valid UTF-8");
    // The bytes are copied, so the owned record no longer depends on host memory once the call
    // returns.
    return std::string(bytes);
  }

  std::vector<std::string> texts(const VexlorHotRenderText* texts, size_t count, const char* field) {
    if (!present(texts, count, field)) return {};
    std::vector<std::string> owned;
    owned.reserve(count);
    // After a fault part way through, text returns empties for the rest, so the vector still holds
    // count entries; the caller discards it once failed() is true.
    for (size_t i = 0; i < count; ++i) owned.push_back(text(texts[i], field));
    return owned;
  }

  // A null array with a zero count reads as an empty array; the result is false when this call or
  // any earlier one failed.
  bool present(const void* items, size_t count, const char* field) {
    if (failed()) return false;
    if (items == nullptr && count != 0) fail(field, "are null with a non-zero count");
    return !failed();
  }

 private:
  // Builds a message such as "hot render image 3: path is not valid UTF-8" and returns an empty
  // string, so text can return the call directly.
  std::string fail(const char* field, const char* problem) {
    failure_.append("hot render ").append(record_);
    if (index_ != no_index) failure_.append(" ").append(std::to_string(index_));
    failure_.append(": ").append(field).append(" ").append(problem);
    return {};
  }

  std::string failure_;
  // With no enter yet, faults name the metadata with no index, as in "hot render metadata: images
  // are null with a non-zero count".
  const char* record_ = "metadata";
  size_t index_ = no_index;
};

vexlor::HotRenderRuntimeImage image_from_c(const VexlorHotRenderImage& image, HotRenderReader& reader) {
  // Braced initialisation evaluates its elements left to right, so the first bad text field in
  // this order is the one reported.
  return {image.enabled != 0,
          image.count,
          reader.text(image.image_id, "image_id"),
          reader.text(image.path, "path"),
          reader.text(image.group, "group"),
          reader.text(image.subgroup, "subgroup"),
          image.extra_value,
          image.group_value,
          image.width,
          image.height,
          image.group_count,
          image.group_param_a,
          image.group_param_b,
          image.atlas_enabled != 0};
}

vexlor::HotRenderRuntimeTransition transition_from_c(const VexlorHotRenderTransition& transition,
                                                     HotRenderReader& reader) {
  // notes go through texts, which accepts a null array only with a zero note_count.
  vexlor::HotRenderRuntimeTransition owned{transition.enabled != 0,
                                           transition.weight,
                                           reader.text(transition.from_id, "from_id"),
                                           reader.text(transition.to_id, "to_id"),
                                           reader.text(transition.kind, "kind"),
                                           reader.texts(transition.notes, transition.note_count, "notes"),
                                           std::nullopt};
  // label is read only when has_label is nonzero; otherwise it stays nullopt whatever the label
  // field holds.
  if (transition.has_label != 0) owned.label = reader.text(transition.label, "label");
  return owned;
}

vexlor::HotRenderRuntimeTransitionAnalysis analysis_from_c(const VexlorHotRenderTransitionAnalysis* analysis,
                                                           HotRenderReader& reader) {
  // A null analysis gives a default-constructed record and leaves the reader untouched, so it is
  // not an error.
  if (analysis == nullptr) return {};
  reader.enter("analysis");
  return {reader.text(analysis->status, "status"),
          reader.texts(analysis->messages, analysis->message_count, "messages"),
          analysis->analysis_version,
          analysis->accepted_count,
          analysis->completed != 0,
          analysis->rejected_count,
          analysis->weight_scale,
          analysis->transition_count,
          analysis->transition_limit};
}

template <typename CRecord, typename Convert>
auto records_from_c(const CRecord* records, size_t count, const char* array, const char* record,
                    HotRenderReader& reader, Convert convert) {
  // The element type is whatever convert returns for one record.
  std::vector<decltype(convert(*records, reader))> owned;
  // Entering metadata first makes an array-pointer fault name the metadata, not the last record of
  // the previous array.
  reader.enter("metadata");
  if (!reader.present(records, count, array)) return owned;
  owned.reserve(count);
  // The loop stops at the first fault, so on failure the vector may be shorter than count.
  for (size_t i = 0; i < count && !reader.failed(); ++i) {
    reader.enter(record, i);
    owned.push_back(convert(records[i], reader));
  }
  return owned;
}

const char* replace_hot_render_metadata_v4(int32_t version, const VexlorHotRenderImage* images, size_t image_count,
                                           const VexlorHotRenderTransition* transitions, size_t transition_count,
                                           const VexlorHotRenderTransitionAnalysis* analysis) {
  // One reader is shared by the three conversions: after a fault in images the later ones return
  // empties quickly and the first message survives.
  HotRenderReader reader;
  const auto owned_images = records_from_c(images, image_count, "images", "image", reader, image_from_c);
  const auto owned_transitions =
      records_from_c(transitions, transition_count, "transitions", "transition", reader, transition_from_c);
  const auto owned_analysis = analysis_from_c(analysis, reader);
  // All three parts are converted before anything is replaced, so any malformed field leaves the
  // installed metadata unchanged.
  if (reader.failed()) return failure(reader.message());
  vexlor::replace_hot_render_metadata_v4(version, owned_images, owned_transitions, owned_analysis);
  return nullptr;
}

const char* hot_render_atlas_policy(const char* path, size_t path_len, int32_t width, int32_t height,
                                    VexlorHotRenderAtlasPolicy* out) {
  // out is required here, unlike most entries; the path may be null only with a zero length.
  if (out == nullptr) return failure("hot render atlas policy: the output record is null");
  if (path == nullptr && path_len != 0)
    return failure("hot render atlas policy: the path is null with a non-zero length");
  const vexlor::HotRenderAtlasPolicy policy =
      vexlor::hot_render_atlas_policy(host_bytes(path, path_len), width, height);
  *out = {policy.group_id,      policy.group_value,   policy.group_count,
          policy.group_param_a, policy.group_param_b, policy.present ? 1 : 0};
  return nullptr;
}

// The view points into the string's storage and is valid only while that string lives unchanged.
VexlorHotRenderText text_view(const std::string& text) { return {text.data(), text.size()}; }

std::vector<VexlorHotRenderText> text_views(const std::vector<std::string>& texts) {
  std::vector<VexlorHotRenderText> views;
  views.reserve(texts.size());
  for (const std::string& text : texts) views.push_back(text_view(text));
  return views;
}

void visit_images(const VexlorHotRenderVisitor& visitor, const std::vector<vexlor::HotRenderRuntimeImage>& images) {
  // A missing image callback skips the walk; each view borrows from the snapshot's strings, so the
  // visitor must copy anything it keeps past the call.
  if (visitor.image == nullptr) return;
  for (const vexlor::HotRenderRuntimeImage& image : images) {
    const VexlorHotRenderImage view{image.enabled ? 1 : 0,
                                    image.count,
                                    text_view(image.image_id),
                                    text_view(image.path),
                                    text_view(image.group),
                                    text_view(image.subgroup),
                                    image.extra_value,
                                    image.group_value,
                                    image.width,
                                    image.height,
                                    image.group_count,
                                    image.group_param_a,
                                    image.group_param_b,
                                    image.atlas_enabled ? 1 : 0};
    visitor.image(visitor.context, &view);
  }
}

void visit_transitions(const VexlorHotRenderVisitor& visitor,
                       const std::vector<vexlor::HotRenderRuntimeTransition>& transitions) {
  if (visitor.transition == nullptr) return;
  for (const vexlor::HotRenderRuntimeTransition& transition : transitions) {
    // notes lives for one iteration, so the notes array in the view is valid only during this
    // callback.
    const std::vector<VexlorHotRenderText> notes = text_views(transition.notes);
    const VexlorHotRenderTransition view{transition.enabled ? 1 : 0,
                                         transition.weight,
                                         text_view(transition.from_id),
                                         text_view(transition.to_id),
                                         text_view(transition.kind),
                                         notes.data(),
                                         notes.size(),
                                         transition.label ? 1 : 0,
                                         transition.label ? text_view(*transition.label) : VexlorHotRenderText{}};
    visitor.transition(visitor.context, &view);
  }
}

void visit_analysis(const VexlorHotRenderVisitor& visitor, const vexlor::HotRenderRuntimeTransitionAnalysis& analysis) {
  if (visitor.analysis == nullptr) return;
  // messages lives until this function returns, which covers the single callback below.
  const std::vector<VexlorHotRenderText> messages = text_views(analysis.messages);
  const VexlorHotRenderTransitionAnalysis view{
      text_view(analysis.status), messages.data(),         messages.size(),
      analysis.analysis_version,  analysis.accepted_count, analysis.completed ? 1 : 0,
      analysis.rejected_count,    analysis.weight_scale,   analysis.transition_count,
      analysis.transition_limit};
  visitor.analysis(visitor.context, &view);
}

// The visitor runs on a copy, outside the metadata lock, so it may call
// back into the table.
const char* snapshot_hot_render_metadata(const VexlorHotRenderVisitor* visitor) {
  if (visitor == nullptr) return failure("hot render snapshot: the visitor is null");
  // Only the image callback runs here; the transition and analysis callbacks are ignored even when
  // set.
  visit_images(*visitor, vexlor::snapshot_hot_render_metadata());
  return nullptr;
}

const char* snapshot_hot_render_runtime_metadata(const VexlorHotRenderVisitor* visitor) {
  if (visitor == nullptr) return failure("hot render snapshot: the visitor is null");
  // One snapshot feeds all three visits, so they see the same metadata; images, transitions and
  // analysis are visited in that order.
  const vexlor::HotRenderRuntimeMetadata metadata = vexlor::snapshot_hot_render_runtime_metadata();
  visit_images(*visitor, metadata.images);
  visit_transitions(*visitor, metadata.transitions);
  visit_analysis(*visitor, metadata.analysis);
  return nullptr;
}

const char* take_live_snapshot(size_t limit, VexlorLiveSnapshot** out) {
  // limit goes to the bounded snapshot, and its error comes back as text.
  auto snapshot = vexlor::snapshot_jit_runtime_state_bounded(limit);
  if (!snapshot) return failure(snapshot.error());
  // The heap handle takes the snapshot by move; with a null out the snapshot is taken and then
  // discarded. The host owns the handle and frees it with release_live_snapshot.
  if (out != nullptr) *out = new VexlorLiveSnapshot{std::move(*snapshot)};
  return nullptr;
}

void restore_live_snapshot(const VexlorLiveSnapshot* snapshot) {
  // Restoring does not consume the handle, so one snapshot can be restored more than once; null is
  // ignored.
  if (snapshot != nullptr) vexlor::restore_jit_runtime_state(snapshot->snapshot);
}

// Deleting null does nothing, so a null handle is accepted.
void release_live_snapshot(VexlorLiveSnapshot* snapshot) { delete snapshot; }

size_t live_snapshot_bytes(const VexlorLiveSnapshot* snapshot) {
  // Reports the size recorded in the snapshot, or 0 for a null handle.
  return snapshot != nullptr ? snapshot->snapshot.bytes : 0;
}

void set_preference_root(const char* path) {
  // A null path passes nullopt rather than a text; a non-null path is copied into a std::string.
  vexlor::set_preference_storage_root(path != nullptr ? std::optional<std::string>(path) : std::nullopt);
}

void visit_samples(const std::vector<vexlor::JitProfileSample>& samples, VexlorProfileSampleVisitor visit,
                   void* context) {
  // A null visitor returns before any copying; otherwise the visitor gets a contiguous array of C
  // records that is valid only during the call.
  if (visit == nullptr) return;
  std::vector<VexlorProfileSample> records;
  records.reserve(samples.size());
  for (const auto& sample : samples)
    records.push_back({sample.calls, sample.total_ns, sample.self_ns, sample.max_ns, sample.function_id, sample.root});
  visit(records.data(), records.size(), context);
}

void profile_snapshot(VexlorProfileSampleVisitor visit, void* context) {
  visit_samples(vexlor::jit_profile_snapshot(), visit, context);
}

VexlorProfileRoot* enter_profile_root(uint8_t root) {
  // The guard entered here lives on the heap until leave_profile_root deletes the handle.
  return new VexlorProfileRoot{vexlor::JitProfileRootGuard::enter(root)};
}

void leave_profile_root(VexlorProfileRoot* root) { delete root; }

VexlorProfileFrame* enter_profile_frame(uint64_t frame_id) {
  return new VexlorProfileFrame{vexlor::JitProfileFrameGuard::enter(frame_id)};
}

void commit_profile_frame(VexlorProfileFrame* frame, VexlorProfileSampleVisitor visit, void* context) {
  if (frame == nullptr) return;
  // The commit happens before the handle is freed and the samples are kept in a local, so the
  // visitor runs after the guard is gone; a null frame does nothing and calls no visitor.
  const auto samples = frame->guard.commit();
  delete frame;
  visit_samples(samples, visit, context);
}

// Deletes the handle without calling commit.
void abandon_profile_frame(VexlorProfileFrame* frame) { delete frame; }

void enable_debugger() {
  auto& controller = vexlor::jit_debug_controller();
  {
    vexlor::PoisonGuard hold(controller.mutex);
    controller.state.enabled = true;
  }
  // The flag is stored after the state is set, with release ordering, so a thread that reads the
  // flag as true with acquire ordering also sees enabled set.
  JIT_DEBUG_ENABLED.store(true, std::memory_order_release);
}

void set_debug_breakpoint(uint32_t function_id, uint32_t line, int32_t enabled) {
  auto& controller = vexlor::jit_debug_controller();
  vexlor::PoisonGuard hold(controller.mutex);
  // A nonzero enabled inserts the (function_id, line) pair and zero erases it, both under the
  // controller mutex.
  if (enabled != 0)
    controller.state.breakpoints.insert({function_id, line});
  else
    controller.state.breakpoints.erase({function_id, line});
}

void clear_debug_breakpoints() {
  auto& controller = vexlor::jit_debug_controller();
  vexlor::PoisonGuard hold(controller.mutex);
  controller.state.breakpoints.clear();
}

const char* pause_debugger() { return status_text(vexlor::pause_jit_debugger()); }

const char* resume_debugger(uint8_t run_mode) {
  // Values above StepOut are refused before the cast to the run mode.
  if (run_mode > static_cast<uint8_t>(vexlor::JitDebugRunMode::StepOut))
    return failure("unknown debugger run mode " + std::to_string(run_mode));
  return status_text(vexlor::resume_jit_debugger(static_cast<vexlor::JitDebugRunMode>(run_mode)));
}

// Lays the stop out as C records for the visitor; returns 1 when there was one.
int32_t visit_stop(const std::optional<vexlor::JitDebugStop>& stop, VexlorDebugStopVisitor visit, void* context) {
  if (!stop) return 0;
  // With a stop but no visitor the result is still 1.
  if (visit == nullptr) return 1;
  // values is sized once and never resized, so the data pointer each frame takes from it stays
  // valid until the visitor returns.
  std::vector<std::vector<VexlorDebugValue>> values(stop->frames.size());
  std::vector<VexlorDebugFrame> frames;
  frames.reserve(stop->frames.size());
  for (size_t i = 0; i < stop->frames.size(); ++i) {
    const vexlor::JitDebugFrame& frame = stop->frames[i];
    for (const auto& [slot, value] : frame.values) {
      const bool is_f64 = std::holds_alternative<double>(value.value);
      // Each value carries either a double or an int64; is_f64 says which, and the unused field is
      // set to 0.
      values[i].push_back({slot, value.type_tag, is_f64 ? 1 : 0, is_f64 ? 0 : std::get<int64_t>(value.value),
                           is_f64 ? std::get<double>(value.value) : 0.0});
    }
    frames.push_back({frame.function_id, frame.line, values[i].data(), values[i].size()});
  }
  const VexlorDebugStop record{stop->sequence, stop->function_id, stop->line, frames.data(), frames.size()};
  // The record and its arrays live in this call's locals, so the visitor must copy what it keeps.
  visit(&record, context);
  return 1;
}

int32_t debug_stop(VexlorDebugStopVisitor visit, void* context) {
  return visit_stop(vexlor::jit_debug_stop(), visit, context);
}

int32_t wait_for_debug_stop(uint64_t seen_sequence, uint64_t timeout_ns, VexlorDebugStopVisitor visit, void* context) {
  // Clamped: a longer wait than the clock's range means waiting for good.
  const auto timeout = std::chrono::nanoseconds(
      static_cast<int64_t>(std::min<uint64_t>(timeout_ns, std::numeric_limits<int64_t>::max())));
  // Returns 0 when the wait yields no stop; seen_sequence is passed through unchanged. For
  // timeout_ns equal to UINT64_MAX the wait becomes INT64_MAX nanoseconds.
  return visit_stop(vexlor::wait_for_jit_debug_stop(seen_sequence, timeout), visit, context);
}

void install_audio_host(const VexlorAudioHostApi* table) {
  // The table is copied into the optional, so the host's record need not outlive the call; null
  // passes nullopt.
  vexlor::install_audio_host_api(table != nullptr ? std::optional(*table) : std::nullopt);
}

void set_embedded_host(const VexlorEmbeddedGraphicsHost* host) {
  // A null host installs a value-initialised host record rather than passing null on.
  vexlor::set_embedded_graphics_host(host != nullptr ? *host : VexlorEmbeddedGraphicsHost{});
}

int32_t embedded_host_is_set() { return vexlor::embedded_graphics_host_is_set() ? 1 : 0; }

// Copies the text with its NUL; false when it does not fit.
bool copy_text(const std::string& text, char* buffer, size_t capacity) {
  // The buffer must hold the text plus its NUL: a five-byte text needs a capacity of 6 or more.
  if (buffer == nullptr || text.size() >= capacity) return false;
  text.copy(buffer, text.size());
  buffer[text.size()] = '\0';
  return true;
}

const char* runtime_identity(const char* path, char* release_id, size_t release_id_capacity, char* build_fingerprint,
                             size_t build_fingerprint_capacity) {
  if (path == nullptr) return failure("graphics runtime path is null");
  auto identity = vexlor::graphics_runtime_identity(path);
  if (!identity) return failure(identity.error());
  // release_id is written before the fingerprint is tried, so when only the fingerprint does not
  // fit, the error comes back with release_id already filled.
  if (!copy_text(identity->release_id, release_id, release_id_capacity) ||
      !copy_text(identity->build_fingerprint, build_fingerprint, build_fingerprint_capacity)) {
    return failure("graphics runtime identity does not fit the given buffers");
  }
  return nullptr;
}

const char* rename_no_replace(const char* source, const char* destination) {
  if (source == nullptr || destination == nullptr) return failure("recording path is null");
  // Both paths must be non-null; the rename itself and its error text come from the dynamic
  // library helper.
  return status_text(vexlor::dynamic_library::atomic_rename_no_replace(source, destination));
}

constexpr const char* graphics_not_loaded = "graphics runtime is not loaded";

constexpr const char* graphics_null_text = "graphics runtime call: a text is null with a non-zero length";

// A text argument of the graphics entries; nothing when it is null with a
// non-zero length.
std::optional<std::string_view> graphics_text(const char* data, size_t len) {
  // Unlike host_bytes alone, this rejects a null pointer with a nonzero length, so the entries can
  // answer with graphics_null_text.
  if (data == nullptr && len != 0) return std::nullopt;
  return host_bytes(data, len);
}

// A buffer argument; a null buffer is empty.
template <typename T>
std::span<T> buffer(T* data, size_t length) {
  // A null pointer gives an empty span whatever length says, so the length is not read.
  if (data == nullptr) return {};
  return {data, length};
}

const char* graphics_loaded(vexlor::Result<vexlor::VexlorGraphicsApi> loaded, VexlorGraphics** out) {
  if (!loaded) return failure(loaded.error());
  *out = new VexlorGraphics{std::move(loaded).value()};
  return nullptr;
}

const char* graphics_load_default(VexlorGraphics** out) {
  if (out == nullptr) return failure("graphics handle destination is null");
  return graphics_loaded(vexlor::VexlorGraphicsApi::load_default(), out);
}

const char* graphics_load(const char* path, size_t path_len, VexlorGraphics** out) {
  if (out == nullptr) return failure("graphics handle destination is null");
  const auto path_bytes = graphics_text(path, path_len);
  if (!path_bytes) return failure(graphics_null_text);
  return graphics_loaded(vexlor::VexlorGraphicsApi::load(*path_bytes), out);
}

void graphics_release(VexlorGraphics* graphics) { delete graphics; }

const char* graphics_path(const VexlorGraphics* graphics) {
  // The pointer refers to the handle's own path string and is valid until graphics_release; a null
  // handle gives null.
  return graphics == nullptr ? nullptr : graphics->api.path.c_str();
}

const char* graphics_init_window(VexlorGraphics* graphics, int32_t width, int32_t height, const char* title,
                                 size_t title_len, int32_t* opened) {
  if (graphics == nullptr) return failure(graphics_not_loaded);
  const auto title_bytes = graphics_text(title, title_len);
  if (!title_bytes) return failure(graphics_null_text);
  const auto initialised = vexlor::init_window(graphics->api, width, height, *title_bytes);
  if (!initialised) return failure(initialised.error());
  // A success with the window not opened is reported through opened as 0, separate from a failure
  // that returns text.
  if (opened != nullptr) *opened = *initialised ? 1 : 0;
  return nullptr;
}

const char* graphics_set_asset_root(VexlorGraphics* graphics, const char* root, size_t root_len) {
  if (graphics == nullptr) return failure(graphics_not_loaded);
  const auto root_bytes = graphics_text(root, root_len);
  if (!root_bytes) return failure(graphics_null_text);
  return status_text(vexlor::set_asset_root(graphics->api, *root_bytes));
}

const char* graphics_host_get_frame(VexlorGraphics* graphics, int32_t* host_i32, size_t i32_len, float* host_f32,
                                    size_t f32_len) {
  if (graphics == nullptr) return failure(graphics_not_loaded);
  // Null buffers reach the runtime as empty spans rather than as an error.
  return status_text(vexlor::host_get_frame(graphics->api, buffer(host_i32, i32_len), buffer(host_f32, f32_len)));
}

void graphics_host_bulk_init(VexlorGraphics* graphics, int32_t block_version) {
  // Void entries like this one do nothing for a null handle and report nothing.
  if (graphics != nullptr) vexlor::host_bulk_init(graphics->api, block_version);
}

void graphics_host_bulk_apply_requests(VexlorGraphics* graphics, int32_t seq, int32_t flags, int32_t width_px,
                                       int32_t height_px) {
  if (graphics != nullptr) vexlor::host_bulk_apply_requests(graphics->api, seq, flags, width_px, height_px);
}

const char* graphics_submit_u8(VexlorGraphics* graphics, const int32_t* cmd_i32, size_t i32_len, const float* cmd_f32,
                               size_t f32_len, const uint8_t* cmd_u8, size_t u8_len) {
  if (graphics == nullptr) return failure(graphics_not_loaded);
  return status_text(
      vexlor::gfx_submit_u8(graphics->api, buffer(cmd_i32, i32_len), buffer(cmd_f32, f32_len), buffer(cmd_u8, u8_len)));
}

void graphics_sleep_ms(VexlorGraphics* graphics, uint32_t ms) {
  if (graphics != nullptr) vexlor::sleep_ms(graphics->api, ms);
}

const char* graphics_notify_file_changed(VexlorGraphics* graphics, const char* path, size_t path_len) {
  if (graphics == nullptr) return failure(graphics_not_loaded);
  const auto path_bytes = graphics_text(path, path_len);
  if (!path_bytes) return failure(graphics_null_text);
  return status_text(vexlor::notify_file_changed(graphics->api, *path_bytes));
}

const char* graphics_load_font(VexlorGraphics* graphics, const char* path, size_t path_len, int32_t size,
                               int32_t* font) {
  if (graphics == nullptr) return failure(graphics_not_loaded);
  const auto path_bytes = graphics_text(path, path_len);
  if (!path_bytes) return failure(graphics_null_text);
  return result_text(vexlor::load_font(graphics->api, *path_bytes, size), font);
}

const char* graphics_set_sprite_atlas_page_size(VexlorGraphics* graphics, uint32_t page_size) {
  if (graphics == nullptr) return failure(graphics_not_loaded);
  return status_text(vexlor::set_sprite_atlas_page_size(graphics->api, page_size));
}

int32_t graphics_native_atlas_exports_v1(VexlorGraphics* graphics, VexlorNativeAtlasExportsV1* out) {
  // Returns 0 for a null handle or when the runtime has no atlas exports; out is optional and
  // receives query, stage_plan and commit_plan.
  if (graphics == nullptr) return 0;
  const auto exports = vexlor::atlas_exports_v1(graphics->api);
  if (!exports) return 0;
  if (out != nullptr) *out = {exports->query, exports->stage_plan, exports->commit_plan};
  return 1;
}

// values decays to a plain pointer, so the declared 5 is not checked; std::copy writes every
// element the state holds.
int32_t graphics_test_render_submission_state(VexlorGraphics* graphics, uint32_t values[5]) {
  if (graphics == nullptr) return 0;
  const auto state = vexlor::test_render_submission_state(graphics->api);
  if (!state) return 0;
  if (values != nullptr) std::copy(state->begin(), state->end(), values);
  return 1;
}

VexlorNativeRect to_c(const vexlor::NativeRect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

VexlorNativeScale to_c(const vexlor::NativeScale& scale) { return {scale.horizontal, scale.vertical}; }

const char* graphics_window_placement(VexlorGraphics* graphics, VexlorNativeWindowPlacement* out) {
  if (graphics == nullptr) return failure(graphics_not_loaded);
  const auto placement = vexlor::window_placement(graphics->api);
  if (!placement) return failure(placement.error());
  if (out != nullptr)
    *out = {to_c(placement->window_bounds), to_c(placement->monitor_bounds), to_c(placement->scale),
            placement->maximized ? 1 : 0, placement->fullscreen ? 1 : 0};
  return nullptr;
}

const char* graphics_apply_window_placement(VexlorGraphics* graphics, VexlorNativeRect bounds, int32_t maximized) {
  if (graphics == nullptr) return failure(graphics_not_loaded);
  // bounds is converted field by field, and any nonzero maximized counts as true.
  return status_text(vexlor::apply_window_placement(
      graphics->api, vexlor::NativeRect{bounds.x, bounds.y, bounds.width, bounds.height}, maximized != 0));
}

const char* graphics_focus_window(VexlorGraphics* graphics) {
  if (graphics == nullptr) return failure(graphics_not_loaded);
  return status_text(vexlor::focus_window(graphics->api));
}

const char* graphics_monitor_usable_bounds_at(VexlorGraphics* graphics, int32_t x, int32_t y,
                                              VexlorNativeMonitorBounds* out) {
  if (graphics == nullptr) return failure(graphics_not_loaded);
  const auto bounds = vexlor::monitor_usable_bounds_at(graphics->api, x, y);
  if (!bounds) return failure(bounds.error());
  if (out != nullptr) *out = {to_c(bounds->usable_bounds), to_c(bounds->scale)};
  return nullptr;
}

void graphics_host_set_performance_metrics(VexlorGraphics* graphics, int32_t module_us, int32_t loop_us) {
  if (graphics != nullptr) vexlor::host_set_performance_metrics(graphics->api, module_us, loop_us);
}

int32_t graphics_host_performance_metrics_enabled(VexlorGraphics* graphics) {
  // Returns 0 for a null handle as well as when metrics are disabled.
  return graphics != nullptr && vexlor::host_performance_metrics_enabled(graphics->api) ? 1 : 0;
}

int32_t graphics_host_set_performance_metrics_enabled(VexlorGraphics* graphics, int32_t enabled) {
  // Returns 1 only with a handle and a true answer from the runtime.
  return graphics != nullptr && vexlor::host_set_performance_metrics_enabled(graphics->api, enabled != 0) ? 1 : 0;
}

const char* graphics_latest_performance_metrics_v1(VexlorGraphics* graphics, VexlorPerformanceMetricsV1* out,
                                                   int32_t* present) {
  if (graphics == nullptr) return failure(graphics_not_loaded);
  const auto metrics = vexlor::host_get_latest_performance_metrics_v1(graphics->api);
  if (!metrics) return failure(metrics.error());
  // present and out follow copy_render_active: present gets 0 or 1, and out is written only when
  // metrics exist.
  if (present != nullptr) *present = metrics->has_value() ? 1 : 0;
  if (out != nullptr && metrics->has_value()) *out = **metrics;
  return nullptr;
}

const char* performance_metrics_backend_name(const VexlorPerformanceMetricsV1* metrics) {
  // One string per thread; the pointer is valid until the next call on the same thread, and a null
  // metrics pointer yields an empty text.
  thread_local std::string name;
  name = metrics == nullptr ? std::string() : vexlor::backend_name(*metrics);
  return name.c_str();
}

const char* graphics_set_recording_config(VexlorGraphics* graphics, int32_t fps, int32_t width_px, int32_t height_px) {
  if (graphics == nullptr) return failure(graphics_not_loaded);
  return status_text(vexlor::set_recording_config(graphics->api, fps, width_px, height_px));
}

const char* graphics_set_recording_audio_config(VexlorGraphics* graphics, int32_t enabled) {
  if (graphics == nullptr) return failure(graphics_not_loaded);
  return status_text(vexlor::set_recording_audio_config(graphics->api, enabled != 0));
}

const char* graphics_configure_recording_audio_device_v1(VexlorGraphics* graphics, uint32_t buffer_frames,
                                                         uint32_t sample_rate) {
  if (graphics == nullptr) return failure(graphics_not_loaded);
  return status_text(vexlor::configure_recording_audio_device_v1(graphics->api, buffer_frames, sample_rate));
}

const char* graphics_set_recording_audio_device_state_v1(VexlorGraphics* graphics, int32_t connected, int32_t paused) {
  if (graphics == nullptr) return failure(graphics_not_loaded);
  return status_text(vexlor::set_recording_audio_device_state_v1(graphics->api, connected != 0, paused != 0));
}

const char* graphics_pull_recording_audio_f32_interleaved(VexlorGraphics* graphics, float* out, size_t float_count,
                                                          uint32_t* frames) {
  if (graphics == nullptr) return failure(graphics_not_loaded);
  // frames receives the pulled frame count on success; a null out buffer is passed as an empty
  // span.
  return result_text(vexlor::pull_recording_audio_f32_interleaved(graphics->api, buffer(out, float_count)), frames);
}

const char* graphics_advance_recording_audio_device_f32_interleaved(VexlorGraphics* graphics, float* out,
                                                                    size_t float_count, uint32_t* frames) {
  if (graphics == nullptr) return failure(graphics_not_loaded);
  return result_text(vexlor::advance_recording_audio_device_f32_interleaved(graphics->api, buffer(out, float_count)),
                     frames);
}

const char* graphics_recording_audio_health_v1(VexlorGraphics* graphics, uint32_t values[13]) {
  if (graphics == nullptr) return failure(graphics_not_loaded);
  const auto health = vexlor::recording_audio_health_v1(graphics->api);
  if (!health) return failure(health.error());
  // The health record must be exactly thirteen 32-bit words, so the memcpy fills values completely
  // and reads nothing past the record.
  static_assert(sizeof *health == 13 * sizeof *values);
  if (values != nullptr) std::memcpy(values, &*health, sizeof *health);
  return nullptr;
}

const char* focus_runtime_game_window(int32_t* focused) {
  // Takes no graphics handle; the focus result goes to focused as 1 or 0 when it is given.
  const auto result = vexlor::focus_runtime_game_window();
  if (!result) return failure(result.error());
  if (focused != nullptr) *focused = *result ? 1 : 0;
  return nullptr;
}

const char* schedule_runtime_screenshot(const char* path, size_t path_len) {
  // The path follows graphics_text, so a null path is accepted only with a zero length.
  const auto path_bytes = graphics_text(path, path_len);
  if (!path_bytes) return failure(graphics_null_text);
  return status_text(vexlor::schedule_runtime_screenshot(*path_bytes));
}

// Positional aggregate initialisation: entries must follow the field order of VexlorHostApi, so
// inserting one shifts every later entry. The version and the struct size come first, and
// functions taken directly from vexlor must match their field types.
constexpr VexlorHostApi host_api_table = {
    VEXLOR_HOST_API_VERSION,
    sizeof(VexlorHostApi),
    copy_render_active,
    current_render_trace,
    validate_targets,
    begin_session,
    publish_targets,
    installed_targets,
    code_swap_hook,
    noarg_i32,
    noarg_u64,
    noarg_void,
    i32_to_i32,
    i32_to_void,
    i32_i32_to_i32,
    i32_i32_to_void,
    i32_i32_i32_to_i32,
    i32_i32_i32_to_void,
    i32_i32_i32_i32_to_void,
    i32_i32_i32_f32_to_void,
    begin_literal_staging,
    finish_literal_staging_and_install,
    provision_scalar,
    provision_array,
    scalar_slot,
    array_slot,
    vexlor::clear_registered_global_memory,
    replace_hot_render_metadata_v4,
    hot_render_atlas_policy,
    snapshot_hot_render_metadata,
    snapshot_hot_render_runtime_metadata,
    take_live_snapshot,
    restore_live_snapshot,
    release_live_snapshot,
    live_snapshot_bytes,
    set_preference_root,
    vexlor::set_recording_clock,
    vexlor::set_recording_clock_frame,
    vexlor::clear_recording_clock,
    vexlor::enable_jit_profiler,
    vexlor::disable_jit_profiler,
    vexlor::reset_jit_profile,
    profile_snapshot,
    enter_profile_root,
    leave_profile_root,
    enter_profile_frame,
    commit_profile_frame,
    abandon_profile_frame,
    enable_debugger,
    vexlor::disable_jit_debugger,
    set_debug_breakpoint,
    clear_debug_breakpoints,
    pause_debugger,
    resume_debugger,
    debug_stop,
    wait_for_debug_stop,
    install_audio_host,
    set_embedded_host,
    embedded_host_is_set,
    runtime_identity,
    rename_no_replace,
    graphics_load_default,
    graphics_load,
    graphics_release,
    graphics_path,
    graphics_init_window,
    graphics_set_asset_root,
    graphics_host_get_frame,
    graphics_host_bulk_init,
    graphics_host_bulk_apply_requests,
    graphics_submit_u8,
    graphics_sleep_ms,
    graphics_notify_file_changed,
    graphics_load_font,
    graphics_set_sprite_atlas_page_size,
    graphics_native_atlas_exports_v1,
    graphics_test_render_submission_state,
    graphics_window_placement,
    graphics_apply_window_placement,
    graphics_focus_window,
    graphics_monitor_usable_bounds_at,
    graphics_host_set_performance_metrics,
    graphics_host_performance_metrics_enabled,
    graphics_host_set_performance_metrics_enabled,
    graphics_latest_performance_metrics_v1,
    performance_metrics_backend_name,
    graphics_set_recording_config,
    graphics_set_recording_audio_config,
    graphics_configure_recording_audio_device_v1,
    graphics_set_recording_audio_device_state_v1,
    graphics_pull_recording_audio_f32_interleaved,
    graphics_advance_recording_audio_device_f32_interleaved,
    graphics_recording_audio_health_v1,
    focus_runtime_game_window,
    schedule_runtime_screenshot,
};

}  // namespace

}  // namespace quillfen

// Returns the address of the one static table, the same on every call and valid for the life of
// the library.
extern "C" VEXLOR_EXPORT const VexlorHostApi* vexlor_host_api(void) { return &quillfen::host_api_table; }
