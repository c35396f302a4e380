/* What a desktop host asks of the graphics runtime beside the module's
 * tables: fullscreen, waiting while the window is minimised, the master
 * volume and whether sound reaches a device. Resolve them with dlsym from
 * libvexlor_graphics.so like the other vexlor_* functions. */
#ifndef VEXLOR_DESKTOP_HOST_H
#define VEXLOR_DESKTOP_HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Puts the window into desktop fullscreen (on != 0) or back into the window
 * it was. The host frame reports the new sizes. Returns 1, or 0 headless or
 * when the window system refuses. */
typedef int32_t (*vexlor_window_set_fullscreen_fn)(int32_t on);

/* 1 while the window is in fullscreen, else 0 (always 0 headless). */
typedef int32_t (*vexlor_window_is_fullscreen_fn)(void);

/* While the window is minimised, waits up to timeout_ms (at most 1000) for
 * the window system's events and gathers them for the next host frame.
 * Returns 1 when the window is still minimised, 0 when it is not (at once,
 * without waiting, when it was not minimised or there is no window). */
typedef int32_t (*vexlor_window_wait_while_minimized_fn)(int32_t timeout_ms);

/* Scales everything the mixer plays (device and recording alike), after the
 * voices' own volumes: 0 silences, 1 (the default) plays as mixed. Values
 * are clamped to 0..1; a value that is not finite is refused. Returns 1, or
 * 0 when refused. */
typedef int32_t (*vexlor_audio_set_master_volume_fn)(float volume);

/* 1 when the open audio stream plays on a sound device, 0 when it plays on
 * the null output (no device, or SDL's dummy driver) or is closed. */
typedef int32_t (*vexlor_audio_output_is_device_fn)(void);

#ifdef __cplusplus
}
#endif

#endif
