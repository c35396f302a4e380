// The module's values of each thread, in one form that lets a host unload
// the module while threads live on.
//
// A thread_local object with a destructor would register that destructor
// with the C library, which then keeps the module mapped until the thread
// ends: a host that reloads the module would keep every copy it ever loaded.
// A PerThread keeps nothing in the thread itself but the slot of a pthread
// key; the values are owned by the PerThread, which lives in a function-local
// static of the module and so is destroyed when the module is unloaded (or
// the process exits), freeing the values of every thread. A thread that ends
// first frees its own value through the key's destructor, so threads that
// come and go leave nothing behind.
//
// Module code must not run on another thread while the module is unloaded
// or the process exits: a value freed then is gone for every thread.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "poison_mutex.hpp"

namespace vexlor {

template <class T>
class PerThread {
 public:
  PerThread() {
    if (pthread_key_create(&key_, &release_at_thread_exit) != 0)
      fatal_stop("no thread-specific key is left for the runtime's per-thread values");
  }
  ~PerThread() {
    std::lock_guard hold(owned_mutex_);
    // Deleted first: a thread that ends from now on no longer calls back
    // into a PerThread that is going.
    pthread_key_delete(key_);
    owned_.clear();
  }
  PerThread(const PerThread&) = delete;
  PerThread& operator=(const PerThread&) = delete;

  // The calling thread's value, or null when it has none yet.
  T* find() const {
    auto* entry = static_cast<Entry*>(pthread_getspecific(key_));
    return entry != nullptr ? &entry->value : nullptr;
  }

  // The calling thread's value, value-initialised on its first use.
  T& get() {
    if (T* value = find()) return *value;
    return make();
  }

 private:
  struct Entry {
    PerThread* owner;
    T value{};
  };

  T& make() {
    auto entry = std::make_unique<Entry>();
    entry->owner = this;
    Entry& made = *entry;
    {
      std::lock_guard hold(owned_mutex_);
      owned_.push_back(std::move(entry));
    }
    if (pthread_setspecific(key_, &made) != 0) fatal_stop("a per-thread value of the runtime cannot be kept");
    return made.value;
  }

  static void release_at_thread_exit(void* entry) {
    auto* ending = static_cast<Entry*>(entry);
    PerThread& owner = *ending->owner;
    std::unique_ptr<Entry> released;
    std::lock_guard hold(owner.owned_mutex_);
    auto owned = std::find_if(owner.owned_.begin(), owner.owned_.end(),
                              [&](const std::unique_ptr<Entry>& candidate) { return candidate.get() == ending; });
    if (owned == owner.owned_.end()) return;
    released = std::move(*owned);
    *owned = std::move(owner.owned_.back());
    owner.owned_.pop_back();
  }

  pthread_key_t key_;
  std::mutex owned_mutex_;
  std::vector<std::unique_ptr<Entry>> owned_;
};

}  // namespace vexlor
