/* The graphics runtime's own entries for a host, beside the two tables the
 * module resolves (vexlor_graphics_abi.h).
 *
 * Crosses: host runner (and tests) -> graphics runtime library.
 * Implemented by: libvexlor_graphics.so (graphics_runtime/).
 * Called by: the host runner, which resolves each entry with dlsym on its
 * own reference to the library the module loaded; never by the module.
 * Lifetimes: nothing is handed over; texts are copied during the call.
 *
 * One list, X(name, result, (parameters), need) as in vexlor_graphics_abi.h:
 * the symbol is "vexlor_" name, its pointer type vexlor_<name>_fn. Every
 * entry is required of the runtime this project builds. */
#ifndef VEXLOR_GRAPHICS_HOST_H
#define VEXLOR_GRAPHICS_HOST_H

#include <stdint.h>

#include "vexlor_graphics_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Input and metrics of an offscreen surface. The host frame of an offscreen
 * surface has no keyboard, pointer or window manager behind it, so the host
 * writes them through the headless entries. With a window they work too and
 * inject synthetic input beside the real one (for scripted input).
 * Everything reaches the game through the next vexlor_host_get_frame: a key
 * or pointer change made between two host frames shows in the second.
 *
 * A player's desktop: fullscreen, waiting while the window is minimised, the
 * master volume and whether sound reaches a device.
 *
 * The runtime's resources, saved and made again: the graphics runtime's
 * resources for the game, written down and made again in another process.
 * The game's replay image holds the numbers of its sprites, fonts, text
 * runs, sounds and asset tasks, which mean nothing in a process whose runtime
 * made other resources; a host that saves a replay image saves this record
 * beside it, and in the new process restores the record after the game's
 * main and before the replay image.
 *
 * The record names files rather than holding pixels or samples: every
 * sprite (its path as requested, size and page group), font (path and size),
 * prepared text run (font, text and references), loaded sound (path and
 * kind) and asset task (its request, its state and what a finished one
 * holds), under its number; the number each table issues next; and the host
 * frame's clock (the tick index the next frame reports, and its time).
 * Restoring reads the files again. Left out are what belongs to the new
 * process or is made again on use: the window or offscreen surface, the audio
 * stream, the arrangement of the atlas pages and the counts of sprites drawn
 * together, the inline texts of frames, and the voices: sounds that were
 * playing do not play on. docs/ARCHITECTURE.md gives the byte layout. */
/* A sprite as the runtime holds it, for a host that studies what a game
 * draws (sprite_describe). */
typedef struct VexlorSpriteDescriptionV1 {
  int32_t width; /* the size it was requested and loaded at, in pixels */
  int32_t height;
  uint32_t page_index; /* the atlas page it sits on */
  uint32_t page_flags; /* that page's kind: VEXLOR_ATLAS_PAGE_REARRANGEABLE, _OWN_TEXTURE or 0 */
  uint64_t group_id;   /* that page's group, 0 for the default group */
  uint32_t path_length; /* bytes of its path as requested, without a NUL */
  uint32_t reserved;    /* 0 */
} VexlorSpriteDescriptionV1;

/* What drawing did with the atlas (atlas_drawing_stats). A texture switch
 * is a textured draw (sprite or text) whose texture differs from the one the
 * draw before it in the frame used; a page is touched when a sprite of it
 * is drawn. */
typedef struct VexlorAtlasDrawingStatsV1 {
  uint32_t pages_touched;    /* in the last frame drawn */
  uint32_t texture_switches; /* in the last frame drawn */
  uint32_t sprites_drawn;    /* in the last frame drawn */
  uint32_t pages;            /* atlas pages that hold sprites now */
  uint32_t group_pages;      /* of those, shared pages of a policy group */
  uint32_t page_size;        /* side of a shared atlas page, in pixels */
  uint64_t frames_drawn;     /* since start */
  uint64_t plans_staged;     /* plans the stage entry accepted since start */
  uint64_t plans_committed;  /* plans the commit entry carried out since start */
  uint64_t texture_bytes;    /* of the page textures made: a page's texture is made when a sprite of it is first drawn */
} VexlorAtlasDrawingStatsV1;

/* What the runtime holds for the game now (live_resources): a game that
 * releases what it loads keeps these flat however long it plays. */
typedef struct VexlorLiveResourcesV1 {
  uint32_t sprites;
  uint32_t fonts;
  uint32_t text_runs;    /* prepared text runs */
  uint32_t inline_texts; /* images of frame texts kept for the next frames */
  uint32_t sounds;
  uint32_t voices; /* playing or paused */
  uint32_t asset_tasks; /* issued and not yet taken or forgotten (settled ones are forgotten as newer ones need room) */
  uint32_t atlas_pages;
} VexlorLiveResourcesV1;

#define VEXLOR_GRAPHICS_HOST_ENTRIES(X)                                                                        \
  /* Presses (down != 0) or releases a key, by keyboard scancode (the USB HID                                  \
   * numbering, 0..511). Returns 1, or 0 for a scancode out of range. */                                       \
  X(headless_set_key, int32_t, (int32_t scancode, int32_t down), VEXLOR_ENTRY_REQUIRED)                        \
  /* Moves the pointer with this id to (x, y) in logical units, pressed or                                     \
   * not. With a window, the real mouse reports id 1 and touches ids from 2                                    \
   * up, so a script that injects beside real input picks other ids                                            \
   * (negative ones). A pointer pressed and released between two host frames                                   \
   * reports both (went_down and went_up) in the second; a released pointer                                    \
   * leaves its slot after the frame that reported the release. Returns 1,                                     \
   * or 0 for a position that is not finite. */                                                                \
  X(headless_pointer, int32_t, (int32_t id, float x, float y, int32_t down), VEXLOR_ENTRY_REQUIRED)            \
  /* Sets the logical size (1..16384 window units) and the pixel density                                       \
   * (0.25 to 8 pixels a unit) of the offscreen surface; the drawable size is                                  \
   * their product, at most 8192 pixels a side. With a window, resizes the                                     \
   * window and ignores the density (it is the screen's). Returns 1, or 0                                      \
   * when refused. */                                                                                          \
  X(headless_set_size, int32_t, (int32_t width, int32_t height, float scale), VEXLOR_ENTRY_REQUIRED)           \
  /* Sets the safe rectangle the host frame reports, in logical units; any                                     \
   * finite values are passed on as they are, so a host can also report an                                     \
   * unusable one. Returns 1, or 0 for values that are not finite. */                                          \
  X(headless_set_safe_area, int32_t, (float x, float y, float width, float height), VEXLOR_ENTRY_REQUIRED)     \
  /* Reports the whole logical window as safe again (the default). */                                          \
  X(headless_clear_safe_area, void, (void), VEXLOR_ENTRY_REQUIRED)                                             \
  /* Reproducible asset tasks (off by default): when on, polling a task or                                     \
   * taking its handle first waits until the worker has finished its job, so                                   \
   * a task is never seen pending or loading and a run's frames depend only                                    \
   * on its input, not on how fast files decode. A host turns it on for                                        \
   * headless runs whose traces must repeat. */                                                                \
  X(headless_set_reproducible_asset_tasks, void, (int32_t reproducible), VEXLOR_ENTRY_REQUIRED)                \
  /* Sets the tick index the next host frame reports, its time going on: a                                     \
   * host that keeps a game's state from before the frame just taken                                           \
   * rewinds it to that frame's index. */                                                                      \
  X(host_set_next_tick_index, void, (int32_t tick_index), VEXLOR_ENTRY_REQUIRED)                               \
  /* Puts the window into desktop fullscreen (on != 0) or back into the                                        \
   * window it was. The runtime also does so on its own when the player                                        \
   * presses F11 or Alt+Enter in the window (those keys never reach the host                                   \
   * block). The host frame reports the new sizes. Returns 1, or 0 headless                                    \
   * or when the window system refuses. */                                                                     \
  X(window_set_fullscreen, int32_t, (int32_t on), VEXLOR_ENTRY_REQUIRED)                                       \
  /* 1 while the window is in fullscreen, else 0 (always 0 headless). */                                       \
  X(window_is_fullscreen, int32_t, (void), VEXLOR_ENTRY_REQUIRED)                                              \
  /* While the window is minimised, waits up to timeout_ms (at most 1000)                                      \
   * for the window system's events and gathers them for the next host                                         \
   * frame. Returns 1 when the window is still minimised, 0 when it is not                                     \
   * (at once, without waiting, when it was not minimised or there is no                                       \
   * window). */                                                                                               \
  X(window_wait_while_minimized, int32_t, (int32_t timeout_ms), VEXLOR_ENTRY_REQUIRED)                         \
  /* Scales everything the mixer plays (device and recording alike), after                                     \
   * the voices' own volumes: 0 silences, 1 (the default) plays as mixed.                                      \
   * Values are clamped to 0..1; a value that is not finite is refused.                                        \
   * Returns 1, or 0 when refused. */                                                                          \
  X(audio_set_master_volume, int32_t, (float volume), VEXLOR_ENTRY_REQUIRED)                                   \
  /* 1 when the open audio stream plays on a sound device, 0 when it plays                                     \
   * on the null output (no device, or SDL's dummy driver) or is closed. */                                    \
  X(audio_output_is_device, int32_t, (void), VEXLOR_ENTRY_REQUIRED)                                            \
  /* Writes the runtime's record into destination when it has room for it                                      \
   * (capacity bytes) and returns the record's length in bytes either way,                                     \
   * so a caller asks with capacity 0 first. Returns 0 when the record cannot                                  \
   * be made (out of memory). */                                                                               \
  X(runtime_record_write, uint64_t, (uint8_t* destination, uint64_t capacity), VEXLOR_ENTRY_REQUIRED)          \
  /* Releases everything the runtime holds for the game (sprites, fonts,                                       \
   * text runs and inline texts, sounds and their voices, asset tasks) and                                     \
   * makes the record's resources again under their recorded numbers, with                                     \
   * each table's next number and the clock as recorded. Returns 1. Returns                                    \
   * 0 and changes nothing when the record is refused: not a record, another                                   \
   * version, cut short, inconsistent, or naming a file that can no longer be                                  \
   * read or decoded; the reason then goes into message (NUL-terminated, cut                                   \
   * to message_capacity bytes; message may be null). */                                                       \
  X(runtime_record_restore, int32_t,                                                                           \
    (const uint8_t* record, uint64_t length, char* message, uint64_t message_capacity), VEXLOR_ENTRY_REQUIRED)  \
  /* Describes the sprite with this handle and copies its path as requested                                    \
   * into path (at most path_capacity bytes, no NUL; path may be null with                                     \
   * capacity 0). Returns 1, or 0 for an unknown handle or a null out. */                                      \
  X(sprite_describe, int32_t, (int32_t handle, VexlorSpriteDescriptionV1* out, char* path, uint32_t path_capacity), \
    VEXLOR_ENTRY_REQUIRED)                                                                                     \
  /* Fills out with the atlas figures of the drawing so far. Returns 1, or 0                                   \
   * for a null out. */                                                                                        \
  X(atlas_drawing_stats, int32_t, (VexlorAtlasDrawingStatsV1* out), VEXLOR_ENTRY_REQUIRED)                    \
  /* Fills out with the counts of what the runtime holds. Returns 1, or 0 for                                 \
   * a null out. */                                                                                            \
  X(live_resources, int32_t, (VexlorLiveResourcesV1* out), VEXLOR_ENTRY_REQUIRED)                             \
  /* 1 when two records of runtime_record_write name the same resources (they                                  \
   * may differ in their clocks), 0 when they differ or either is not such a                                   \
   * record. A host that keeps a record per frame shares one between frames                                    \
   * whose resources are the same. */                                                                          \
  X(runtime_records_same_resources, int32_t,                                                                   \
    (const uint8_t* a, uint64_t a_length, const uint8_t* b, uint64_t b_length), VEXLOR_ENTRY_REQUIRED)          \
  /* Decodes the sprite file (a path as vexlor_gfx_load_sprite takes it) at                                    \
   * width x height ahead, on a background thread, so that a later load of                                     \
   * it copies pixels instead of decoding the file; a load of it while it is                                   \
   * decoded waits for that decode. Decoded images stay kept between loads                                     \
   * while their file does not change. Returns 1 when queued, 0 for a                                          \
   * request a load would refuse (no path, a side outside 1 to 8192). */                                       \
  X(sprite_decode_ahead, int32_t, (const char* path, int32_t width, int32_t height), VEXLOR_ENTRY_REQUIRED)      \
  /* Waits until every sprite asked ahead is decoded, at most timeout_ms (0                                    \
   * to 10000). Returns 1 when none is left, 0 when the time ran out. */                                       \
  X(sprite_decode_ahead_wait, int32_t, (int32_t timeout_ms), VEXLOR_ENTRY_REQUIRED)                             \
  /* The host's overlay: a short line the window shows over the game's                                         \
   * frame ("muted", "paused"), never part of the frame itself (screenshots,                                   \
   * recordings and dumps are of the frame alone). Its look: a font file (a                                    \
   * path as vexlor_load_font takes it) at size window units a line, and the                                   \
   * colours (0xAARRGGBB) of the text, the panel behind it and the panel's                                     \
   * edge. Until a look is set the overlay shows nothing. Returns 1, or 0                                      \
   * when the font cannot be opened (the look stays as it was). */                                             \
  X(window_overlay_style, int32_t, (const char* font, int32_t size, uint32_t ink, uint32_t panel, uint32_t edge), \
    VEXLOR_ENTRY_REQUIRED)                                                                                     \
  /* Shows text (UTF-8) in the overlay for milliseconds (0: until it is                                        \
   * replaced), replacing what it showed; an empty text or null clears it.                                     \
   * The next frame shows it, or vexlor_window_show_again. Returns 1 when a                                    \
   * window will show it, 0 headless, without a look, or for text that is not                                 \
   * UTF-8. The runtime says a link that cannot open here too. */                                              \
  X(window_overlay_say, int32_t, (const char* text, int32_t milliseconds), VEXLOR_ENTRY_REQUIRED)               \
  /* Shows the last frame drawn again, with the overlay as it is now, and                                      \
   * gathers the window system's events for the next host frame: for a host                                    \
   * whose game is held (a debugger's stop) and draws no frames meanwhile.                                     \
   * Returns 1, or 0 headless or before the first frame. */                                                    \
  X(window_show_again, int32_t, (void), VEXLOR_ENTRY_REQUIRED)

VEXLOR_GRAPHICS_HOST_ENTRIES(VEXLOR_GRAPHICS_ENTRY_POINTER_TYPE)

/* Every function the graphics runtime exports, list by list (vexlor_load_font
 * comes twice: it is in both tables). */
#define VEXLOR_GRAPHICS_RUNTIME_EXPORTS(X) \
  VEXLOR_GRAPHICS_IDENTITY_ENTRIES(X)      \
  VEXLOR_GRAPHICS_API_ENTRIES(X)           \
  VEXLOR_GRAPHICS_ASSETS_API_ENTRIES(X)    \
  VEXLOR_GRAPHICS_HOST_ENTRIES(X)

#ifdef __cplusplus
}
#endif

#endif
