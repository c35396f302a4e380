// A thread of the runtime that works in the background until it is told to
// stop: started on first use, stopped and joined when the library is
// unloaded or the process exits.
#pragma once

#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <system_error>
#include <thread>

namespace vexlor_graphics {

struct BackgroundThread {
  std::thread thread;
  bool stopping = false;  // under the owner's mutex
};

// Runs `work` on its own thread, then frees what SDL kept for the thread.
void run_background_work(void (*work)());

// Starts `work` on the thread unless it runs already; false when no thread
// can be made. Called under the owner's mutex. The first call also
// arranges for `stop` to run at unload: after every static object made
// before it, which the work may use, is still alive.
template <void (*stop)()>
bool start_background_thread(BackgroundThread& background, void (*work)()) {
  struct StopAtUnload {
    ~StopAtUnload() { stop(); }
  };
  static StopAtUnload stop_at_unload;
  if (background.thread.joinable()) return true;
  try {
    background.thread = std::thread(run_background_work, work);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// Tells the thread to stop (under `mutex`), wakes it and whoever waits on
// `wake`, and joins it. Called under no lock.
void stop_background_thread(BackgroundThread& background, std::mutex& mutex,
                            std::initializer_list<std::condition_variable*> wake);

}  // namespace vexlor_graphics
