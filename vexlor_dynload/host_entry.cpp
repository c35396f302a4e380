/*
 * Publishes the entry addresses of game code supplied at run time and calls through them.
 * Publication copies the targets into a heap record kept for the module's life and points an
 * atomic at it. The extern "C" trampolines read that pointer and call the stored addresses
 * directly, while the invoke_* functions call any address under the jit dispatch lock. A code-swap
 * hook runs with the calling thread's external-link flag set, and it can fail its own invocation
 * by calling vexlor_jit_reject_code_swap on the same thread.
 */
#include "host_entry.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "dispatch.hpp"
#include "per_thread.hpp"
#include "poison_mutex.hpp"

namespace vexlor {
namespace {

constexpr const char* missing_targets_message =
    "JIT host-entry publication requires non-zero main, tick, and render targets";
constexpr const char* null_function_message = "cannot invoke null function pointer";
constexpr const char* rejection_message = "hook requested rejection";

// A published record is never modified, and released only with the module,
// so a trampoline that loaded the pointer keeps a valid record.
struct PublishedTargets {
  JitHostEntryTargets targets;
};

// Null until the first publication; until then every trampoline returns -1.
std::atomic<const PublishedTargets*> JIT_HOST_ENTRY_TARGETS{nullptr};
// Serialises the revision check with the install.
std::mutex publication_mutex;

// Every record published, owned for the life of the module; guarded by
// publication_mutex.
std::vector<std::unique_ptr<PublishedTargets>>& published_records() {
  static std::vector<std::unique_ptr<PublishedTargets>> records;
  return records;
}

// Each thread's rejection asked for by the code-swap hook it runs; empty
// between hooks.
std::optional<std::string>& pending_rejection() {
  // Kept per thread, so a rejection made by one thread's hook never fails another thread's
  // invocation.
  static PerThread<std::optional<std::string>> rejections;
  return rejections.get();
}

// Each thread's external-link suppression; off until set.
PerThread<bool>& external_links_suppressed() {
  static PerThread<bool> suppressed;
  return suppressed;
}

// Called with publication_mutex held.
void install(const JitHostEntryTargets& targets) {
  // The vector owns the record before its address is published, and the release store pairs with
  // the acquire load in installed_targets so that a reader sees the complete targets.
  published_records().push_back(std::make_unique<PublishedTargets>(PublishedTargets{targets}));
  JIT_HOST_ENTRY_TARGETS.store(published_records().back().get(), std::memory_order_release);
}

const JitHostEntryTargets* installed_targets() {
  const PublishedTargets* published = JIT_HOST_ENTRY_TARGETS.load(std::memory_order_acquire);
  return published ? &published->targets : nullptr;
}

template <class Function>
Function* function_at(uint64_t address) {
  // The 64-bit address passes through uintptr_t before it becomes a function pointer.
  return reinterpret_cast<Function*>(static_cast<uintptr_t>(address));
}

template <class R, class... Args>
Result<R> invoke_guarded(uint64_t address, Args... args) {
  // Zero fails before the lock is taken.
  if (address == 0) return error(null_function_message);
  // The lock and the counting scope both end when the function returns, after the guest call.
  PoisonGuard hold(jit_dispatch_lock());
  GuestExecutionScope counted;
  if constexpr (std::is_void_v<R>) {
    function_at<void(Args...)>(address)(args...);
    return {};
  } else {
    return function_at<R(Args...)>(address)(args...);
  }
}

// Sets this thread's suppression flag for the object's lifetime.
class ExternalLinkSuppression {
 public:
  // Saves the previous flag so that nested scopes restore correctly: an inner scope leaves the
  // flag set for the outer one.
  ExternalLinkSuppression() : previous_(set_jit_external_link_suppressed(true)) {}
  ~ExternalLinkSuppression() { set_jit_external_link_suppressed(previous_); }
  ExternalLinkSuppression(const ExternalLinkSuppression&) = delete;
  ExternalLinkSuppression& operator=(const ExternalLinkSuppression&) = delete;

 private:
  bool previous_;
};

int32_t call_entry(uint64_t address) {
  // Zero yields -1, the same value the trampolines give when no targets are published; unlike
  // invoke_guarded, no lock is taken.
  if (address == 0) return -1;
  return function_at<int32_t()>(address)();
}

}  // namespace

Status validate_jit_host_entry_targets(const JitHostEntryTargets& targets) {
  // All three are required; the optional addresses are not checked here.
  if (targets.main == 0 || targets.tick == 0 || targets.render == 0) return error(missing_targets_message);
  return {};
}

Status begin_jit_host_entry_session(const JitHostEntryTargets& targets) {
  Status valid = validate_jit_host_entry_targets(targets);
  if (!valid) return valid;
  std::lock_guard hold(publication_mutex);
  install(targets);
  return {};
}

Status publish_jit_host_entry_targets(const JitHostEntryTargets& targets) {
  Status valid = validate_jit_host_entry_targets(targets);
  if (!valid) return valid;
  std::lock_guard hold(publication_mutex);
  // The revision must strictly grow: with revision 5 active, publishing 5 fails as stale and 6
  // installs. Because the check and the install share the mutex, two publishers cannot both pass
  // against the same active record.
  if (const JitHostEntryTargets* active = installed_targets(); active && targets.revision <= active->revision) {
    return error("stale JIT host-entry revision " + std::to_string(targets.revision) +
                 " cannot replace active revision " + std::to_string(active->revision));
  }
  install(targets);
  return {};
}

std::optional<JitHostEntryTargets> jit_host_entry_targets() {
  const JitHostEntryTargets* active = installed_targets();
  if (!active) return std::nullopt;
  // Returns a copy, so later publications do not change it.
  return *active;
}

Result<int32_t> invoke_noarg_i32(uint64_t address) { return invoke_guarded<int32_t>(address); }
Result<uint64_t> invoke_noarg_u64(uint64_t address) { return invoke_guarded<uint64_t>(address); }
Status invoke_noarg_void(uint64_t address) { return invoke_guarded<void>(address); }
Result<int32_t> invoke_i32_to_i32(uint64_t address, int32_t a) { return invoke_guarded<int32_t>(address, a); }
Status invoke_i32_to_void(uint64_t address, int32_t a) { return invoke_guarded<void>(address, a); }
Result<int32_t> invoke_i32_i32_to_i32(uint64_t address, int32_t a, int32_t b) {
  return invoke_guarded<int32_t>(address, a, b);
}
Status invoke_i32_i32_to_void(uint64_t address, int32_t a, int32_t b) { return invoke_guarded<void>(address, a, b); }
Result<int32_t> invoke_i32_i32_i32_to_i32(uint64_t address, int32_t a, int32_t b, int32_t c) {
  return invoke_guarded<int32_t>(address, a, b, c);
}
Status invoke_i32_i32_i32_to_void(uint64_t address, int32_t a, int32_t b, int32_t c) {
  return invoke_guarded<void>(address, a, b, c);
}
Status invoke_i32_i32_i32_i32_to_void(uint64_t address, int32_t a, int32_t b, int32_t c, int32_t d) {
  return invoke_guarded<void>(address, a, b, c, d);
}
Status invoke_i32_i32_i32_f32_to_void(uint64_t address, int32_t a, int32_t b, int32_t c, float d) {
  return invoke_guarded<void>(address, a, b, c, d);
}

Status invoke_code_swap_hook(uint64_t hook) {
  ExternalLinkSuppression suppressed;
  std::optional<std::string>& pending = pending_rejection();
  // Clears any rejection left by a call made outside a hook, so it cannot fail this invocation.
  pending.reset();
  Status called = invoke_noarg_void(hook);
  if (!called) return called;
  // The exchange also leaves the slot empty for the next hook.
  std::optional<std::string> rejection = std::exchange(pending, std::nullopt);
  if (rejection) return error(std::move(*rejection));
  return {};
}

bool jit_external_link_suppressed() {
  const bool* suppressed = external_links_suppressed().find();
  // A thread that never set the flag reads as not suppressed.
  return suppressed != nullptr && *suppressed;
}

bool set_jit_external_link_suppressed(bool suppressed) {
  return std::exchange(external_links_suppressed().get(), suppressed);
}

}  // namespace vexlor

using namespace vexlor;

extern "C" {

int32_t vexlor_jit_host_main_trampoline() noexcept {
  const JitHostEntryTargets* targets = installed_targets();
  return targets ? call_entry(targets->main) : -1;
}

int32_t vexlor_jit_host_tick_trampoline() noexcept {
  const JitHostEntryTargets* targets = installed_targets();
  return targets ? call_entry(targets->tick) : -1;
}

int32_t vexlor_jit_host_render_trampoline(int32_t arg) noexcept {
  const JitHostEntryTargets* targets = installed_targets();
  if (!targets) return -1;
  // With neither begin nor end present, render is called alone; with only one of them present the
  // result is -1. With both, begin runs first if its address is non-zero, then render, or -1 if
  // render is zero. End then receives that status and supplies the result, or -1 when its address
  // is zero.
  const OptionalAddress begin = targets->render_begin;
  const OptionalAddress end = targets->render_end;
  if (!begin.present) {
    if (end.present || targets->render == 0) return -1;
    return function_at<int32_t(int32_t)>(targets->render)(arg);
  }
  if (!end.present) return -1;
  if (begin.address != 0) function_at<void()>(begin.address)();
  const int32_t status = targets->render != 0 ? function_at<int32_t(int32_t)>(targets->render)(arg) : -1;
  return end.address != 0 ? function_at<int32_t(int32_t)>(end.address)(status) : -1;
}

void vexlor_jit_host_on_code_swap_trampoline() noexcept {
  const JitHostEntryTargets* targets = installed_targets();
  // The flag is set even when there is no hook, and it is restored on return.
  ExternalLinkSuppression suppressed;
  if (targets && targets->code_swap.present && targets->code_swap.address != 0) {
    function_at<void()>(targets->code_swap.address)();
  }
}

// Only records the message, which takes effect when invoke_code_swap_hook returns on this thread;
// a second call before then changes nothing.
void vexlor_jit_reject_code_swap() noexcept { pending_rejection() = rejection_message; }

}  // extern "C"
