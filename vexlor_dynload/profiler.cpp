#include "profiler.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "per_thread.hpp"
#include "profile_clock.hpp"

namespace vexlor {

std::atomic<bool> JIT_PROFILE_ENABLED{false};

namespace {

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

// (root, function id) packed so that ordering the packed value orders by
// root first, then function id.
using AggregateKey = uint64_t;

AggregateKey aggregate_key(JitProfileRoot root, uint32_t function_id) {
  return (uint64_t{root} << 32) | function_id;
}
JitProfileRoot key_root(AggregateKey key) { return static_cast<JitProfileRoot>(key >> 32); }
uint32_t key_function(AggregateKey key) { return static_cast<uint32_t>(key); }

struct JitProfileAggregate {
  std::atomic<uint64_t> calls{0};
  std::atomic<uint64_t> total_ns{0};
  std::atomic<uint64_t> self_ns{0};
  std::atomic<uint64_t> max_ns{0};
};

// Entries are never removed, so a pointer to an aggregate stays valid for
// the life of the table and threads may cache it. The only such pointers
// are in the threads' profiler states, which go with the module just as the
// table does.
struct AggregateTable {
  std::shared_mutex lock;
  std::map<AggregateKey, std::unique_ptr<JitProfileAggregate>> aggregates;
};

AggregateTable& aggregate_table() {
  static AggregateTable table;
  return table;
}

std::atomic<uint64_t> JIT_PROFILE_GENERATION{0};

// The call threshold, in the clock's ticks.
std::atomic<ProfileTicks> JIT_PROFILE_CALL_MIN_TICKS{kMaxU64};

// Thread-local open-addressing map from aggregate key to a value: the
// instrumented path's only lookup, so it avoids the cost of a general hash
// map. Clearing keeps the slots, so a map in steady use stops allocating.
template <class Value>
class AggregateKeyMap {
 public:
  Value* find(AggregateKey key) {
    if (slots_.empty()) return nullptr;
    for (size_t i = slot_of(key);; i = (i + 1) & mask()) {
      Slot& slot = slots_[i];
      if (slot.key == kEmpty) return nullptr;
      if (slot.key == key) return &slot.value;
    }
  }

  // The value under `key`, value-initialised when the key is new.
  Value& operator[](AggregateKey key) {
    if (Value* found = find(key)) return *found;
    if ((used_ + 1) * 2 > slots_.size()) grow();
    ++used_;
    return place(key, Value{});
  }

  void clear() {
    std::fill(slots_.begin(), slots_.end(), Slot{});
    used_ = 0;
  }

  size_t size() const { return used_; }

  template <class Visit>
  void for_each(Visit visit) const {
    for (const Slot& slot : slots_)
      if (slot.key != kEmpty) visit(slot.key, slot.value);
  }

 private:
  // No root and function id pack to this.
  static constexpr AggregateKey kEmpty = kMaxU64;

  struct Slot {
    AggregateKey key = kEmpty;
    Value value{};
  };

  size_t mask() const { return slots_.size() - 1; }
  size_t slot_of(AggregateKey key) const {
    // Fibonacci hashing spreads the low function-id bits over the table.
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask();
  }

  Value& place(AggregateKey key, const Value& value) {
    size_t i = slot_of(key);
    while (slots_[i].key != kEmpty) i = (i + 1) & mask();
    slots_[i] = Slot{key, value};
    return slots_[i].value;
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
    for (const Slot& slot : old) {
      if (slot.key != kEmpty) place(slot.key, slot.value);
    }
  }

  std::vector<Slot> slots_;
  size_t used_ = 0;
};

// A frame's calls of one (root, function) so far.
struct PendingAggregate {
  uint64_t calls = 0;
  uint64_t total_ns = 0;
  uint64_t self_ns = 0;
  uint64_t max_ns = 0;
};

// A call of a frame, put down when it begins (so the calls stay in the
// order they began) and taken back when it ends shorter than the threshold.
// Every call a call makes ends no later and lasts no longer, so by then the
// short call's record is the last one: its callees' records were taken back
// before it.
struct KeptCall {
  ProfileTicks start;
  ProfileTicks end;  // kStillOpen until the call ends
  uint32_t function_id;
  uint32_t depth;
  JitProfileRoot root;
};

constexpr ProfileTicks kStillOpen = 0;
constexpr uint32_t kNotKept = UINT32_MAX;

// Names each frame guard of a thread apart from every other, so that a call
// that outlives its frame's guard never joins a later frame of the same id.
using FrameSerial = uint64_t;
constexpr FrameSerial kNoFrame = 0;
// The frame current when the call began was closed already.
constexpr FrameSerial kClosedFrame = kMaxU64;

// What one open frame guard holds back.
struct PendingFrame {
  uint64_t id = 0;
  FrameSerial serial = kNoFrame;
  AggregateKeyMap<PendingAggregate> aggregates;
  std::vector<KeptCall> calls;

  void clear() {
    aggregates.clear();
    calls.clear();
  }
};

// One open call. An entry needs no generation of its own: the generation
// check empties the stack whenever the generation changes, so every entry
// belongs to its state's generation.
struct OpenCall {
  FrameSerial frame;
  ProfileTicks start;
  uint64_t child_ns;
  uint32_t kept;  // index of the call's record in its frame, or kNotKept
  uint32_t function_id;
  JitProfileRoot root;
};

struct JitProfileState {
  std::vector<OpenCall> stack;
  AggregateKeyMap<JitProfileAggregate*> handles;
  // This thread's frame guards that are still open, innermost last. Guards
  // outlive generations, so the generation check empties them but keeps them.
  std::vector<PendingFrame> open_frames;
  // The last frame closed, emptied, kept for its capacity.
  PendingFrame spare;
  FrameSerial last_serial = kNoFrame;
  // The latest reading of the clock: readings are kept from going back, so
  // a call never ends after its caller.
  ProfileTicks last_ticks = 0;
  uint64_t generation = 0;
};

// Everything the profiler keeps for one thread.
struct JitProfileThread {
  JitProfileRoot current_root = kJitProfileDefaultRoot;
  std::optional<uint64_t> current_frame;
  JitProfileState state;
};

JitProfileThread& profile_thread() {
  static PerThread<JitProfileThread> threads;
  return threads.get();
}

uint64_t saturating_add(uint64_t a, uint64_t b) { return b > kMaxU64 - a ? kMaxU64 : a + b; }

ProfileTicks read_clock(JitProfileState& state) {
  state.last_ticks = std::max(state.last_ticks, profile_ticks());
  return state.last_ticks;
}

void raise_max(std::atomic<uint64_t>& max, uint64_t value) {
  uint64_t seen = max.load(std::memory_order_relaxed);
  while (value > seen && !max.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

void add_to_aggregate(JitProfileAggregate& aggregate, uint64_t calls, uint64_t total_ns,
                      uint64_t self_ns, uint64_t max_ns) {
  aggregate.calls.fetch_add(calls, std::memory_order_relaxed);
  aggregate.total_ns.fetch_add(total_ns, std::memory_order_relaxed);
  aggregate.self_ns.fetch_add(self_ns, std::memory_order_relaxed);
  raise_max(aggregate.max_ns, max_ns);
}

// Caller holds the table's write lock.
JitProfileAggregate& aggregate_for_locked(AggregateTable& table, AggregateKey key) {
  std::unique_ptr<JitProfileAggregate>& slot = table.aggregates[key];
  if (!slot) slot = std::make_unique<JitProfileAggregate>();
  return *slot;
}

JitProfileAggregate& cached_aggregate(JitProfileState& state, AggregateKey key) {
  JitProfileAggregate*& cached = state.handles[key];
  if (cached != nullptr) return *cached;
  AggregateTable& table = aggregate_table();
  std::unique_lock hold(table.lock);
  cached = &aggregate_for_locked(table, key);
  return *cached;
}

// The innermost open frame that matches, or null when none is open.
template <class Matches>
PendingFrame* innermost_open_frame(JitProfileState& state, Matches matches) {
  for (auto frame = state.open_frames.rbegin(); frame != state.open_frames.rend(); ++frame)
    if (matches(*frame)) return &*frame;
  return nullptr;
}

PendingFrame* frame_of_serial(JitProfileState& state, FrameSerial serial) {
  return innermost_open_frame(state, [&](const PendingFrame& frame) { return frame.serial == serial; });
}

// The frame a call that begins now belongs to.
FrameSerial current_frame_serial(JitProfileThread& thread) {
  if (!thread.current_frame) return kNoFrame;
  const uint64_t id = *thread.current_frame;
  const PendingFrame* frame = innermost_open_frame(thread.state, [&](const PendingFrame& open) { return open.id == id; });
  return frame != nullptr ? frame->serial : kClosedFrame;
}

// Puts down the record of a call that begins, unless no call is kept or the
// frame is full; gives its index.
uint32_t begin_kept_call(JitProfileState& state, FrameSerial serial, uint32_t function_id, JitProfileRoot root) {
  if (JIT_PROFILE_CALL_MIN_TICKS.load(std::memory_order_relaxed) == kMaxU64) return kNotKept;
  PendingFrame* frame = frame_of_serial(state, serial);
  if (frame == nullptr || frame->calls.size() >= kJitProfileMaxCallsPerFrame) return kNotKept;
  const auto depth = static_cast<uint32_t>(std::min<size_t>(state.stack.size(), UINT32_MAX));
  frame->calls.push_back(KeptCall{0, kStillOpen, function_id, depth, root});
  return static_cast<uint32_t>(frame->calls.size() - 1);
}

void end_kept_call(PendingFrame& frame, const OpenCall& call, ProfileTicks end) {
  if (call.kept == kNotKept) return;
  if (end - call.start >= JIT_PROFILE_CALL_MIN_TICKS.load(std::memory_order_relaxed)) {
    KeptCall& record = frame.calls[call.kept];
    record.start = call.start;
    record.end = end;
  } else if (call.kept + size_t{1} == frame.calls.size()) {
    frame.calls.pop_back();
  }
  // Else a callee was kept under a lower threshold than the one set since:
  // the short call stays open, and so is left out at the commit.
}

void add_to_frame(PendingFrame& frame, AggregateKey key, const OpenCall& call, ProfileTicks end, uint64_t total_ns,
                  uint64_t self_ns) {
  PendingAggregate& aggregate = frame.aggregates[key];
  aggregate.calls = saturating_add(aggregate.calls, 1);
  aggregate.total_ns = saturating_add(aggregate.total_ns, total_ns);
  aggregate.self_ns = saturating_add(aggregate.self_ns, self_ns);
  aggregate.max_ns = std::max(aggregate.max_ns, total_ns);
  end_kept_call(frame, call, end);
}

void discard_open_calls(JitProfileState& state) {
  state.stack.clear();
  for (PendingFrame& frame : state.open_frames) frame.clear();
}

void sync_jit_profile_generation(JitProfileState& state, uint64_t generation) {
  if (state.generation == generation) return;
  state.generation = generation;
  discard_open_calls(state);
  state.handles.clear();
}

bool profiler_enabled() { return JIT_PROFILE_ENABLED.load(std::memory_order_acquire); }

uint64_t current_generation() { return JIT_PROFILE_GENERATION.load(std::memory_order_acquire); }

// The measuring halves of enter and leave stay out of line so that the
// disabled path is a flag test and a return, with no register saves. Enter
// reads the clock last and leave reads it first, so that a call's time holds
// as little of the profiler's own as can be.
[[gnu::noinline]] void record_enter(uint32_t function_id) {
  const uint64_t generation = current_generation();
  JitProfileThread& thread = profile_thread();
  JitProfileState& state = thread.state;
  sync_jit_profile_generation(state, generation);
  const FrameSerial frame = current_frame_serial(thread);
  const uint32_t kept = frame == kNoFrame ? kNotKept : begin_kept_call(state, frame, function_id, thread.current_root);
  state.stack.push_back(OpenCall{frame, 0, 0, kept, function_id, thread.current_root});
  const ProfileTicks start = read_clock(state);
  state.stack.back().start = start;
}

[[gnu::noinline]] void record_leave(uint32_t function_id) {
  JitProfileState& state = profile_thread().state;
  const ProfileTicks end = read_clock(state);
  sync_jit_profile_generation(state, current_generation());
  if (state.stack.empty()) return;
  const OpenCall call = state.stack.back();
  state.stack.pop_back();
  if (call.function_id != function_id) {
    // An unbalanced leave: no open call of this thread can be trusted.
    state.stack.clear();
    return;
  }
  // Taken to nanoseconds call by call, so that a caller's self time is its
  // total less exactly its callees' totals.
  const uint64_t total_ns = profile_ticks_to_ns(end - call.start);
  const uint64_t self_ns = total_ns > call.child_ns ? total_ns - call.child_ns : 0;
  if (!state.stack.empty()) {
    uint64_t& parent_child_ns = state.stack.back().child_ns;
    parent_child_ns = saturating_add(parent_child_ns, total_ns);
  }
  const AggregateKey key = aggregate_key(call.root, function_id);
  if (call.frame == kNoFrame) {
    add_to_aggregate(cached_aggregate(state, key), 1, total_ns, self_ns, total_ns);
  } else if (PendingFrame* frame = frame_of_serial(state, call.frame)) {
    add_to_frame(*frame, key, call, end, total_ns, self_ns);
  }
  // Else the call outlived its frame's guard and has no frame left to
  // join: that frame was committed or discarded already. Keeping it would
  // hand it to a later frame that reuses the id.
}

// Takes the innermost open frame of that id off the thread's list.
PendingFrame close_frame(JitProfileState& state, uint64_t frame_id) {
  const auto last = std::find_if(state.open_frames.rbegin(), state.open_frames.rend(),
                                 [&](const PendingFrame& frame) { return frame.id == frame_id; });
  if (last == state.open_frames.rend()) return {};
  PendingFrame closed = std::move(*last);
  state.open_frames.erase(std::next(last).base());
  return closed;
}

void keep_as_spare(JitProfileState& state, PendingFrame frame) {
  frame.clear();
  state.spare = std::move(frame);
}

JitProfileSample sample_of(AggregateKey key, const PendingAggregate& aggregate) {
  return JitProfileSample{aggregate.calls, aggregate.total_ns, aggregate.self_ns, aggregate.max_ns, key_function(key),
                          key_root(key)};
}

// Sorted by (root, function).
std::vector<JitProfileSample> samples_of(const PendingFrame& frame) {
  std::vector<JitProfileSample> samples;
  samples.reserve(frame.aggregates.size());
  frame.aggregates.for_each(
      [&](AggregateKey key, const PendingAggregate& aggregate) { samples.push_back(sample_of(key, aggregate)); });
  std::sort(samples.begin(), samples.end(), [](const JitProfileSample& a, const JitProfileSample& b) {
    return aggregate_key(a.root, a.function_id) < aggregate_key(b.root, b.function_id);
  });
  return samples;
}

// The ended ones, in the order they began.
std::vector<JitProfileCall> calls_of(const PendingFrame& frame, const ProfileClockAnchor& anchor) {
  std::vector<JitProfileCall> calls;
  calls.reserve(frame.calls.size());
  for (const KeptCall& call : frame.calls)
    if (call.end != kStillOpen)
      calls.push_back(JitProfileCall{profile_ticks_to_monotonic_ns(call.start, anchor),
                                     profile_ticks_to_monotonic_ns(call.end, anchor), call.function_id, call.depth,
                                     call.root});
  return calls;
}

void add_to_shared_aggregates(const std::vector<JitProfileSample>& samples) {
  AggregateTable& table = aggregate_table();
  std::unique_lock hold(table.lock);
  for (const JitProfileSample& sample : samples)
    add_to_aggregate(aggregate_for_locked(table, aggregate_key(sample.root, sample.function_id)), sample.calls,
                     sample.total_ns, sample.self_ns, sample.max_ns);
}

}  // namespace

void enable_jit_profiler() {
  calibrate_profile_clock();
  reset_jit_profile();
  JIT_PROFILE_ENABLED.store(true, std::memory_order_release);
}

void disable_jit_profiler() {
  JIT_PROFILE_ENABLED.store(false, std::memory_order_release);
  discard_open_calls(profile_thread().state);
}

void reset_jit_profile() {
  const uint64_t generation = JIT_PROFILE_GENERATION.fetch_add(1, std::memory_order_acq_rel) + 1;
  sync_jit_profile_generation(profile_thread().state, generation);
  AggregateTable& table = aggregate_table();
  std::shared_lock hold(table.lock);
  for (auto& entry : table.aggregates) {
    JitProfileAggregate& aggregate = *entry.second;
    aggregate.calls.store(0, std::memory_order_relaxed);
    aggregate.total_ns.store(0, std::memory_order_relaxed);
    aggregate.self_ns.store(0, std::memory_order_relaxed);
    aggregate.max_ns.store(0, std::memory_order_relaxed);
  }
}

std::vector<JitProfileSample> jit_profile_snapshot() {
  std::vector<JitProfileSample> samples;
  AggregateTable& table = aggregate_table();
  std::shared_lock hold(table.lock);
  // The table is ordered by key, so the samples come out sorted.
  for (const auto& [key, aggregate] : table.aggregates) {
    const uint64_t calls = aggregate->calls.load(std::memory_order_relaxed);
    if (calls == 0) continue;
    samples.push_back(JitProfileSample{calls, aggregate->total_ns.load(std::memory_order_relaxed),
                                       aggregate->self_ns.load(std::memory_order_relaxed),
                                       aggregate->max_ns.load(std::memory_order_relaxed),
                                       key_function(key), key_root(key)});
  }
  return samples;
}

void set_jit_profile_call_threshold(uint64_t min_ns) {
  calibrate_profile_clock();
  JIT_PROFILE_CALL_MIN_TICKS.store(profile_ns_to_ticks(min_ns), std::memory_order_relaxed);
}

JitProfileRootGuard JitProfileRootGuard::enter(JitProfileRoot root) {
  JitProfileThread& thread = profile_thread();
  return JitProfileRootGuard(std::exchange(thread.current_root, root));
}

JitProfileRootGuard::~JitProfileRootGuard() { profile_thread().current_root = previous_; }

JitProfileFrameGuard JitProfileFrameGuard::enter(uint64_t frame_id) {
  JitProfileThread& thread = profile_thread();
  const std::optional<uint64_t> previous = std::exchange(thread.current_frame, frame_id);
  JitProfileState& state = thread.state;
  state.open_frames.push_back(std::move(state.spare));
  state.open_frames.back().id = frame_id;
  state.open_frames.back().serial = ++state.last_serial;
  return JitProfileFrameGuard(previous, frame_id);
}

void JitProfileFrameGuard::end_frame() { profile_thread().current_frame = previous_frame_; }

// A committed guard ended its frame already; ending it again here would
// undo a frame that was made current after the commit.
JitProfileFrameGuard::~JitProfileFrameGuard() {
  if (committed_) return;
  end_frame();
  JitProfileState& state = profile_thread().state;
  keep_as_spare(state, close_frame(state, frame_id_));
}

std::vector<JitProfileSample> JitProfileFrameGuard::commit() { return commit_with_calls().samples; }

JitProfileFrameRecord JitProfileFrameGuard::commit_with_calls() {
  if (committed_) return {};
  const ProfileClockAnchor anchor = profile_clock_anchor();
  end_frame();
  committed_ = true;
  JitProfileState& state = profile_thread().state;
  PendingFrame frame = close_frame(state, frame_id_);
  JitProfileFrameRecord record{samples_of(frame), calls_of(frame, anchor)};
  keep_as_spare(state, std::move(frame));
  add_to_shared_aggregates(record.samples);
  return record;
}

}  // namespace vexlor

extern "C" VEXLOR_EXPORT void vexlor_jit_profile_frame_enter(uint32_t function_id) noexcept {
  if (vexlor::profiler_enabled()) vexlor::record_enter(function_id);
}

extern "C" VEXLOR_EXPORT void vexlor_jit_profile_frame_leave(uint32_t function_id) noexcept {
  if (vexlor::profiler_enabled()) vexlor::record_leave(function_id);
}
