/* Input and metrics the host supplies to the graphics runtime itself: the
 * host frame of an offscreen surface has no keyboard, pointer or window
 * manager behind it, so the host writes them through these functions. With a
 * window they work too and inject synthetic input beside the real one (for
 * scripted input). Resolve them with dlsym from libvexlor_graphics.so like
 * the other vexlor_* functions; they are not part of the module's tables.
 *
 * Everything reaches the game through the next vexlor_host_get_frame: a key
 * or pointer change made between two host frames shows in the second. */
#ifndef VEXLOR_HEADLESS_INPUT_H
#define VEXLOR_HEADLESS_INPUT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Presses (down != 0) or releases a key, by keyboard scancode (the USB HID
 * numbering, 0..511). Returns 1, or 0 for a scancode out of range. */
typedef int32_t (*vexlor_headless_set_key_fn)(int32_t scancode, int32_t down);

/* Moves the pointer with this id to (x, y) in logical units, pressed or not.
 * With a window, the real mouse reports id 1 and touches ids from 2 up, so a
 * script that injects beside real input picks other ids (negative ones).
 * A pointer pressed and released between two host frames reports both
 * (went_down and went_up) in the second; a released pointer leaves its slot
 * after the frame that reported the release. Returns 1, or 0 for a position
 * that is not finite. */
typedef int32_t (*vexlor_headless_pointer_fn)(int32_t id, float x, float y, int32_t down);

/* Sets the logical size (1..16384 window units) and the pixel density (0.25
 * to 8 pixels a unit) of the offscreen surface; the drawable size is their
 * product, at most 8192 pixels a side. With a window, resizes the window and
 * ignores the density (it is the screen's). Returns 1, or 0 when refused. */
typedef int32_t (*vexlor_headless_set_size_fn)(int32_t width, int32_t height, float scale);

/* Sets the safe rectangle the host frame reports, in logical units; any
 * finite values are passed on as they are, so a host can also report an
 * unusable one. Returns 1, or 0 for values that are not finite. */
typedef int32_t (*vexlor_headless_set_safe_area_fn)(float x, float y, float width, float height);

/* Reports the whole logical window as safe again (the default). */
typedef void (*vexlor_headless_clear_safe_area_fn)(void);

/* Reproducible asset tasks (off by default): when on, polling a task or
 * taking its handle first waits until the worker has finished its job, so a
 * task is never seen pending or loading and a run's frames depend only on
 * its input, not on how fast files decode. A host turns it on for headless
 * runs whose traces must repeat. */
typedef void (*vexlor_headless_set_reproducible_asset_tasks_fn)(int32_t reproducible);

#ifdef __cplusplus
}
#endif

#endif
