/*
 * Routes each C-linkage audio call from the game to one of two backends: the installed
 * VexlorAudioHostApi table when it is present and has that entry, otherwise the graphics runtime's
 * matching entry through call_graphics_assets_entry, with 0 passed as the fallback result. The
 * host table lives in one process-wide locked slot that install_audio_host_api replaces and
 * current_audio_host_api copies out. Each call copies the table first, then calls the backend
 * without holding the lock. Loaders first turn the game's text handle into a C string. The sample
 * push looks up the game's registered f32 array and checks that it holds enough samples for the
 * backend's channel count before passing its address on.
 */
#include "audio_bridge.hpp"

#include "graphics_runtime.hpp"
#include "poison_mutex.hpp"
#include "storage_tables.hpp"
#include "text.hpp"

namespace vexlor {

namespace {

// One slot for the whole process, built on first use; every read and write of the table goes
// through its mutex.
Locked<std::optional<VexlorAudioHostApi>>& audio_host_api_slot() {
  static Locked<std::optional<VexlorAudioHostApi>> AUDIO_HOST_API("audio host api mutex poisoned");
  return AUDIO_HOST_API;
}

// The installed host's entry when it has one, else the graphics runtime's,
// else `fallback`. The slot is locked only to copy the table, so a backend
// may call back into the module.
template <class HostEntry, class RuntimeEntry, class Value, class... Args>
Value dispatch(HostEntry VexlorAudioHostApi::*host_entry, RuntimeEntry VexlorGraphicsAssetsApi::*runtime_entry,
               Value fallback, Args... args) {
  // The choice is made per entry: a table that lacks this one entry sends the call to the runtime
  // even while other calls use the host. `host` is a local copy, so the lock is already released
  // when the entry runs.
  if (const auto host = current_audio_host_api(); host && (*host).*host_entry != nullptr) {
    return ((*host).*host_entry)(args...);
  }
  return call_graphics_assets_entry(runtime_entry, fallback, args...);
}

// Same routing as dispatch for entries with no result.
template <class HostEntry, class RuntimeEntry, class... Args>
void dispatch_void(HostEntry VexlorAudioHostApi::*host_entry, RuntimeEntry VexlorGraphicsAssetsApi::*runtime_entry,
                   Args... args) {
  if (const auto host = current_audio_host_api(); host && (*host).*host_entry != nullptr) {
    ((*host).*host_entry)(args...);
  } else {
    call_graphics_assets_entry_void(runtime_entry, args...);
  }
}

// A loader takes the path as a fresh C string; a handle that names no text,
// or a text holding NUL, reaches no backend.
template <class HostEntry, class RuntimeEntry>
int32_t dispatch_loader(HostEntry VexlorAudioHostApi::*host_entry, RuntimeEntry VexlorGraphicsAssetsApi::*runtime_entry,
                        int32_t path) {
  // `c_path` owns the converted text, and it lives until dispatch returns, so the pointer from
  // c_str() stays valid for the whole backend call.
  const auto c_path = jit_text_arg_to_cstring(path);
  if (!c_path) return 0;
  return dispatch(host_entry, runtime_entry, 0, c_path->c_str());
}

// The samples of `frames` frames of `channels` channels in the f32 array
// registered under (key, 0); null when the count is not positive, overflows,
// or the array is missing or shorter. Only looks: a missing array is not
// created, so nothing is pushed from storage the game never had.
const float* interleaved_samples(int32_t key, int32_t channels, int32_t frames) {
  // Example: 2 channels and 512 frames give a count of 1024, so the array must hold at least 1024
  // floats. A channel count of 0 from a backend that is not initialised refuses the push here.
  if (channels < 1 || frames < 1) return nullptr;
  // The product is taken in 64 bits because two int32 values such as 65536 and 65536 would
  // overflow 32 bits.
  const int64_t count = int64_t{channels} * int64_t{frames};
  if (count > INT32_MAX) return nullptr;
  const auto array = find_registered_array(f32_arrays(), pair_key(key, 0));
  if (!array || array->count < static_cast<size_t>(count)) return nullptr;
  return array->address;
}

}  // namespace

// Passing std::nullopt removes the table, and every later call then goes to the graphics runtime.
void install_audio_host_api(const std::optional<VexlorAudioHostApi>& table) {
  auto& slot = audio_host_api_slot();
  PoisonGuard hold(slot.mutex);
  slot.value = table;
}

// Returns a copy, so a caller may use the entries after the lock is released even if another
// thread installs a new table.
std::optional<VexlorAudioHostApi> current_audio_host_api() {
  auto& slot = audio_host_api_slot();
  PoisonGuard hold(slot.mutex);
  return slot.value;
}

}  // namespace vexlor

using namespace vexlor;
using Host = VexlorAudioHostApi;
using Runtime = VexlorGraphicsAssetsApi;

extern "C" {

// Each wrapper below is noexcept with C linkage and gives 0 when the chosen path has nothing to
// return.
int32_t vexlor_jit_audio_init(int32_t sample_rate, int32_t channels, int32_t frames_per_buffer) noexcept {
  return dispatch(&Host::init, &Runtime::audio_init, 0, sample_rate, channels, frames_per_buffer);
}

void vexlor_jit_audio_shutdown() noexcept { dispatch_void(&Host::shutdown, &Runtime::audio_shutdown); }

int32_t vexlor_jit_audio_is_available() noexcept {
  return dispatch(&Host::is_available, &Runtime::audio_is_available, 0);
}

int32_t vexlor_jit_audio_get_sample_rate() noexcept {
  return dispatch(&Host::get_sample_rate, &Runtime::audio_get_sample_rate, 0);
}

int32_t vexlor_jit_audio_get_channels() noexcept {
  return dispatch(&Host::get_channels, &Runtime::audio_get_channels, 0);
}

int32_t vexlor_jit_audio_get_queued_frames() noexcept {
  return dispatch(&Host::get_queued_frames, &Runtime::audio_get_queued_frames, 0);
}

int32_t vexlor_jit_audio_get_underruns() noexcept {
  return dispatch(&Host::get_underruns, &Runtime::audio_get_underruns, 0);
}

int32_t vexlor_jit_audio_push_f32_interleaved(int32_t samples, int32_t frames) noexcept {
  // The channel count comes from the same host that receives the samples; a host without
  // get_channels gets no push at all.
  if (const auto host = current_audio_host_api(); host && host->push_f32_interleaved != nullptr) {
    if (host->get_channels == nullptr) return 0;
    const float* data = interleaved_samples(samples, host->get_channels(), frames);
    return data != nullptr ? host->push_f32_interleaved(data, frames) : 0;
  }
  // The runtime entry is checked before the samples are looked up, so a missing entry returns 0
  // without searching storage.
  const auto api = vexlor_graphics_assets_api();
  if (!api || (*api)->audio_push_f32_interleaved == nullptr) return 0;
  const float* data = interleaved_samples(samples, vexlor_jit_audio_get_channels(), frames);
  return data != nullptr ? (*api)->audio_push_f32_interleaved(data, frames) : 0;
}

// Like the other loaders, returns 0 without calling any backend when the path handle does not give
// a usable C string.
int32_t vexlor_jit_audio_load_wav(int32_t path) noexcept {
  return dispatch_loader(&Host::load_wav, &Runtime::audio_load_wav, path);
}

void vexlor_jit_audio_release(int32_t sound) noexcept { dispatch_void(&Host::release, &Runtime::audio_release, sound); }

int32_t vexlor_jit_audio_play(int32_t sound, int32_t mode, float volume, float pan) noexcept {
  return dispatch(&Host::play, &Runtime::audio_play, 0, sound, mode, volume, pan);
}

void vexlor_jit_audio_stop(int32_t voice) noexcept { dispatch_void(&Host::stop, &Runtime::audio_stop, voice); }

int32_t vexlor_jit_audio_voice_is_playing(int32_t voice) noexcept {
  return dispatch(&Host::voice_is_playing, &Runtime::audio_voice_is_playing, 0, voice);
}

void vexlor_jit_audio_voice_set_paused(int32_t voice, int32_t paused) noexcept {
  dispatch_void(&Host::voice_set_paused, &Runtime::audio_voice_set_paused, voice, paused);
}

void vexlor_jit_audio_voice_set_volume_pan(int32_t voice, float volume, float pan) noexcept {
  dispatch_void(&Host::voice_set_volume_pan, &Runtime::audio_voice_set_volume_pan, voice, volume, pan);
}

int32_t vexlor_jit_audio_load_music(int32_t path) noexcept {
  return dispatch_loader(&Host::load_music, &Runtime::audio_load_music, path);
}

int32_t vexlor_jit_audio_load_effect(int32_t path) noexcept {
  return dispatch_loader(&Host::load_effect, &Runtime::audio_load_effect, path);
}

int32_t vexlor_jit_audio_play_music(int32_t music, int32_t loop, float volume) noexcept {
  return dispatch(&Host::play_music, &Runtime::audio_play_music, 0, music, loop, volume);
}

void vexlor_jit_audio_stop_music(int32_t music) noexcept {
  dispatch_void(&Host::stop_music, &Runtime::audio_stop_music, music);
}

void vexlor_jit_audio_pause_music(int32_t music, int32_t paused) noexcept {
  dispatch_void(&Host::pause_music, &Runtime::audio_pause_music, music, paused);
}

void vexlor_jit_audio_set_music_volume(int32_t music, float volume) noexcept {
  dispatch_void(&Host::set_music_volume, &Runtime::audio_set_music_volume, music, volume);
}

int32_t vexlor_jit_audio_play_effect(int32_t effect, float volume) noexcept {
  return dispatch(&Host::play_effect, &Runtime::audio_play_effect, 0, effect, volume);
}

}  // extern "C"
