// Offline rendering of the mix for a recording host, and a simulated playback
// device that it can advance frame by frame.
//
// While recording audio is enabled the audio device plays silence and nothing
// but these functions advances the mixer. Output is always stereo: a mono mix
// is copied to both channels.
//
// The simulated device (configured with RecordingAudioDeviceConfigV1) plays at
// its own rate in periods of its own buffer size: each period it takes
// `buffer_frames` stereo frames at `sample_rate`, resampled from the mix (SDL's
// streaming converter). Advancing it by any number of frames hands out its
// periods in order, so the output does not depend on how a host splits its
// advance calls. While it is paused or disconnected it plays silence and the
// mixer does not advance; a paused device resumes inside its current period,
// a disconnected one drops what it had buffered.
#pragma once

#include <cstdint>

namespace graphics_audio {

// 16 bytes; size must be 16 and version 1. 1 ≤ buffer_frames ≤ 65536,
// 8000 ≤ sample_rate ≤ 384000.
struct RecordingAudioDeviceConfigV1 {
  uint32_t size;
  uint32_t version;
  uint32_t buffer_frames;  // device period
  uint32_t sample_rate;    // device rate
};
static_assert(sizeof(RecordingAudioDeviceConfigV1) == 16);

// 60 bytes; the caller sets size (at least 60), everything after it is written.
// Counters saturate at 2^32 − 1.
struct RecordingAudioHealthV1 {
  uint32_t size;
  uint32_t version;                 // 1
  uint32_t recording_enabled;       // 0 or 1
  uint32_t device_configured;       // 0 or 1
  uint32_t device_connected;        // 0 or 1
  uint32_t device_paused;           // 0 or 1
  uint32_t device_buffer_frames;    // as configured
  uint32_t device_sample_rate;      // as configured
  uint32_t device_frames_advanced;  // since the device was configured
  uint32_t device_silent_frames;    // of those, played as silence while paused or disconnected
  uint32_t device_periods;          // buffers the device took from the mix since configured
  uint32_t frames_pulled;           // by pull_recording_frames since recording was enabled
  uint32_t underruns;               // of the push queue (see underrun_count)
  uint32_t queued_frames;           // in the push queue
  uint32_t voices_playing;          // voices and music playbacks
};
static_assert(sizeof(RecordingAudioHealthV1) == 60);

// Always accepted. Enabling (from disabled) zeroes the pulled-frame count.
bool set_recording_audio_enabled(bool enabled);
// Renders exactly `frames` stereo frames; 0 while recording is disabled.
int32_t pull_recording_frames(float* out, int32_t frames);
// Starts a fresh simulated device; false for an invalid record.
bool configure_recording_device(const void* config);
// Always accepted; applies from the next advance.
bool set_recording_device_state(bool connected, bool paused);
// Advances the simulated device by `frames` stereo frames written to `out` and
// returns `frames`; 0 while recording is disabled or the device unconfigured.
uint32_t advance_recording_device(float* out, uint32_t frames);
// Fills a RecordingAudioHealthV1; false for a null record or a size below 60.
bool write_recording_health(void* record);

}  // namespace graphics_audio
