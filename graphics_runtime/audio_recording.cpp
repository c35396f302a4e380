/*
 * Renders the mix for a recording host in two ways: pulled straight as stereo, or through a
 * simulated playback device that resamples it with an SDL audio stream and hands it out in fixed
 * periods. All state sits in one RecordingState under its own mutex, and every mixer call made
 * while that mutex is held comes after it. Enabling recording disconnects the real device output,
 * so only pull_recording_frames and advance_recording_device move the mixer forward; both render
 * through render_stereo. The device must be configured before an advance returns anything, and
 * set_recording_device_state decides whether an advance consumes mix or emits silence.
 */
#include "audio_recording.hpp"

#include <SDL.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <vector>

#include "audio_mixer.hpp"

namespace graphics_audio {
namespace {

// The scratch buffer holds this many frames at two channels, so longer renders are split: 2500
// frames mix as 1024, 1024 and 452.
constexpr int32_t render_chunk_frames = 1024;

struct DeviceSimulation {
  bool configured = false;
  uint32_t buffer_frames = 0;
  uint32_t sample_rate = 0;
  bool connected = true;
  bool paused = false;
  SDL_AudioStream* converter = nullptr;  // stereo at the mixer's rate to stereo at the device's
  // The mixer rate the converter was built for, or 0 when there is none, which forces a new
  // converter at the next period.
  int32_t converter_source_rate = 0;
  std::vector<float> feed;     // one buffer of stereo mix on its way into the converter
  std::vector<float> period;   // the period being played, stereo
  uint32_t period_offset = 0;  // frames of it already played; buffer_frames when used up
  // Every frame advance_recording_device has returned, silent ones included; silent_frames counts
  // only those played while paused or disconnected, and periods counts the periods taken from the
  // converter.
  uint64_t frames_advanced = 0;
  uint64_t silent_frames = 0;
  uint64_t periods = 0;
};

struct RecordingState {
  std::mutex mutex;  // taken before the mixer's
  bool enabled = false;
  uint64_t frames_pulled = 0;
  std::vector<float> mix_chunk = std::vector<float>(size_t{render_chunk_frames} * 2);
  DeviceSimulation device;
};

RecordingState& recording() {
  // Allocated once and never destroyed, so it outlives static destruction.
  static RecordingState* const state = new RecordingState;
  return *state;
}

// Clamps the 64-bit counters for the 32-bit health record: 5000000000 reports as 4294967295.
uint32_t saturated_u32(uint64_t value) { return uint32_t(std::min<uint64_t>(value, UINT32_MAX)); }

// Any channel count other than 2 is read as one sample per frame, and that sample is written to
// both sides.
void map_to_stereo(const float* in, int32_t channels, float* out, int64_t frames) {
  if (channels == 2) {
    std::copy_n(in, frames * 2, out);
    return;
  }
  for (int64_t i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = in[i];
}

// Advances the mixer by `frames` and writes them as stereo.
void render_stereo(RecordingState& state, float* out, int64_t frames) {
  // Each mix call advances the mixer, so every chunk continues where the previous one stopped.
  for (int64_t done = 0; done < frames;) {
    const int32_t count = int32_t(std::min<int64_t>(render_chunk_frames, frames - done));
    const int32_t channels = mix(state.mix_chunk.data(), count);
    map_to_stereo(state.mix_chunk.data(), channels, out + done * 2, count);
    done += count;
  }
}

// Forgets the resampled audio and marks the current period used up, so the next advance builds a
// converter for the current mixer rate and takes a fresh period.
void drop_device_buffers(DeviceSimulation& device) {
  SDL_FreeAudioStream(device.converter);
  device.converter = nullptr;
  device.converter_source_rate = 0;
  device.period_offset = device.buffer_frames;
}

// The device takes its next period, feeding the converter with mix until it has one.
bool take_device_period(RecordingState& state) {
  DeviceSimulation& device = state.device;
  const int32_t mixer_rate = stream_format().sample_rate;
  // Reopening the mixer stream at another rate rebuilds the converter and discards whatever it
  // still held.
  if (device.converter == nullptr || device.converter_source_rate != mixer_rate) {
    drop_device_buffers(device);
    device.converter = SDL_NewAudioStream(AUDIO_F32SYS, 2, mixer_rate, AUDIO_F32SYS, 2, int(device.sample_rate));
    if (device.converter == nullptr) return false;
    device.converter_source_rate = mixer_rate;
  }
  const int period_bytes = int(device.buffer_frames * 2 * sizeof(float));
  // When the device rate is lower, one buffer of mix resamples to fewer than buffer_frames device
  // frames, so several puts may be needed. Anything beyond one period stays in the converter for
  // the next one.
  while (SDL_AudioStreamAvailable(device.converter) < period_bytes) {
    render_stereo(state, device.feed.data(), device.buffer_frames);
    if (SDL_AudioStreamPut(device.converter, device.feed.data(), period_bytes) != 0) return false;
  }
  // A short read fails the period; period_offset stays at buffer_frames, so the next advance tries
  // again.
  if (SDL_AudioStreamGet(device.converter, device.period.data(), period_bytes) != period_bytes) return false;
  device.period_offset = 0;
  ++device.periods;
  return true;
}

}  // namespace

bool set_recording_audio_enabled(bool enabled) {
  RecordingState& state = recording();
  std::lock_guard lock(state.mutex);
  // Only the step from disabled to enabled zeroes the count; enabling again while already enabled
  // keeps it.
  if (enabled && !state.enabled) state.frames_pulled = 0;
  state.enabled = enabled;
  // The real device plays silence while recording, so only this file's functions advance the
  // mixer.
  set_device_output_connected(!enabled);
  return true;
}

int32_t pull_recording_frames(float* out, int32_t frames) {
  if (out == nullptr || frames <= 0) return 0;
  RecordingState& state = recording();
  std::lock_guard lock(state.mutex);
  if (!state.enabled) return 0;
  render_stereo(state, out, frames);
  state.frames_pulled += uint64_t(frames);
  return frames;
}

bool configure_recording_device(const VexlorRecordingAudioDeviceConfigV1* config) {
  if (config == nullptr) return false;
  // Validated and used from this copy, so the caller's record is read only once.
  const VexlorRecordingAudioDeviceConfigV1 wanted = *config;
  if (wanted.size != sizeof wanted || wanted.version != VEXLOR_RECORDING_AUDIO_DEVICE_CONFIG_V1_VERSION ||
      wanted.buffer_frames < 1 || wanted.buffer_frames > 65536 || wanted.sample_rate < 8000 ||
      wanted.sample_rate > 384000) {
    return false;
  }
  RecordingState& state = recording();
  std::lock_guard lock(state.mutex);
  DeviceSimulation& device = state.device;
  try {
    // Both buffers are sized before any other field changes. If an allocation fails, the device is
    // left unconfigured and advancing returns 0.
    device.feed.assign(size_t{wanted.buffer_frames} * 2, 0.0f);
    device.period.assign(size_t{wanted.buffer_frames} * 2, 0.0f);
  } catch (const std::exception&) {
    device.configured = false;
    return false;
  }
  device.buffer_frames = wanted.buffer_frames;
  device.sample_rate = wanted.sample_rate;
  // Runs after buffer_frames is set, so period_offset equals the new size and the first advance
  // takes a new period.
  drop_device_buffers(device);
  device.frames_advanced = 0;
  device.silent_frames = 0;
  device.periods = 0;
  device.configured = true;
  return true;
}

bool set_recording_device_state(bool connected, bool paused) {
  RecordingState& state = recording();
  std::lock_guard lock(state.mutex);
  DeviceSimulation& device = state.device;
  // A disconnect discards the converter and the current period. A pause keeps both, so playback
  // resumes in the middle of the period.
  if (!connected) drop_device_buffers(device);
  device.connected = connected;
  device.paused = paused;
  return true;
}

uint32_t advance_recording_device(float* out, uint32_t frames) {
  if (out == nullptr || frames == 0) return 0;
  RecordingState& state = recording();
  std::lock_guard lock(state.mutex);
  DeviceSimulation& device = state.device;
  if (!state.enabled || !device.configured) return 0;
  for (uint64_t done = 0; done < frames;) {
    // Silence fills the rest of the request, and the mixer does not advance for it.
    if (!device.connected || device.paused) {
      std::fill(out + done * 2, out + uint64_t{frames} * 2, 0.0f);
      device.silent_frames += frames - done;
      break;
    }
    // On a converter failure, the frames already copied stay in out, but 0 is returned and
    // frames_advanced is not updated.
    if (device.period_offset == device.buffer_frames && !take_device_period(state)) return 0;
    // Periods are handed out in order across calls. With 512-frame periods, advancing by 300 and
    // then by 300 copies 300, then the remaining 212 plus 88 from the next period: the same frames
    // one 600-frame call would give.
    const uint64_t count = std::min<uint64_t>(frames - done, device.buffer_frames - device.period_offset);
    std::copy_n(device.period.data() + size_t{device.period_offset} * 2, count * 2, out + done * 2);
    device.period_offset += uint32_t(count);
    done += count;
  }
  device.frames_advanced += frames;
  return frames;
}

bool write_recording_health(VexlorRecordingAudioHealthV1* record) {
  // A larger record is accepted; only its version and values are written.
  if (record == nullptr || record->size < sizeof *record) return false;
  VexlorRecordingAudioHealthValuesV1 values{};
  {
    RecordingState& state = recording();
    std::lock_guard lock(state.mutex);
    const DeviceSimulation& device = state.device;
    values.recording_enabled = state.enabled;
    values.device_configured = device.configured;
    values.device_connected = device.connected;
    values.device_paused = device.paused;
    values.device_buffer_frames = device.buffer_frames;
    values.device_sample_rate = device.sample_rate;
    values.device_frames_advanced = saturated_u32(device.frames_advanced);
    values.device_silent_frames = saturated_u32(device.silent_frames);
    values.device_periods = saturated_u32(device.periods);
    values.frames_pulled = saturated_u32(state.frames_pulled);
  }
  // The mixer figures are read after the recording lock has been released.
  values.underruns = uint32_t(underrun_count());
  values.queued_frames = uint32_t(queued_frames());
  values.voices_playing = uint32_t(playing_voice_count());
  record->version = VEXLOR_RECORDING_AUDIO_HEALTH_V1_VERSION;
  record->values = values;
  return true;
}

}  // namespace graphics_audio
