/*
 * Plays the mixer's stream either on an SDL audio device, whose callback pulls float blocks from
 * the mixer, or on a background thread that mixes one block per buffer period when SDL offers no
 * real device. One process-wide OutputState, guarded by its mutex, serialises opening and closing.
 * open_output closes whatever is open, opens the mixer stream, tries the device, falls back to the
 * null output, and closes the stream again if both fail. Closing stops the device or the thread
 * before the mixer stream, so nothing mixes into a closed stream.
 */
#include "audio_device.hpp"

#include <SDL.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "audio_mixer.hpp"

namespace graphics_audio {
namespace {

// The null output's thread; stop is read and written under mutex, and wake interrupts the thread's
// timed wait.
struct NullOutput {
  std::thread thread;
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
};

struct OutputState {
  std::mutex mutex;  // serialises opening and closing
  // 0 means no SDL device is open; output_is_device reports exactly this.
  SDL_AudioDeviceID device = 0;
  int32_t channels = 0;  // read by the device callback while the device is open
  NullOutput null_output;
};

// Never destroyed, like the mixer: an output left open at exit keeps running until the process ends.
OutputState& output() {
  static OutputState* const state = new OutputState;
  return *state;
}

// The upper bound of 32768 frames also fits SDL's 16-bit samples field set below.
bool valid_output_format(int32_t sample_rate, int32_t channels, int32_t frames_per_buffer) {
  return sample_rate >= 8000 && sample_rate <= 384000 && (channels == 1 || channels == 2) && frames_per_buffer >= 16 &&
         frames_per_buffer <= 32768;
}

// SDL passes length in bytes. With 2 channels and 4096 bytes: 4096 / 4 / 2 = 512 frames. userdata
// is &state.channels, which is set before the device opens.
void device_callback(void* userdata, Uint8* stream, int length) {
  const int32_t channels = *static_cast<const int32_t*>(userdata);
  mix_device_block(reinterpret_cast<float*>(stream), length / int(sizeof(float)) / channels);
}

// SDL's "dummy" driver plays nothing and its "disk" driver writes a file: neither is a device.
bool is_device_driver(const char* driver) {
  // No current driver means no device at all.
  if (driver == nullptr) return false;
  const std::string_view name(driver);
  return name != "dummy" && name != "disk";
}

// Returns true only with a device open and unpaused. Every other path quits the audio subsystem it
// just initialised, including the dummy and disk drivers, so each init is matched by one quit.
bool open_sdl_device(OutputState& state, int32_t sample_rate, int32_t channels, int32_t frames_per_buffer) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  if (is_device_driver(SDL_GetCurrentAudioDriver())) {
    state.channels = channels;
    SDL_AudioSpec wanted{};
    wanted.freq = sample_rate;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = Uint8(channels);
    wanted.samples = Uint16(frames_per_buffer);
    wanted.callback = device_callback;
    wanted.userdata = &state.channels;
    // No allowed changes: SDL converts from exactly this format to the hardware's.
    state.device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (state.device != 0) {
      // Devices open paused; unpausing starts the callbacks.
      SDL_PauseAudioDevice(state.device, 0);
      return true;
    }
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return false;
}

// Example: 512 frames at 48000 Hz gives a period of about 10.67 ms. The deadline advances by whole
// periods rather than from now, so small wake-up delays do not accumulate.
void run_null_output(NullOutput& null_output, std::vector<float> block, int32_t sample_rate,
                     int32_t frames_per_buffer) {
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(double(frames_per_buffer) / double(sample_rate)));
  auto deadline = Clock::now() + period;
  std::unique_lock lock(null_output.mutex);
  // wait_until returns true only once stop is set. On each timeout one block is mixed, with this
  // mutex released so stop_null_output can set stop meanwhile.
  while (!null_output.wake.wait_until(lock, deadline, [&] { return null_output.stop; })) {
    lock.unlock();
    mix_device_block(block.data(), frames_per_buffer);
    lock.lock();
    deadline += period;
    // After a long stall (a suspended process) carry on from now rather than mixing the backlog at once.
    if (Clock::now() - deadline > 8 * period) deadline = Clock::now() + period;
  }
}

// The block is allocated before the thread starts, so a failed allocation or thread creation
// returns false instead of throwing. stop is reset so the output can be restarted after an earlier
// stop.
bool start_null_output(NullOutput& null_output, int32_t sample_rate, int32_t channels, int32_t frames_per_buffer) {
  try {
    std::vector<float> block(size_t(frames_per_buffer) * size_t(channels));
    null_output.stop = false;
    null_output.thread =
        std::thread(run_null_output, std::ref(null_output), std::move(block), sample_rate, frames_per_buffer);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void stop_null_output(NullOutput& null_output) {
  if (!null_output.thread.joinable()) return;
  {
    std::lock_guard lock(null_output.mutex);
    null_output.stop = true;
  }
  null_output.wake.notify_all();
  // After the join no more mix_device_block calls come from this output.
  null_output.thread.join();
}

void close_output_locked(OutputState& state) {
  if (state.device != 0) {
    SDL_CloseAudioDevice(state.device);  // waits for a running callback to return
    state.device = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  stop_null_output(state.null_output);
  // Runs after the device and thread have stopped.
  close_stream();
}

}  // namespace

bool open_output(int32_t sample_rate, int32_t channels, int32_t frames_per_buffer) {
  // A refused format returns before anything is closed, so the current output keeps playing.
  if (!valid_output_format(sample_rate, channels, frames_per_buffer)) return false;
  OutputState& state = output();
  std::lock_guard lock(state.mutex);
  close_output_locked(state);
  if (!open_stream(StreamFormat{sample_rate, channels}, frames_per_buffer)) return false;
  if (open_sdl_device(state, sample_rate, channels, frames_per_buffer) ||
      start_null_output(state.null_output, sample_rate, channels, frames_per_buffer)) {
    return true;
  }
  // Neither a device nor the null output started; the stream is closed again.
  close_stream();
  return false;
}

void close_output() {
  OutputState& state = output();
  std::lock_guard lock(state.mutex);
  close_output_locked(state);
}

// False both for the null output and when nothing is open.
bool output_is_device() {
  OutputState& state = output();
  std::lock_guard lock(state.mutex);
  return state.device != 0;
}

}  // namespace graphics_audio
