// Offline rendering of the mix for a recording host, and a simulated playback
// device that it can advance frame by frame.
//
// While recording audio is enabled the audio device plays silence and nothing
// but these functions advances the mixer. Output is always stereo: a mono mix
// is copied to both channels.
//
// The simulated device (configured with VexlorRecordingAudioDeviceConfigV1) plays at
// its own rate in periods of its own buffer size: each period it takes
// `buffer_frames` stereo frames at `sample_rate`, resampled from the mix (SDL's
// streaming converter). Advancing it by any number of frames hands out its
// periods in order, so the output does not depend on how a host splits its
// advance calls. While it is paused or disconnected it plays silence and the
// mixer does not advance; a paused device resumes inside its current period,
// a disconnected one drops what it had buffered.
#pragma once

#include <cstdint>

#include "vexlor_graphics_abi.h"

namespace graphics_audio {

// Always accepted. Enabling (from disabled) zeroes the pulled-frame count.
bool set_recording_audio_enabled(bool enabled);
// Renders exactly `frames` stereo frames; 0 while recording is disabled.
int32_t pull_recording_frames(float* out, int32_t frames);
// Starts a fresh simulated device; false for an invalid record (size other
// than 16, version other than 1, 1 <= buffer_frames <= 65536 and
// 8000 <= sample_rate <= 384000 not both true).
bool configure_recording_device(const VexlorRecordingAudioDeviceConfigV1* config);
// Always accepted; applies from the next advance.
bool set_recording_device_state(bool connected, bool paused);
// Advances the simulated device by `frames` stereo frames written to `out` and
// returns `frames`; 0 while recording is disabled or the device unconfigured.
uint32_t advance_recording_device(float* out, uint32_t frames);
// Fills the record; false for a null record or a size below 60.
bool write_recording_health(VexlorRecordingAudioHealthV1* record);

}  // namespace graphics_audio
