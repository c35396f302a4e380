#include "background_thread.hpp"

#include <SDL.h>

namespace vexlor_graphics {

void run_background_work(void (*work)()) {
  work();
  // SDL frees the error text it keeps for a thread only at the end of its
  // own threads.
  SDL_TLSCleanup();
}

void stop_background_thread(BackgroundThread& background, std::mutex& mutex,
                            std::initializer_list<std::condition_variable*> wake) {
  std::thread thread;
  {
    std::lock_guard<std::mutex> hold(mutex);
    background.stopping = true;
    thread = std::move(background.thread);
  }
  for (std::condition_variable* waiting : wake) waiting->notify_all();
  if (thread.joinable()) thread.join();
}

}  // namespace vexlor_graphics
