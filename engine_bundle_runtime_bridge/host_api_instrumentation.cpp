// Host-table adapters of the profiler and the debugger: their guards as
// handles of the host, and their samples and stops laid out as C records
// for the host's visitor.
#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <variant>
#include <vector>

#include "debugger.hpp"
#include "host_api_adapters.hpp"
#include "profiler.hpp"

// The host's handle of a profile root. The guard is a member, so deleting the handle in
// leave_profile_root runs the guard's destructor.
struct VexlorProfileRoot {
  vexlor::JitProfileRootGuard guard;
};

// The host's handle of a profile frame. It is deleted by exactly one of
// commit_profile_frame_with_calls or abandon_profile_frame, and that deletion ends the guard.
struct VexlorProfileFrame {
  vexlor::JitProfileFrameGuard guard;
};

namespace vexlor_bridge::host_api {

namespace {

// Copies each sample into a C record and hands the whole array to the visitor in one call, even
// when it is empty. The records are freed on return, so the visitor must copy whatever it keeps.
void visit_samples(const std::vector<vexlor::JitProfileSample>& samples, VexlorProfileSampleVisitor visit,
                   void* context) {
  if (visit == nullptr) return;
  std::vector<VexlorProfileSample> records;
  records.reserve(samples.size());
  for (const auto& sample : samples)
    records.push_back({sample.calls, sample.total_ns, sample.self_ns, sample.max_ns, sample.function_id, sample.root});
  visit(records.data(), records.size(), context);
}

// Works the same way as visit_samples, for the per-call timeline records.
void visit_calls_of(const std::vector<vexlor::JitProfileCall>& calls, VexlorProfileCallVisitor visit, void* context) {
  if (visit == nullptr) return;
  std::vector<VexlorProfileCall> records;
  records.reserve(calls.size());
  for (const auto& call : calls) records.push_back({call.start_ns, call.end_ns, call.function_id, call.depth, call.root});
  visit(records.data(), records.size(), context);
}

// A double goes into the float field with flag 1 and integer 0. Any other value goes into the
// integer field with flag 0 and float 0.0.
VexlorDebugValue value_to_c(uint32_t slot, const vexlor::JitDebugValue& value) {
  if (const double* f64 = std::get_if<double>(&value.value)) return {slot, value.type_tag, 1, 0, *f64};
  return {slot, value.type_tag, 0, std::get<int64_t>(value.value), 0.0};
}

// Lays the stop out as C records for the visitor; 1 when there was one.
int32_t visit_stop(const std::optional<vexlor::JitDebugStop>& stop, VexlorDebugStopVisitor visit, void* context) {
  if (!stop) return 0;
  // A stop without a visitor still reports 1, so a caller can ask whether there is a stop without
  // reading it.
  if (visit == nullptr) return 1;
  // This outer vector is sized once and never resized. So each values[i].data(), taken after its
  // frame's values are all pushed, stays valid while frames points into it.
  std::vector<std::vector<VexlorDebugValue>> values(stop->frames.size());
  std::vector<VexlorDebugFrame> frames;
  frames.reserve(stop->frames.size());
  for (size_t i = 0; i < stop->frames.size(); ++i) {
    const vexlor::JitDebugFrame& frame = stop->frames[i];
    for (const auto& [slot, value] : frame.values) values[i].push_back(value_to_c(slot, value));
    frames.push_back({frame.function_id, frame.line, values[i].data(), values[i].size()});
  }
  // The record points into frames and values, which die when this function returns.
  const VexlorDebugStop record{stop->sequence, stop->function_id, stop->line, frames.data(), frames.size(),
                               stop->statement};
  visit(&record, context);
  return 1;
}

// The host's statement hook, behind the runtime's, and the values it is
// given, reused: the hook may be asked at every statement, always with the
// statement debugger's lock held.
struct HostStatementHook {
  VexlorDebugStatementHook hook = nullptr;
  void* context = nullptr;
  // Cleared on each call but keeps its capacity, so a hook asked at every statement does not
  // allocate each time.
  std::vector<VexlorDebugValue> values;
};

// The one instance the runtime is given as context. set_debug_statement_hook rewrites it only
// while the runtime's hook is removed.
HostStatementHook host_statement_hook;

// context is &host_statement_hook, as registered by set_debug_statement_hook. Any non-zero answer
// from the host becomes true.
bool call_host_statement_hook(const vexlor::JitDebugStatement& statement, void* context) {
  auto& host = *static_cast<HostStatementHook*>(context);
  std::vector<VexlorDebugValue>& values = host.values;
  values.clear();
  for (const auto& [slot, value] : *statement.values) values.push_back(value_to_c(slot, value));
  const VexlorDebugStatement record{statement.number,
                                    statement.function_id,
                                    statement.line,
                                    static_cast<uint32_t>(std::min<size_t>(statement.depth, UINT32_MAX)),
                                    statement.breakpoint ? 1 : 0,
                                    values.data(),
                                    values.size()};
  return host.hook(&record, host.context) != 0;
}

}  // namespace

void set_debug_statement_hook(VexlorDebugStatementHook hook, void* context, int32_t every_statement) {
  // Removed first, so the runtime never calls a half-changed hook.
  vexlor::set_jit_debug_statement_hook(nullptr, nullptr, false);
  host_statement_hook.hook = hook;
  host_statement_hook.context = context;
  // A null hook leaves the runtime without a hook. A non-zero every_statement asks for the hook at
  // each statement.
  if (hook != nullptr) vexlor::set_jit_debug_statement_hook(call_host_statement_hook, &host_statement_hook, every_statement != 0);
}

int32_t debug_stack_now(VexlorDebugStopVisitor visit, void* context) {
  return visit_stop(vexlor::jit_debug_stack_now(), visit, context);
}

void profile_snapshot(VexlorProfileSampleVisitor visit, void* context) {
  visit_samples(vexlor::jit_profile_snapshot(), visit, context);
}

// The guard is entered here. The host must hand the handle to leave_profile_root exactly once.
VexlorProfileRoot* enter_profile_root(uint8_t root) {
  return new VexlorProfileRoot{vexlor::JitProfileRootGuard::enter(root)};
}

void leave_profile_root(VexlorProfileRoot* root) { delete root; }

VexlorProfileFrame* enter_profile_frame(uint64_t frame_id) {
  return new VexlorProfileFrame{vexlor::JitProfileFrameGuard::enter(frame_id)};
}

void commit_profile_frame(VexlorProfileFrame* frame, VexlorProfileSampleVisitor visit, void* context) {
  // No call visitor is passed, so the frame's individual calls are dropped.
  commit_profile_frame_with_calls(frame, visit, nullptr, context);
}

void commit_profile_frame_with_calls(VexlorProfileFrame* frame, VexlorProfileSampleVisitor visit,
                                     VexlorProfileCallVisitor visit_calls, void* context) {
  if (frame == nullptr) return;
  // The record is taken before the handle is deleted. The visitors then run after the frame's
  // guard has been destroyed. A null frame calls no visitor.
  const vexlor::JitProfileFrameRecord record = frame->guard.commit_with_calls();
  delete frame;
  visit_samples(record.samples, visit, context);
  visit_calls_of(record.calls, visit_calls, context);
}

void abandon_profile_frame(VexlorProfileFrame* frame) { delete frame; }

int32_t debug_stop(VexlorDebugStopVisitor visit, void* context) {
  return visit_stop(vexlor::jit_debug_stop(), visit, context);
}

int32_t wait_for_debug_stop(uint64_t seen_sequence, uint64_t timeout_ns, VexlorDebugStopVisitor visit, void* context) {
  // Clamped: a longer wait than the clock's range means waiting for good.
  const auto timeout = std::chrono::nanoseconds(
      static_cast<int64_t>(std::min<uint64_t>(timeout_ns, std::numeric_limits<int64_t>::max())));
  return visit_stop(vexlor::wait_for_jit_debug_stop(seen_sequence, timeout), visit, context);
}

}  // namespace vexlor_bridge::host_api
