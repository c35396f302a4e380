// Recording a run at a fixed frame rate: the game's clock follows the frame
// count (the recording clock), every frame is written as PNG, the mixed
// sound is rendered offline frame by frame and written as a 16-bit WAV, and
// ffmpeg, when installed, muxes both into a video.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "module_host.hpp"
#include "result.hpp"

namespace quillfen_host {

inline constexpr int32_t recording_fps = 60;
inline constexpr int32_t recording_sample_rate = 48000;
inline constexpr int32_t recording_channels = 2;

struct Recorder {
  std::string directory;             // frame_NNNNNN.png and audio.wav
  std::string video_path;            // empty: no video
  bool temporary_directory = false;  // made for the video alone; removed after muxing
  bool audio = false;                // the runtime renders the sound offline
  std::vector<float> pulled;         // one frame's stereo samples
  std::vector<int16_t> samples;      // the whole recording, interleaved
  int64_t frames = 0;
};

// Where ffmpeg is, or empty when it is not installed.
std::string find_program(const std::string& name);

// Sets up the recording surface, the offline sound and the recording clock.
// Call before the window is opened (recording is offscreen only).
vexlor::Status start_recording(Recorder& recorder, const ModuleHost& host, int32_t width_px, int32_t height_px);

// The recording clock for the frame about to run.
void set_recording_frame(const ModuleHost& host, int64_t frame);

// Writes the frame just drawn and its sound.
vexlor::Status record_frame(Recorder& recorder, const ModuleHost& host);

// Writes the sound file and muxes the video.
vexlor::Status finish_recording(Recorder& recorder);

}  // namespace quillfen_host
