/*
 * Records a run as numbered pictures and, when the graphics runtime accepts an audio
 * configuration, as interleaved 16-bit sound, then optionally joins them into a video with ffmpeg.
 * start_recording comes first: it makes the directory, configures the runtime and sizes the buffer
 * that record_frame fills once per frame. finish_recording writes audio.wav, runs ffmpeg when a
 * video path is set, and removes a temporary directory whatever the outcome.
 */
#include "recorder.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "screenshots.hpp"
#include "file_io.hpp"
#include "log.hpp"
#include "wav_file.hpp"

extern char** environ;

namespace quillfen_host {

namespace {

namespace fs = std::filesystem;

// Interleaved samples in one video frame, with the division done first. For example, 48000 Hz at
// 60 fps with 2 channels gives 800 * 2 = 1600.
constexpr int32_t samples_per_frame = recording_sample_rate / recording_fps * recording_channels;

// Runs a program and waits for it; its exit status, or -1 when it could not
// run.
int run_program(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  // posix_spawn does not search PATH, so program must be a path such as find_program returns.
  if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  // A child killed by a signal counts as not run, the same as a failed spawn.
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

vexlor::Status mux_video(const Recorder& recorder) {
  const std::string ffmpeg = find_program("ffmpeg");
  if (ffmpeg.empty()) return vexlor::error("ffmpeg is not installed, so " + recorder.video_path + " was not made");
  std::vector<std::string> arguments = {"-y",
                                        "-loglevel",
                                        "error",
                                        "-framerate",
                                        std::to_string(recording_fps),
                                        "-i",
                                        (fs::path(recorder.directory) / "frame_%06d.png").string()};
  if (recorder.audio) {
    arguments.insert(arguments.end(), {"-i", (fs::path(recorder.directory) / "audio.wav").string()});
  }
  // H.264 in 4:2:0 needs even sides.
  arguments.insert(arguments.end(), {"-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  // -shortest stops the video at the shorter of the picture and sound streams.
  if (recorder.audio) arguments.insert(arguments.end(), {"-c:a", "aac", "-shortest"});
  arguments.push_back(recorder.video_path);
  const int status = run_program(ffmpeg, arguments);
  if (status != 0)
    return vexlor::error("ffmpeg could not make " + recorder.video_path + " (exit status " + std::to_string(status) +
                         ")");
  return {};
}

}  // namespace

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  // With PATH unset, the search falls back to /usr/bin and /bin.
  std::string directories = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  // Using <= lets a trailing colon yield a final empty entry, and an empty entry means the current
  // directory.
  while (start <= directories.size()) {
    const size_t end = std::min(directories.find(':', start), directories.size());
    const std::string directory = directories.substr(start, end - start);
    const std::string candidate = (fs::path(directory.empty() ? "." : directory) / name).string();
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

vexlor::Status start_recording(Recorder& recorder, const ModuleHost& host, int32_t width_px, int32_t height_px) {
  const VexlorHostApi& api = *host.entries.api;
  if (auto made = make_directory(recorder.directory); !made) return made;
  if (const char* failure = api.graphics_set_recording_config(host.graphics, recording_fps, width_px, height_px))
    return vexlor::error(std::string("cannot record: ") + failure);
  const char* failure = api.graphics_set_recording_audio_config(host.graphics, 1);
  // A refused audio configuration only drops the sound, and pictures are still recorded.
  recorder.audio = failure == nullptr;
  if (!recorder.audio) say(std::string("recording pictures without sound: ") + failure);
  recorder.pulled.assign(samples_per_frame, 0.0f);
  return {};
}

void set_recording_frame(const ModuleHost& host, int64_t frame) {
  host.entries.api->set_recording_clock(recording_fps, static_cast<uint64_t>(frame));
}

vexlor::Status record_frame(Recorder& recorder, const ModuleHost& host) {
  if (auto written = write_picture(host.runtime, numbered_picture_path(recorder.directory, recorder.frames)); !written)
    return written;
  recorder.frames += 1;
  if (!recorder.audio) return {};
  uint32_t frames = 0;
  if (const char* failure = host.entries.api->graphics_pull_recording_audio_f32_interleaved(
          host.graphics, recorder.pulled.data(), recorder.pulled.size(), &frames)) {
    // Sound is turned off after a failed pull, so the error is reported once and later frames and
    // finish_recording skip audio.
    recorder.audio = false;
    return vexlor::error(std::string("the recording's sound stops: ") + failure);
  }
  // Every float in the buffer is converted, one buffer of samples_per_frame values per picture.
  for (float sample : recorder.pulled) recorder.samples.push_back(vexlor::pcm16_of(sample));
  return {};
}

vexlor::Status finish_recording(Recorder& recorder) {
  vexlor::Status outcome;
  if (recorder.audio)
    outcome = write_file_atomically((fs::path(recorder.directory) / "audio.wav").string(),
                                    vexlor::wav_pcm16(recorder.samples, recording_channels, recording_sample_rate));
  // ffmpeg runs only after the WAV was written, and only when a video path was asked for.
  if (outcome && !recorder.video_path.empty()) outcome = mux_video(recorder);
  if (recorder.temporary_directory) {
    std::error_code ignored;
    // The temporary directory is removed even when writing or muxing failed, and errors from
    // removing it are ignored.
    fs::remove_all(recorder.directory, ignored);
  }
  return outcome;
}

}  // namespace quillfen_host
