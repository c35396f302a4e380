/* A game's companion: what a host shows or does that only the game knows.
 * The engine's host runner knows no game; what it says about the game in
 * play (the status line, the trace's phase column, the resource log's level
 * lines, the screens of --screenshot-screens and the atlas report) and the
 * bot that plays it (--autoplay, --tier) come from here.
 *
 * Crosses: host runner -> a game's companion library.
 * Implemented by: the game, in a small shared library built with it and
 * installed beside its module: lib<name>_tools.so for lib<name>.so (the
 * instrumented lib<name>_dev.so uses lib<name>_tools.so too). The maze's is
 * libquillfen_maze_tools.so (vexlor_aot_module/companion/).
 * Called by: the host runner, on its game thread, between two frames: it
 * dlopens the companion when it is there, calls vexlor_game_companion_v1 for
 * the table and checks its version and size. Without a companion the runner
 * plays the game and says what it cannot offer.
 * Lifetimes: the table and its texts live as long as the library. A
 * companion never calls the module itself: it reads the game's state through
 * the host record it is given on every call (the registry of the module
 * instance running then, by the game's own state keys), and acts through it.
 * A bot is the companion's; the host gives it back to autoplay_stop. */
#ifndef VEXLOR_GAME_COMPANION_H
#define VEXLOR_GAME_COMPANION_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VEXLOR_GAME_COMPANION_VERSION 1u
#define VEXLOR_GAME_COMPANION_SYMBOL "vexlor_game_companion_v1"

/* What the host lends a companion for one call. */
typedef struct VexlorCompanionHostV1 {
  /* The running module's registry, by storage key: what the game's
   * vexlor_jit_global_i32_load, _f32_load and _i32_array_load answer. */
  int32_t (*i32_load)(int32_t key);
  float (*f32_load)(int32_t key);
  int32_t (*i32_array_load)(int32_t first, int32_t second, int32_t index);
  /* Presses (down != 0) or releases a key by scancode (vexlor_host_frame.h)
   * for the frames to come, as the player's keyboard would. */
  int32_t (*set_key)(int32_t scancode, int32_t down);
} VexlorCompanionHostV1;

#define VEXLOR_COMPANION_TEXT_BYTES 96

/* The game as a host shows it, read from its state after a frame. Texts are
 * NUL-terminated UTF-8 (empty when the game has nothing to say). */
typedef struct VexlorGameViewV1 {
  /* The last column of a --trace line: the game's phase as a number. */
  int32_t phase;
  /* A number for the screen shown: a new number is a new screen. */
  int32_t screen_id;
  /* 1 while a level loads, 1 while one is played; a level has started when
   * the game goes from loading to playing. */
  int32_t level_loading;
  int32_t level_playing;
  /* The screen's picture (an index into picture_names) once the screen has
   * shown for picture_after_frames frames; -1 when this moment shows no
   * screen worth a picture. */
  int32_t picture;
  int32_t picture_after_frames;
  /* The screen's name: "play", "level complete", "picker". */
  char screen[VEXLOR_COMPANION_TEXT_BYTES];
  /* What the status line says of the game: "play, level 2 (MODERATE)". */
  char status[VEXLOR_COMPANION_TEXT_BYTES];
  /* The resource log's fields of a level that starts: "level=2 tier=MODERATE". */
  char log_fields[VEXLOR_COMPANION_TEXT_BYTES];
  /* The screen as a report groups frames by it: "play MODERATE". */
  char report_label[VEXLOR_COMPANION_TEXT_BYTES];
} VexlorGameViewV1;

/* A bot's account after a step. */
typedef enum VexlorAutoplayState {
  VEXLOR_AUTOPLAY_PLAYING = 0,
  VEXLOR_AUTOPLAY_FINISHED = 1, /* it played the levels it was asked for */
  VEXLOR_AUTOPLAY_FAILED = 2    /* it gave up; failure says why */
} VexlorAutoplayState;

typedef struct VexlorAutoplayReportV1 {
  int32_t state; /* a VexlorAutoplayState */
  int32_t levels_completed;
  char failure[256]; /* "the level failed to load 3 times" */
} VexlorAutoplayReportV1;

/* A sprite file at the size a game loads it. */
typedef struct VexlorCompanionSpriteV1 {
  const char* path;
  int32_t width;
  int32_t height;
} VexlorCompanionSpriteV1;

/* The size of a table without the appended first_sprites fields: the least
 * a host accepts. */
#define VEXLOR_GAME_COMPANION_V1_BASE_SIZE offsetof(VexlorGameCompanionV1, first_sprites)

typedef struct VexlorGameCompanionV1 {
  uint32_t version; /* VEXLOR_GAME_COMPANION_VERSION */
  uint32_t size;    /* sizeof(VexlorGameCompanionV1); later versions append */

  /* The window's title, and the window size in window units the game asks
   * for when it starts (the host opens its first window at it). */
  const char* title;
  int32_t window_width;
  int32_t window_height;

  /* The file names of the screens' pictures, in the order the game shows
   * them ("loading.png", ...). */
  const char* const* picture_names;
  size_t picture_count;

  /* The resource log's fields of the line written at the end of a run. */
  const char* log_end_fields;

  /* Reads the game's state after a frame into view. */
  void (*observe)(const VexlorCompanionHostV1* host, VexlorGameViewV1* view);

  /* The choices a bot can be told to make where the game offers one (the
   * maze's tiers: "easy" ... "insane"), matched without regard to case. */
  const char* const* choice_names;
  size_t choice_count;
  /* What a choice is, for messages: "tier". */
  const char* choice_kind;

  /* A bot that plays through the game's own keys until it has completed
   * levels_wanted levels, making the choice with this index each time (-1:
   * the game's own order). NULL when it cannot start. */
  void* (*autoplay_start)(int32_t levels_wanted, int32_t choice);
  /* Holds the keys for the next frame (before the host takes the frame's
   * input), from the state after the last one; frame counts from 0. */
  void (*autoplay_step)(void* bot, const VexlorCompanionHostV1* host, int64_t frame, VexlorAutoplayReportV1* report);
  void (*autoplay_stop)(void* bot);
  /* Appended; a host reads these only from a table whose size covers them.
   * The sprite files the game loads as soon as it starts, in the order it
   * loads them and at the pixel sizes it asks for (paths as the game passes
   * them to the graphics runtime): the host has them decoded ahead while the
   * game starts. NULL and 0 when the game names none. */
  const struct VexlorCompanionSpriteV1* first_sprites;
  size_t first_sprite_count;
  /* Appended too. The look of what a host says over the game in a window
   * ("muted", "paused"): a font file (a path as the game passes them to the
   * graphics runtime) at overlay_font_size window units a line, and the
   * colours (0xAARRGGBB) of the text, of the panel behind it and of the
   * panel's edge. NULL font: the host says it on standard error alone. */
  const char* overlay_font;
  int32_t overlay_font_size;
  uint32_t overlay_ink;
  uint32_t overlay_panel;
  uint32_t overlay_edge;
} VexlorGameCompanionV1;

/* Whether a companion's table reaches to (and includes) the field. */
#define VEXLOR_COMPANION_HAS(table, field) \
  ((table)->size >= offsetof(VexlorGameCompanionV1, field) + sizeof((table)->field))

/* The one symbol a companion exports. */
typedef const VexlorGameCompanionV1* (*vexlor_game_companion_v1_fn)(void);

#ifdef __cplusplus
}
#endif

#endif
