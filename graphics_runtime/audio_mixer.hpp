// The software mixer: loaded sounds, the voices that play them, music, raw
// pushed samples, and the mix of one block of frames.
//
// Every sound is converted once, when it is loaded, to 32-bit float at the
// stream's rate and channel count (again if the stream is later opened in
// another format). A voice adds its sound into the block at its volume and pan;
// pan follows a linear balance law: pan −1 … +1 leaves the near channel at the
// voice volume and scales the far one by 1 − |pan|, so pan 0 plays the sound
// unchanged on both channels. A mono stream ignores pan. Volume is clamped to
// 0 … 1 and pan to −1 … +1; a non-finite volume or pan is refused.
//
// Changes (play, stop, pause, volume, pan) take effect at the next block. The
// final mix is clamped to −1 … +1.
//
// All functions are thread-safe: the device callback mixes on SDL's audio
// thread, sounds load on any thread (decoding happens outside the mixer lock).
// Handles are positive; 0 means failure. An unknown handle is refused or
// ignored.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_decode.hpp"

namespace graphics_audio {

// What a sound was loaded as; each play operation accepts its own kind only.
enum class SoundKind : uint8_t {
  clip,    // played on voices by mixer_play_sound
  effect,  // fire-and-forget voices started by play_effect
  music,   // one looping or one-shot playback per music handle
};

// At most this many voices (music playbacks included) play at once; more are refused.
inline constexpr int32_t max_voices = 256;

// Opens the stream: stops every voice, empties the push queue, resets the
// underrun count, and converts loaded sounds again when the format changed.
// The push queue holds one second of frames, or four device buffers if more.
bool open_stream(StreamFormat format, int32_t frames_per_buffer);
// Closes the stream: stops every voice and empties the push queue. Loaded
// sounds stay loaded.
void close_stream();
// The open stream's format, or nothing while the stream is closed.
std::optional<StreamFormat> open_stream_format();
// The format sounds are converted to and the mix is rendered in: the open
// stream's, or the last one opened (48000 Hz stereo before any).
StreamFormat stream_format();

// Reads and converts a WAV file; a relative path is taken under the asset root.
int32_t load_sound_from_file(const char* path, SoundKind kind);
// Stops the sound's voices, then forgets it. Unknown handles are ignored.
void mixer_release_sound(int32_t sound);

// mode 0 plays once, mode 1 loops; other modes are refused. Returns the voice.
int32_t mixer_play_sound(int32_t sound, int32_t mode, float volume, float pan);
// Plays an effect once, centred. Returns the voice.
int32_t play_effect(int32_t effect, float volume);
void stop_voice(int32_t voice);
bool voice_is_playing(int32_t voice);
void set_voice_paused(int32_t voice, bool paused);
void set_voice_volume_pan(int32_t voice, float volume, float pan);

// (Re)starts the music from its beginning; returns 1, or 0 when refused.
int32_t play_music(int32_t music, bool loop, float volume);
void stop_music(int32_t music);
void set_music_paused(int32_t music, bool paused);
void set_music_volume(int32_t music, float volume);

// Queues interleaved frames in the stream's channel count; returns how many
// fit (the rest is dropped). Needs an open stream.
int32_t push_frames(const float* samples, int32_t frames);
// Frames pushed and not yet mixed.
int32_t queued_frames();
// Blocks that wanted more pushed frames than were queued while a push stream
// was active. A push makes the stream active; an underrun makes it inactive
// until the next push, so a producer that stops counts one underrun.
int32_t underrun_count();
// Voices and music playbacks that have not finished (paused ones included).
int32_t playing_voice_count();

// Every loaded sound as it was loaded, for the graphics runtime's resource
// record, and the last sound and voice numbers issued.
struct SoundRecord {
  int32_t handle;
  SoundKind kind;
  std::string path;  // as requested
};

struct SoundTable {
  int32_t last_sound;
  int32_t last_voice;
  std::vector<SoundRecord> sounds;  // by handle
};

SoundTable sound_table();

// A recorded sound read from its file again and converted to the stream
// format of the moment.
struct PreparedSound {
  SoundRecord record;
  SourcePcm source;
  std::shared_ptr<const Clip> clip;
  StreamFormat format;
};

// Nothing, with the reason in error, when the file cannot be read or
// converted.
std::optional<PreparedSound> prepare_sound(const SoundRecord& record, std::string* error);
// Releases every sound, which stops every voice (and music playback): a
// restored game starts silent. Then puts the prepared sounds in under their
// own handles; the next sound and voice get numbers after the given ones.
void replace_sounds(std::vector<PreparedSound> sounds, int32_t last_sound, int32_t last_voice);

// Renders `frames` frames in the stream format into `out` (room for two
// channels per frame is always enough) and advances every voice and the push
// queue by that much. Returns the channel count of the rendered frames.
int32_t mix(float* out, int32_t frames);
// What the audio device plays: the mix, or silence without advancing anything
// while the device output is disconnected.
void mix_device_block(float* out, int32_t frames);
// Scales the whole mix after the voices' own volumes, clamped to 0 … 1 (1 by
// default); false for a value that is not finite.
bool set_master_volume(float volume);
// Offline recording disconnects the device output and renders with mix itself.
void set_device_output_connected(bool connected);

}  // namespace graphics_audio

// For the library's asset tasks; callable from any thread.
int32_t graphics_audio_load_sound(const char* path);
