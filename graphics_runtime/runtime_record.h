/* The graphics runtime's resources for the game, written down and made again
 * in another process. The game's replay image holds the numbers of its
 * sprites, fonts, text runs, sounds and asset tasks, which mean nothing in a
 * process whose runtime made other resources; a host that saves a replay
 * image saves this record beside it, and in the new process restores the
 * record after the game's main and before the replay image. Resolve these
 * with dlsym from libvexlor_graphics.so like the headless functions; they
 * are not part of the module's tables.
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
#ifndef VEXLOR_RUNTIME_RECORD_H
#define VEXLOR_RUNTIME_RECORD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the record into destination when it has room for it (capacity
 * bytes) and returns the record's length in bytes either way, so a caller
 * asks with capacity 0 first. Returns 0 when the record cannot be made (out
 * of memory). */
typedef uint64_t (*vexlor_runtime_record_write_fn)(uint8_t* destination, uint64_t capacity);

/* Releases everything the runtime holds for the game (sprites, fonts, text
 * runs and inline texts, sounds and their voices, asset tasks) and makes the
 * record's resources again under their recorded numbers, with each table's
 * next number and the clock as recorded. Returns 1. Returns 0 and changes
 * nothing when the record is refused: not a record, another version, cut
 * short, inconsistent, or naming a file that can no longer be read or
 * decoded; the reason then goes into message (NUL-terminated, cut to
 * message_capacity bytes; message may be null). */
typedef int32_t (*vexlor_runtime_record_restore_fn)(const uint8_t* record, uint64_t length, char* message,
                                                    uint64_t message_capacity);

#ifdef __cplusplus
}
#endif

#endif
