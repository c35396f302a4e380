/* The host frame block: the 768 integer words (`host_i32`) and 64 floats
 * (`host_f32`) that the host writes into the game module before every frame,
 * and the keyboard scancodes the game and the runner read in it.
 *
 * Crosses: host runner -> game module (the module's exported `host_i32` and
 * `host_f32`), and graphics runtime -> host runner (the runtime's
 * vexlor_host_get_frame fills the same layout).
 * Implemented by: the graphics runtime writes it (graphics_runtime/host_frame.cpp);
 * the game copies it into `app::host::frame` (vexlor_aot_module/host.cpp).
 * Called by: the host runner hands it over each frame and reads its keys.
 * Lifetimes: the block belongs to the module; it is rewritten every frame.
 *
 * Every word of the block has one name below; words not named are not read
 * by the game. Floats are in logical units (window points) unless said. */
#ifndef VEXLOR_HOST_FRAME_H
#define VEXLOR_HOST_FRAME_H

#ifdef __cplusplus
extern "C" {
#endif

#define VEXLOR_HOST_I32_WORDS 768
#define VEXLOR_HOST_F32_WORDS 64
#define VEXLOR_HOST_POINTER_SLOTS 8
#define VEXLOR_HOST_KEY_COUNT 512
#define VEXLOR_HOST_POINTER_I32_STRIDE 4
#define VEXLOR_HOST_POINTER_F32_STRIDE 6

/* The integer words: X(NAME, index). Flags are non-zero for true. */
#define VEXLOR_HOST_I32_WORD_LIST(X)                                                        \
  X(TIME_MS, 0)                                                                             \
  X(POINTER_COUNT, 7)         /* reported slots, 0..8 */                                    \
  X(DROPPED_POINTER_COUNT, 8) /* pointers that did not fit a slot */                        \
  X(QUIT_REQUESTED, 9)        /* flag */                                                    \
  X(TICK_INDEX, 10)           /* frame counter; the game's timers count these ticks */      \
  X(RESIZED, 11)              /* flag: the metrics changed since the last frame */          \
  X(SCREEN_WIDTH_PX, 12)                                                                    \
  X(SCREEN_HEIGHT_PX, 13)                                                                   \
  X(VERSION, 14) /* block version, above 0 once a host fills the block */                   \
  X(FLAGS, 15)   /* VEXLOR_HOST_FLAG_* bits; the game copies them uninterpreted */          \
  X(TICK_HZ, 16)                                                                            \
  X(WINDOW_FOCUSED, 17)   /* flag */                                                        \
  X(WINDOW_MINIMIZED, 18) /* flag */                                                        \
  X(TIME_US, 19)                                                                            \
  X(NATIVE_WIDTH_PX, 22)  /* the screen's mode */                                           \
  X(NATIVE_HEIGHT_PX, 23)                                                                   \
  X(DRAWABLE_WIDTH_PX, 24) /* pixels of the drawable surface */                             \
  X(DRAWABLE_HEIGHT_PX, 25)                                                                 \
  X(GENERATION, 30)         /* changes whenever the display metrics change */               \
  X(DENSITY_GENERATION, 31) /* changes whenever the pixel density changes */                \
  X(KEYS, 32)               /* 512 words, one per scancode, non-zero while held */          \
  X(POINTERS, 544)          /* slot p at 544 + 4p: VEXLOR_HOST_POINTER_ID and the three */  \
                            /* flags that follow it */

/* The floats: X(NAME, index). */
#define VEXLOR_HOST_F32_WORD_LIST(X)                                         \
  X(POINTERS, 0) /* slot p at 6p: VEXLOR_HOST_POINTER_X_LOGICAL and on */    \
  X(CONTENT_SCALE, 48)                                                       \
  X(RASTER_SCALE, 49)                                                        \
  X(LOGICAL_WIDTH, 50)                                                       \
  X(LOGICAL_HEIGHT, 51)                                                      \
  X(SAFE_X, 52) /* the usable (safe) rectangle */                            \
  X(SAFE_Y, 53)                                                              \
  X(SAFE_WIDTH, 54)                                                          \
  X(SAFE_HEIGHT, 55)                                                         \
  X(AVAILABLE_WIDTH, 56)                                                     \
  X(AVAILABLE_HEIGHT, 57)

#define VEXLOR_HOST_WORD_ENUM(name, index) VEXLOR_HOST_I32_##name = index,
enum VexlorHostI32Word { VEXLOR_HOST_I32_WORD_LIST(VEXLOR_HOST_WORD_ENUM) };
#undef VEXLOR_HOST_WORD_ENUM
#define VEXLOR_HOST_WORD_ENUM(name, index) VEXLOR_HOST_F32_##name = index,
enum VexlorHostF32Word { VEXLOR_HOST_F32_WORD_LIST(VEXLOR_HOST_WORD_ENUM) };
#undef VEXLOR_HOST_WORD_ENUM

/* The words of one pointer slot, after its first word. */
enum VexlorHostPointerWord {
  VEXLOR_HOST_POINTER_ID = 0,
  VEXLOR_HOST_POINTER_IS_DOWN = 1,   /* flag */
  VEXLOR_HOST_POINTER_WENT_DOWN = 2, /* flag: pressed during this frame */
  VEXLOR_HOST_POINTER_WENT_UP = 3    /* flag: released during this frame */
};

/* The floats of one pointer slot, after its first float. */
enum VexlorHostPointerFloat {
  VEXLOR_HOST_POINTER_X_LOGICAL = 0,
  VEXLOR_HOST_POINTER_Y_LOGICAL = 1,
  VEXLOR_HOST_POINTER_DX_LOGICAL = 2, /* motion this frame */
  VEXLOR_HOST_POINTER_DY_LOGICAL = 3,
  VEXLOR_HOST_POINTER_X_NORMALIZED = 4, /* 0..1 across the window */
  VEXLOR_HOST_POINTER_Y_NORMALIZED = 5
};

/* Bits of the FLAGS word as the graphics runtime sets them. */
enum VexlorHostFlag { VEXLOR_HOST_FLAG_HEADLESS = 1, VEXLOR_HOST_FLAG_RECORDING = 2 };

/* Keyboard scancodes (the USB HID usage numbers) that the game, the runner
 * and the runtime's controller mapping use: X(NAME, scancode). */
#define VEXLOR_KEY_LIST(X) \
  X(A, 4)                  \
  X(D, 7)                  \
  X(M, 16)                 \
  X(R, 21)                 \
  X(S, 22)                 \
  X(W, 26)                 \
  X(DIGIT_1, 30)           \
  X(DIGIT_2, 31)           \
  X(DIGIT_3, 32)           \
  X(DIGIT_4, 33)           \
  X(DIGIT_0, 39)           \
  X(ENTER, 40)             \
  X(ESCAPE, 41)            \
  X(BACKSPACE, 42)         \
  X(SPACE, 44)             \
  X(F9, 66)                \
  X(F11, 68)               \
  X(RIGHT, 79)             \
  X(LEFT, 80)              \
  X(DOWN, 81)              \
  X(UP, 82)                \
  X(KEYPAD_ENTER, 88)      \
  X(LEFT_ALT, 226)         \
  X(RIGHT_ALT, 230)

#define VEXLOR_KEY_ENUM(name, scancode) VEXLOR_KEY_##name = scancode,
enum VexlorKey { VEXLOR_KEY_LIST(VEXLOR_KEY_ENUM) };
#undef VEXLOR_KEY_ENUM

/* Where things are in the block. */
static inline int vexlor_host_key_word(int scancode) { return VEXLOR_HOST_I32_KEYS + scancode; }
static inline int vexlor_host_pointer_word(int slot, enum VexlorHostPointerWord word) {
  return VEXLOR_HOST_I32_POINTERS + VEXLOR_HOST_POINTER_I32_STRIDE * slot + (int)word;
}
static inline int vexlor_host_pointer_float(int slot, enum VexlorHostPointerFloat word) {
  return VEXLOR_HOST_F32_POINTERS + VEXLOR_HOST_POINTER_F32_STRIDE * slot + (int)word;
}

#ifdef __cplusplus
}
#endif

#endif
