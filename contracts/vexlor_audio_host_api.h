/* The audio host: a table of C function pointers that a host runner may
 * install in the module to serve the game's audio calls instead of the
 * graphics runtime. Every entry may be null; a null entry falls back to the
 * graphics runtime's entry of the same name.
 *
 * Crosses: game module -> a host's audio (installed through the host
 * table's install_audio_host_api).
 * Implemented by: a host that mixes or records the game's sound itself (the
 * tests' hosts; the runner leaves it to the graphics runtime).
 * Called by: the module's audio bridge (vexlor_dynload/audio_bridge.cpp), on
 * the game thread, for every vexlor_jit_audio_* call.
 * Lifetimes: the module keeps a copy of the table; the host keeps the
 * functions it names callable until it installs another table or none. */
#ifndef VEXLOR_AUDIO_HOST_API_H
#define VEXLOR_AUDIO_HOST_API_H

#include "vexlor_graphics_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexlorAudioHostApi {
  vexlor_audio_init_fn init;
  vexlor_audio_shutdown_fn shutdown;
  vexlor_audio_is_available_fn is_available;
  vexlor_audio_get_sample_rate_fn get_sample_rate;
  vexlor_audio_get_channels_fn get_channels;
  vexlor_audio_get_queued_frames_fn get_queued_frames;
  vexlor_audio_get_underruns_fn get_underruns;
  vexlor_audio_push_f32_interleaved_fn push_f32_interleaved;
  vexlor_audio_load_wav_fn load_wav;
  vexlor_audio_release_fn release;
  vexlor_audio_play_fn play;
  vexlor_audio_stop_fn stop;
  vexlor_audio_voice_is_playing_fn voice_is_playing;
  vexlor_audio_voice_set_paused_fn voice_set_paused;
  vexlor_audio_voice_set_volume_pan_fn voice_set_volume_pan;
  vexlor_audio_load_music_fn load_music;
  vexlor_audio_load_effect_fn load_effect;
  vexlor_audio_play_music_fn play_music;
  vexlor_audio_stop_music_fn stop_music;
  vexlor_audio_pause_music_fn pause_music;
  vexlor_audio_set_music_volume_fn set_music_volume;
  vexlor_audio_play_effect_fn play_effect;
} VexlorAudioHostApi;

#ifdef __cplusplus
}
#endif

#endif
