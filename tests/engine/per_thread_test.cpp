// The runtime's values of each thread: each thread starts with its own empty
// value, a thread that ends frees its value, and the values of threads still
// running are freed when their owner goes, as when the module is unloaded.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "per_thread.hpp"

namespace {

using vexlor::PerThread;

// Counts the values alive.
struct Counted {
  static inline std::atomic<int> alive{0};
  int value = 0;
  Counted() { alive += 1; }
  ~Counted() { alive -= 1; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
};

TEST(PerThread, EachThreadStartsWithItsOwnEmptyValue) {
  PerThread<Counted> values;
  EXPECT_EQ(values.find(), nullptr);
  values.get().value = 5;
  ASSERT_NE(values.find(), nullptr);
  EXPECT_EQ(values.find()->value, 5);
  int seen_by_other = -1;
  bool other_had_one = true;
  std::thread([&] {
    other_had_one = values.find() != nullptr;
    seen_by_other = values.get().value;
    values.get().value = 9;
  }).join();
  EXPECT_FALSE(other_had_one);
  EXPECT_EQ(seen_by_other, 0);
  EXPECT_EQ(values.get().value, 5) << "the other thread's value is its own";
}

TEST(PerThread, AThreadThatEndsFreesItsValue) {
  PerThread<Counted> values;
  values.get();
  ASSERT_EQ(Counted::alive, 1);
  // Threads that come and go leave nothing behind, however many there are.
  for (int round = 0; round < 200; ++round) {
    std::thread([&] { values.get().value = round; }).join();
    ASSERT_EQ(Counted::alive, 1) << "after thread " << round;
  }
}

TEST(PerThread, TheOwnerGoingFreesTheValuesOfThreadsStillRunning) {
  auto values = std::make_unique<PerThread<Counted>>();
  std::mutex mutex;
  std::condition_variable changed;
  int ready = 0;
  bool owner_gone = false;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      values->get();
      std::unique_lock hold(mutex);
      ready += 1;
      changed.notify_all();
      // Ends only after the owner is gone: its end must not reach back into it.
      changed.wait(hold, [&] { return owner_gone; });
    });
  }
  {
    std::unique_lock hold(mutex);
    changed.wait(hold, [&] { return ready == 4; });
  }
  values->get();
  ASSERT_EQ(Counted::alive, 5);
  values.reset();
  EXPECT_EQ(Counted::alive, 0);
  {
    std::lock_guard hold(mutex);
    owner_gone = true;
  }
  changed.notify_all();
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(Counted::alive, 0);
}

}  // namespace
