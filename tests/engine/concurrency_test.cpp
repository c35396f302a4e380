// The runtime's shared state under concurrent use: the registry while storage
// is rebound, snapshotted and restored; the platform service queue answered
// from another thread; the profiler across resets; the debugger stepped by a
// host thread. Each test checks what must hold under any interleaving, and
// the suite is meant to run clean under ThreadSanitizer.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <latch>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vexlor_platform_services.h"
#include "collections.hpp"
#include "debugger.hpp"
#include "fnv.hpp"
#include "guest_calls.hpp"
#include "host_entry.hpp"
#include "live_snapshot.hpp"
#include "profiler.hpp"
#include "registry.hpp"
#include "text.hpp"

using namespace vexlor;

namespace {

// Runs `pass(thread index)` over and over on each of `count` threads until
// stopped. The constructor returns once every thread has finished one pass,
// so whatever the test does next overlaps all of them.
class RepeatingThreads {
 public:
  RepeatingThreads(int count, std::function<void(int)> pass) : first_pass_done_(count) {
    for (int index = 0; index < count; ++index) {
      threads_.emplace_back([this, index, pass] {
        pass(index);
        first_pass_done_.count_down();
        while (!stopping_.load(std::memory_order_acquire)) pass(index);
      });
    }
    first_pass_done_.wait();
  }
  RepeatingThreads(const RepeatingThreads&) = delete;
  RepeatingThreads& operator=(const RepeatingThreads&) = delete;
  ~RepeatingThreads() { stop(); }

  void stop() {
    stopping_.store(true, std::memory_order_release);
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  std::latch first_pass_done_;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

// ---- Registry ----------------------------------------------------------------

using runtime_test::kind_byte;

// Every value a test thread stores is a whole number below this, so a load
// that yields anything else read torn, freed or foreign memory.
constexpr int32_t kValueLimit = 1000;

bool is_stored_value(double value) { return value >= 0 && value < kValueLimit && value == std::floor(value); }

struct RegistryKeys {
  int32_t declared_scalar = key_of("concurrency.declared_scalar");
  int32_t owned_scalar = key_of("concurrency.owned_scalar");
  int32_t fallback_scalar = key_of("concurrency.fallback_scalar");
  int32_t declared_array = key_of("concurrency.declared_array");
  int32_t owned_floats = key_of("concurrency.owned_floats");
  int32_t owned_bytes = key_of("concurrency.owned_bytes");
  int32_t grown_array = key_of("concurrency.grown_array");
  int32_t literal = key_of("concurrency.literal");
};
const RegistryKeys keys;

// The storage keys that compiled code holds slots for.
const std::vector<StorageKey> slotted_keys = {
    {JitStorageKind::I32, keys.owned_scalar, 0},
    {JitStorageKind::I32, keys.declared_array, 0},
    {JitStorageKind::F32, keys.owned_floats, 0},
    {JitStorageKind::U8, keys.owned_bytes, 0},
};

bool slot_leads_to_backing(const StorageKey& key) {
  const JitStorageSlot* slot = direct_array_storage_slot_address(kind_byte(key.kind), key.first, key.second);
  auto backing = registered_storage(key.kind, key.first, key.second);
  const Backing expected = backing ? *backing : Backing{nullptr, 0};
  return slot->ptr == expected.address && slot->len == expected.count;
}

// One pass of game code reaching globals through the keyed accessors, as it
// may while the host rebinds storage. False when a load saw a value that no
// thread stored.
bool keyed_access_pass(int worker) {
  thread_local int32_t pass = 0;
  const int32_t value = (worker * 97 + pass++) % kValueLimit;
  const int32_t index = value % 64;
  bool sane = true;
  vexlor_jit_global_i32_store(keys.declared_scalar, value);
  sane &= is_stored_value(vexlor_jit_global_i32_load(keys.declared_scalar));
  vexlor_jit_global_i32_store(keys.owned_scalar, value);
  sane &= is_stored_value(vexlor_jit_global_i32_load(keys.owned_scalar));
  vexlor_jit_global_f64_store(keys.fallback_scalar, value);
  sane &= is_stored_value(vexlor_jit_global_f64_load(keys.fallback_scalar));
  vexlor_jit_global_i32_array_store(keys.declared_array, 0, index, value);
  sane &= is_stored_value(vexlor_jit_global_i32_array_load(keys.declared_array, 0, 63 - index));
  vexlor_jit_collection_i32_store(keys.declared_array, collection_length_selector, value);
  sane &= is_stored_value(vexlor_jit_collection_i32_load(keys.declared_array, collection_length_selector));
  vexlor_jit_global_f32_array_store(keys.owned_floats, 0, index % 16, static_cast<float>(value));
  sane &= is_stored_value(vexlor_jit_global_f32_array_load(keys.owned_floats, 0, 15 - index % 16));
  vexlor_jit_global_i32_array_store(keys.owned_bytes, 0, index % 32, value);
  sane &= is_stored_value(vexlor_jit_global_i32_array_load(keys.owned_bytes, 0, 31 - index % 32));
  // Grows runtime-owned storage that no slot leads to, without the guard. The
  // pointer is null when the host clears the storage before it is returned.
  vexlor_jit_global_i32_array_ptr(keys.grown_array, 0, 1 + index);
  vexlor_jit_sys_memcpy_i32(keys.grown_array, 0, keys.declared_array, 0, 8);
  sane &= is_stored_value(vexlor_jit_global_i32_array_load(keys.grown_array, 0, index % 8));
  const std::optional<std::string> text = jit_text_arg_bytes(keys.literal);
  sane &= text == "text" || text == "words";
  return sane;
}

std::atomic<int> guest_faults{0};

// A guest function as the host invokes it. Compiled code reads its slots
// without a lock: nothing may rebind storage while it runs, and rebinding it
// asks for from inside is refused.
int32_t guest_reads_through_slots() {
  bool sane = true;
  for (const StorageKey& key : slotted_keys) sane &= slot_leads_to_backing(key);
  const Status provisioned = provision_direct_scalar_storage(kind_byte(JitStorageKind::I32), keys.owned_scalar);
  sane &= !provisioned.ok() && provisioned.error() == rebind_refused_message;
  int32_t foreign = 0;
  vexlor_jit_register_global_i32_ptr(keys.owned_scalar, &foreign);
  auto backing = registered_storage(JitStorageKind::I32, keys.owned_scalar, 0);
  sane &= !backing || backing->address != &foreign;
  if (!sane) guest_faults.fetch_add(1);
  return 0;
}

void expect_accepted_or_refused(const Status& status) {
  if (!status.ok()) {
    EXPECT_EQ(status.error(), rebind_refused_message);
  }
}

// Holding the rebind guard, nothing can move storage: every slot must then
// lead to its key's current backing.
void expect_slots_follow_backing() {
  auto guard = acquire_rebind_guard();
  while (!guard) {
    std::this_thread::yield();
    guard = acquire_rebind_guard();
  }
  for (const StorageKey& key : slotted_keys) {
    EXPECT_TRUE(slot_leads_to_backing(key)) << "slot of kind " << int{kind_byte(key.kind)} << " key " << key.first;
  }
}

// One round of what a host does around a swap of game code.
void rebind_round(int round, int32_t* declared_cell, std::array<int32_t, 64>& declared) {
  vexlor_jit_register_global_i32_ptr(keys.declared_scalar, declared_cell);
  vexlor_jit_register_global_i32_array(keys.declared_array, 0, declared.data(), 64);
  expect_accepted_or_refused(provision_direct_scalar_storage(kind_byte(JitStorageKind::I32), keys.owned_scalar));
  expect_accepted_or_refused(
      provision_direct_array_storage(kind_byte(JitStorageKind::F32), keys.owned_floats, 0, 16 + round % 16));
  expect_accepted_or_refused(provision_direct_array_storage(kind_byte(JitStorageKind::U8), keys.owned_bytes, 0, 32));
  for (const StorageKey& key : slotted_keys) {
    direct_array_storage_slot_address(kind_byte(key.kind), key.first, key.second);
  }
  EXPECT_TRUE(ensure_jit_i32_array_capacity(keys.grown_array, 0, static_cast<size_t>(1 + round % 64)).ok());
  upsert_jit_string_literal(keys.literal, round % 2 == 0 ? "text" : "words");

  const JitRuntimeSnapshot snapshot = snapshot_jit_runtime_state();
  for (const auto& [key, value] : snapshot.owned_i32_scalars) EXPECT_TRUE(is_stored_value(value));
  for (const auto& [pair, elements] : snapshot.owned_f32_arrays) {
    for (float element : elements) EXPECT_TRUE(is_stored_value(element));
  }
  expect_slots_follow_backing();
  if (round % 3 == 0) {
    clear_jit_i32_global_table();
    clear_jit_f32_array_global_table();
  }
  restore_jit_runtime_state(snapshot);
  expect_slots_follow_backing();
  if (round % 5 == 4) clear_registered_global_memory();
}

TEST(Concurrency, RegistryAccessWhileStorageIsReboundSnapshottedAndRestored) {
  upsert_jit_string_literal(keys.literal, "text");
  int32_t declared_cell = 0;
  std::array<int32_t, 64> declared{};
  std::atomic<int> insane_passes{0};
  {
    RepeatingThreads game_code(3, [&](int worker) {
      if (!keyed_access_pass(worker)) insane_passes.fetch_add(1);
    });
    RepeatingThreads guest_calls(1, [](int) {
      EXPECT_TRUE(invoke_noarg_i32(reinterpret_cast<uintptr_t>(&guest_reads_through_slots)).ok());
      std::this_thread::yield();
    });
    for (int round = 0; round < 200; ++round) rebind_round(round, &declared_cell, declared);
  }
  EXPECT_EQ(insane_passes.load(), 0);
  EXPECT_EQ(guest_faults.load(), 0);
  // The declared memory goes out of scope with this test.
  clear_registered_global_memory();
  clear_jit_string_literal_table();
}

// Compiled code may ask for a slot on one thread while the host rebinds the
// key on another: whichever comes first, the slot must end up leading to the
// key's backing, never to memory the rebinding replaced or freed.
TEST(Concurrency, SlotsCreatedWhileTheirKeyIsReboundLeadToItsBacking) {
  const int32_t key = key_of("concurrency.slot_race");
  const std::vector<StorageKey> raced = {{JitStorageKind::I32, key, 0}, {JitStorageKind::F32, key, 0}};
  std::array<int32_t, 16> declared{};
  float declared_float = 0;
  int stale_slots = 0;
  {
    RepeatingThreads compilers(2, [&](int) {
      for (const StorageKey& slot : raced) {
        direct_array_storage_slot_address(kind_byte(slot.kind), slot.first, slot.second);
      }
    });
    for (int round = 0; round < 4000; ++round) {
      clear_registered_global_memory();
      if (round % 2 == 0) {
        EXPECT_TRUE(provision_direct_array_storage(kind_byte(JitStorageKind::I32), key, 0, 8).ok());
        EXPECT_TRUE(provision_direct_scalar_storage(kind_byte(JitStorageKind::F32), key).ok());
      } else {
        vexlor_jit_register_global_i32_array(key, 0, declared.data(), 16);
        vexlor_jit_register_global_f32_ptr(key, &declared_float);
      }
      auto guard = acquire_rebind_guard();
      ASSERT_TRUE(guard.ok());
      for (const StorageKey& slot : raced) stale_slots += slot_leads_to_backing(slot) ? 0 : 1;
    }
  }
  EXPECT_EQ(stale_slots, 0);
  clear_registered_global_memory();
}

// The three integer lanes share one key space: growing a pair in one lane
// takes it out of the other two, while another thread may be growing it there.
TEST(Concurrency, IntegerPairGrownInTwoLanesAtOnce) {
  const int32_t key = key_of("concurrency.two_lanes");
  constexpr std::array<int32_t, 2> written{7, 9};
  int foreign_loads = 0;
  {
    RepeatingThreads growers(2, [&](int lane) {
      thread_local int32_t pass = 0;
      const size_t capacity = static_cast<size_t>(1 + pass++ % 32);
      const Status grown =
          lane == 0 ? ensure_jit_i32_array_capacity(key, 0, capacity) : ensure_jit_u8_array_capacity(key, 0, capacity);
      // The other lane may take the pair back before a u8 growth returns.
      EXPECT_TRUE(grown.ok() || grown.error() == "u8 storage was not provisioned") << grown.error();
      vexlor_jit_global_i32_array_store(key, 0, pass % 16, written[lane]);
    });
    for (int i = 0; i < 60000; ++i) {
      const int32_t value = vexlor_jit_global_i32_array_load(key, 0, i % 16);
      if (value != 0 && value != written[0] && value != written[1]) ++foreign_loads;
    }
  }
  EXPECT_EQ(foreign_loads, 0);
  clear_registered_global_memory();
}

// ---- Platform service queue --------------------------------------------------

constexpr int32_t kServiceId = 9;
constexpr int32_t kOperation = 2;

std::string payload_of(int32_t request_key) { return "req-" + std::to_string(request_key); }
std::string answer_to(const std::string& payload) { return "done:" + payload; }

const uint8_t* bytes_of(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// Threads that wait on one another give up at a deadline, so that a lost
// request or response fails the test instead of hanging it.
using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kGiveUpAfter{60};

// Publishes once the response queue has room; false when refused or given up.
bool publish_answer(int64_t id, int32_t request_key, const std::string& payload, Clock::time_point deadline) {
  const std::string text = answer_to(payload);
  for (;;) {
    const int32_t stored = vexlor_platform_service_publish_response(id, 1, request_key, bytes_of(text), text.size());
    if (stored != 0) return stored == 1;
    if (Clock::now() > deadline) return false;
    std::this_thread::yield();
  }
}

// A host service: its handler hands every third request's answer back at
// once and queues the rest for a service thread that answers them later.
struct ServiceDesk {
  struct Job {
    int64_t id;
    int32_t request_key;
    std::string payload;
  };
  const Clock::time_point deadline = Clock::now() + kGiveUpAfter;
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<Job> inbox;
  bool closing = false;
  std::atomic<int> refused_answers{0};

  static int32_t handle(const VexlorPlatformServiceRequest* request, void* user_data) {
    auto* desk = static_cast<ServiceDesk*>(user_data);
    Job job{request->id, request->request_key,
            std::string(reinterpret_cast<const char*>(request->payload), request->length)};
    if (job.request_key % 3 == 0) {
      if (!publish_answer(job.id, job.request_key, job.payload, desk->deadline)) desk->refused_answers.fetch_add(1);
      return VEXLOR_PLATFORM_SERVICE_HANDLER_ACCEPTED;
    }
    {
      std::lock_guard hold(desk->mutex);
      desk->inbox.push_back(std::move(job));
    }
    desk->arrived.notify_one();
    return VEXLOR_PLATFORM_SERVICE_HANDLER_ACCEPTED;
  }

  void serve() {
    for (;;) {
      std::unique_lock hold(mutex);
      arrived.wait(hold, [&] { return closing || !inbox.empty(); });
      if (inbox.empty()) return;
      Job job = std::move(inbox.front());
      inbox.pop_front();
      hold.unlock();
      if (!publish_answer(job.id, job.request_key, job.payload, deadline)) refused_answers.fetch_add(1);
    }
  }

  void close() {
    {
      std::lock_guard hold(mutex);
      closing = true;
    }
    arrived.notify_all();
  }
};

// Submits request keys first_key .. first_key + count - 1, waiting while the
// request queue is full. Returns how many were refused or given up.
int submit_requests(int32_t first_key, int count, Clock::time_point deadline) {
  int refused = 0;
  for (int32_t key = first_key; key < first_key + count; ++key) {
    const std::string payload = payload_of(key);
    int32_t queued = 0;
    do {
      queued = vexlor_platform_service_submit(kServiceId, kOperation, key, bytes_of(payload), payload.size());
      if (queued == 0) std::this_thread::yield();
    } while (queued == 0 && Clock::now() <= deadline);
    if (queued != 1) ++refused;
  }
  return refused;
}

TEST(Concurrency, ServiceQueueAnsweredFromAnotherThreadDeliversEveryResponseOnce) {
  constexpr int kSubmitters = 3;
  constexpr int kRequestsEach = 1000;
  vexlor_platform_service_reset();
  ServiceDesk desk;
  vexlor_platform_service_set_handler(&ServiceDesk::handle, &desk);
  std::thread service([&] { desk.serve(); });
  std::atomic<int> refused_submits{0};
  std::vector<std::thread> submitters;
  for (int s = 0; s < kSubmitters; ++s) {
    submitters.emplace_back([&, s] { refused_submits += submit_requests(1 + s * 1000, kRequestsEach, desk.deadline); });
  }

  std::set<int32_t> answered;
  int wrong_responses = 0;
  while (answered.size() < static_cast<size_t>(kSubmitters * kRequestsEach)) {
    VexlorPlatformServiceResponse response;
    const int32_t polled = vexlor_platform_service_poll(&response, VEXLOR_PLATFORM_SERVICE_TEXT_MAX);
    if (polled < 0) ++wrong_responses;
    if (polled != 1) {
      if (Clock::now() > desk.deadline) {
        ADD_FAILURE() << "gave up with " << answered.size() << " responses";
        break;
      }
      std::this_thread::yield();
      continue;
    }
    const std::string text(reinterpret_cast<const char*>(response.text), response.byte_length);
    const bool right = response.service_id == kServiceId && response.operation == kOperation && response.status == 1 &&
                       response.value == response.request_key && text == answer_to(payload_of(response.request_key)) &&
                       response.char_count == text.size() && response.text[response.byte_length] == 0;
    if (!right) ++wrong_responses;
    EXPECT_TRUE(answered.insert(response.request_key).second) << "second response for " << response.request_key;
  }
  for (std::thread& submitter : submitters) submitter.join();
  desk.close();
  service.join();

  EXPECT_EQ(wrong_responses, 0);
  EXPECT_EQ(refused_submits.load(), 0);
  EXPECT_EQ(desk.refused_answers.load(), 0);
  VexlorPlatformServiceResponse leftover;
  EXPECT_EQ(vexlor_platform_service_poll(&leftover, VEXLOR_PLATFORM_SERVICE_TEXT_MAX), 0);
  // Every request left with its response: a key used before is free again.
  vexlor_platform_service_set_handler(nullptr, nullptr);
  EXPECT_EQ(submit_requests(1, 1, Clock::now() + kGiveUpAfter), 0);
  ASSERT_EQ(vexlor_platform_service_poll(&leftover, VEXLOR_PLATFORM_SERVICE_TEXT_MAX), 1);
  EXPECT_EQ(leftover.request_key, 1);
  EXPECT_EQ(leftover.status, VEXLOR_PLATFORM_SERVICE_STATUS_NO_HANDLER);
  vexlor_platform_service_reset();
}

// ---- Profiler -----------------------------------------------------------------

constexpr uint32_t kOuter = 10;
constexpr uint32_t kInner = 11;
constexpr uint32_t kFramed = 12;
constexpr uint32_t kCounted = 20;

JitProfileRoot root_of(int worker) { return static_cast<JitProfileRoot>(5 + worker); }

bool is_profiled_function(uint32_t function_id) {
  return function_id == kOuter || function_id == kInner || function_id == kFramed || function_id == kCounted;
}

void profiled_call(uint32_t function_id) {
  vexlor_jit_profile_frame_enter(function_id);
  vexlor_jit_profile_frame_leave(function_id);
}

// Samples sorted strictly by (root, function), each for a known key.
bool samples_are_well_formed(const std::vector<JitProfileSample>& samples) {
  for (size_t i = 0; i < samples.size(); ++i) {
    if (!is_profiled_function(samples[i].function_id)) return false;
    if (i > 0 && std::pair(samples[i - 1].root, samples[i - 1].function_id) >=
                     std::pair(samples[i].root, samples[i].function_id)) {
      return false;
    }
  }
  return true;
}

// One pass of instrumented code: nested calls straight into the shared
// aggregates, then calls held back in a frame that is committed or dropped.
// False when a commit returned more than the frame held.
bool profiled_pass(int worker) {
  thread_local uint64_t pass = 0;
  ++pass;
  auto root = JitProfileRootGuard::enter(root_of(worker));
  vexlor_jit_profile_frame_enter(kOuter);
  profiled_call(kInner);
  vexlor_jit_profile_frame_leave(kOuter);
  auto frame = JitProfileFrameGuard::enter(pass);
  for (int i = 0; i < 3; ++i) profiled_call(kFramed);
  if (pass % 4 == 0) return true;  // dropped uncommitted
  const std::vector<JitProfileSample> committed = frame.commit();
  if (!samples_are_well_formed(committed)) return false;
  for (const JitProfileSample& sample : committed) {
    if (sample.function_id != kFramed || sample.root != root_of(worker) || sample.calls > 3) return false;
  }
  return true;
}

TEST(Concurrency, ProfilerThreadsAcrossResetsThenCountExactly) {
  constexpr int kWorkers = 3;
  constexpr int kCountedCalls = 500;
  enable_jit_profiler();
  std::atomic<int> bad_commits{0};
  std::atomic<bool> turbulent{true};
  std::latch left_turbulence(kWorkers);
  std::latch reset_done(1);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      while (turbulent.load(std::memory_order_acquire)) {
        if (!profiled_pass(w)) bad_commits.fetch_add(1);
      }
      left_turbulence.count_down();
      reset_done.wait();
      auto root = JitProfileRootGuard::enter(root_of(w));
      for (int i = 0; i < kCountedCalls; ++i) profiled_call(kCounted);
    });
  }
  for (int round = 0; round < 10000; ++round) {
    EXPECT_TRUE(samples_are_well_formed(jit_profile_snapshot()));
    if (round % 1000 == 999) {
      disable_jit_profiler();
      enable_jit_profiler();
    } else {
      reset_jit_profile();
    }
  }
  turbulent.store(false, std::memory_order_release);
  left_turbulence.wait();
  // With every thread between calls, a reset leaves nothing behind, and the
  // threads count exactly from here on.
  reset_jit_profile();
  EXPECT_TRUE(jit_profile_snapshot().empty());
  reset_done.count_down();
  for (std::thread& worker : workers) worker.join();

  EXPECT_EQ(bad_commits.load(), 0);
  const std::vector<JitProfileSample> samples = jit_profile_snapshot();
  ASSERT_EQ(samples.size(), static_cast<size_t>(kWorkers));
  for (int w = 0; w < kWorkers; ++w) {
    EXPECT_EQ(samples[w].root, root_of(w));
    EXPECT_EQ(samples[w].function_id, kCounted);
    EXPECT_EQ(samples[w].calls, static_cast<uint64_t>(kCountedCalls));
    EXPECT_LE(samples[w].self_ns, samples[w].total_ns);
  }
  disable_jit_profiler();
  reset_jit_profile();
}

// ---- Debugger -----------------------------------------------------------------

// The instrumented game code: main (1) calls update (2), which calls
// collide (3). main reports its iteration in value slot 0, update twice the
// iteration in slot 1.
constexpr uint32_t kMain = 1;
constexpr uint32_t kUpdate = 2;
constexpr uint32_t kCollide = 3;
constexpr std::pair<uint32_t, uint32_t> kBreakpoint{kCollide, 1};

void instrumented_iteration(int64_t iteration) {
  vexlor_jit_debug_frame_enter(kMain);
  vexlor_jit_debug_values_begin();
  vexlor_jit_debug_value_i64(0, 1, iteration);
  vexlor_jit_debug_statement(kMain, 1);
  vexlor_jit_debug_frame_enter(kUpdate);
  vexlor_jit_debug_values_begin();
  vexlor_jit_debug_value_i64(1, 1, iteration * 2);
  vexlor_jit_debug_statement(kUpdate, 1);
  vexlor_jit_debug_frame_enter(kCollide);
  vexlor_jit_debug_statement(kCollide, 1);
  vexlor_jit_debug_statement(kCollide, 2);
  vexlor_jit_debug_frame_leave(kCollide);
  vexlor_jit_debug_statement(kUpdate, 2);
  vexlor_jit_debug_frame_leave(kUpdate);
  vexlor_jit_debug_statement(kMain, 2);
  vexlor_jit_debug_frame_leave(kMain);
}

std::optional<int64_t> integer_value(const JitDebugFrame& frame, uint32_t slot) {
  auto found = frame.values.find(slot);
  if (found == frame.values.end() || found->second.value.index() != 0) return std::nullopt;
  return std::get<int64_t>(found->second.value);
}

// A stop must show the game code's real stack: main, update, collide from
// the bottom, the statement's line in the top frame, and the values of one
// iteration.
bool stop_is_consistent(const JitDebugStop& stop) {
  static constexpr std::array<uint32_t, 3> call_path{kMain, kUpdate, kCollide};
  if (stop.frames.empty() || stop.frames.size() > call_path.size()) return false;
  for (size_t depth = 0; depth < stop.frames.size(); ++depth) {
    if (stop.frames[depth].function_id != call_path[depth]) return false;
  }
  const JitDebugFrame& top = stop.frames.back();
  if (top.function_id != stop.function_id || top.line != stop.line) return false;
  const std::optional<int64_t> iteration = integer_value(stop.frames[0], 0);
  if (!iteration) return false;
  if (stop.frames.size() >= 2) {
    const std::optional<int64_t> doubled = integer_value(stop.frames[1], 1);
    if (!doubled || *doubled != *iteration * 2) return false;
  }
  return true;
}

// Where the game code may stop after a resume in `mode` from `depth`.
bool stop_allowed_after(JitDebugRunMode mode, size_t depth, const JitDebugStop& stop) {
  if (std::pair(stop.function_id, stop.line) == kBreakpoint) return true;
  switch (mode) {
    case JitDebugRunMode::Step: return true;
    case JitDebugRunMode::StepOver: return stop.frames.size() <= depth;
    case JitDebugRunMode::StepOut: return stop.frames.size() < depth;
    case JitDebugRunMode::Run: break;
  }
  return false;
}

// The game thread of the debugger test: runs iterations until it is ended,
// which also releases it from a stop.
class DebuggedGame {
 public:
  DebuggedGame()
      : thread_([this] {
          for (int64_t iteration = 0; !over_.load(std::memory_order_acquire); ++iteration) {
            instrumented_iteration(iteration);
          }
        }) {}
  DebuggedGame(const DebuggedGame&) = delete;
  DebuggedGame& operator=(const DebuggedGame&) = delete;
  ~DebuggedGame() {
    over_.store(true, std::memory_order_release);
    disable_jit_debugger();
    thread_.join();
  }

 private:
  std::atomic<bool> over_{false};
  std::thread thread_;
};

// A second host thread that keeps reading the current stop and waiting for
// the next one while the host steps. False when a copy it got was not a
// consistent stop or the sequence went back.
bool watch_stops(std::atomic<uint64_t>& observed_sequence) {
  const std::optional<JitDebugStop> current = jit_debug_stop();
  const std::optional<JitDebugStop> next =
      wait_for_jit_debug_stop(observed_sequence.load(), std::chrono::milliseconds(1));
  bool sane = true;
  for (const auto& stop : {current, next}) sane &= !stop || stop_is_consistent(*stop);
  if (next) {
    sane &= next->sequence > observed_sequence.load();
    observed_sequence.store(next->sequence);
  }
  return sane;
}

TEST(Concurrency, DebuggerSteppedByTheHostWhileAnotherThreadWatches) {
  constexpr int kStops = 4000;
  constexpr std::chrono::seconds kStopDue{20};
  {
    JitDebugController& controller = jit_debug_controller();
    PoisonGuard hold(controller.mutex);
    controller.state = JitDebugState{};
    controller.state.enabled = true;
    controller.state.breakpoints = {kBreakpoint};
  }
  JIT_DEBUG_ENABLED.store(true);

  const std::array<JitDebugRunMode, 4> modes{JitDebugRunMode::Step, JitDebugRunMode::StepOver, JitDebugRunMode::StepOut,
                                             JitDebugRunMode::Run};
  std::atomic<int> inconsistent_observations{0};
  std::atomic<uint64_t> observed_sequence{0};
  {
    DebuggedGame game;
    RepeatingThreads watcher(1, [&](int) {
      if (!watch_stops(observed_sequence)) inconsistent_observations.fetch_add(1);
    });
    uint64_t seen = 0;
    int64_t last_iteration = 0;
    JitDebugRunMode resumed_mode = JitDebugRunMode::Run;
    size_t resumed_depth = 0;
    for (int stops = 0; stops < kStops; ++stops) {
      const std::optional<JitDebugStop> stop = wait_for_jit_debug_stop(seen, kStopDue);
      ASSERT_TRUE(stop.has_value()) << "no stop after sequence " << seen;
      EXPECT_EQ(stop->sequence, seen + 1);
      ASSERT_TRUE(stop_is_consistent(*stop));
      if (stops > 0) {
        EXPECT_TRUE(stop_allowed_after(resumed_mode, resumed_depth, *stop))
            << "stop at (" << stop->function_id << ", " << stop->line << ") depth " << stop->frames.size();
      }
      const int64_t iteration = *integer_value(stop->frames[0], 0);
      EXPECT_GE(iteration, last_iteration);
      last_iteration = iteration;
      seen = stop->sequence;
      // The game thread stays blocked in the stop, so its stack is the stop's.
      resumed_mode = modes[stops % modes.size()];
      resumed_depth = stop->frames.size();
      ASSERT_TRUE(resume_jit_debugger(resumed_mode).ok());
      if (stops % 7 == 6) {
        // Paused while it runs: the next statement anywhere stops.
        ASSERT_TRUE(pause_jit_debugger().ok());
        resumed_mode = JitDebugRunMode::Step;
      }
    }
  }
  EXPECT_EQ(inconsistent_observations.load(), 0);
  EXPECT_FALSE(jit_debug_stop().has_value());
  JitDebugController& controller = jit_debug_controller();
  PoisonGuard hold(controller.mutex);
  controller.state = JitDebugState{};
}

}  // namespace
