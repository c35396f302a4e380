// The game's fixed texts: the copy table, the seventeen UI labels with their
// configuration, the five font groups of "assets/ui.ttf" sized by the layout
// scale, the seventeen prepared text runs, and the text transition that
// prepares a complete new set of fonts, runs and label measurements beside
// the live one and swaps it in only when every piece of it loaded.
#pragma once

#include <cstdint>

#include "fnv.hpp"

namespace quillfen {

inline constexpr int32_t text_run_count = 17;
inline constexpr int32_t font_group_count = 5;
inline constexpr int32_t min_font_size = 4;

// configure_labels targets.
inline constexpr int32_t label_target_live = 0;
inline constexpr int32_t label_target_candidate = 1;

// The run collections (columns font, handle, width, height), by storage key.
inline constexpr int32_t text_runs_key = vexlor::key_of("app.fonts.text_runs");
inline constexpr int32_t transition_text_runs_key = vexlor::key_of("app.fonts.transition.text_runs");

// The UI label records, by storage key; draw_label takes these.
namespace label {
inline constexpr int32_t title_game = vexlor::key_of("app.ui.title_game");
inline constexpr int32_t title_loading = vexlor::key_of("app.ui.title_loading");
inline constexpr int32_t brewing = vexlor::key_of("app.ui.brewing");
inline constexpr int32_t loading_audio = vexlor::key_of("app.ui.loading_audio");
inline constexpr int32_t loading_art = vexlor::key_of("app.ui.loading_art");
inline constexpr int32_t easy = vexlor::key_of("app.ui.easy");
inline constexpr int32_t moderate = vexlor::key_of("app.ui.moderate");
inline constexpr int32_t challenging = vexlor::key_of("app.ui.challenging");
inline constexpr int32_t insane = vexlor::key_of("app.ui.insane");
inline constexpr int32_t help = vexlor::key_of("app.ui.help");
inline constexpr int32_t footer_shortcut = vexlor::key_of("app.ui.footer_shortcut");
inline constexpr int32_t footer_link = vexlor::key_of("app.ui.footer_link");
inline constexpr int32_t loading_failed = vexlor::key_of("app.ui.loading_failed");
inline constexpr int32_t completion_title = vexlor::key_of("app.ui.completion_title");
inline constexpr int32_t completion_result = vexlor::key_of("app.ui.completion_result");
inline constexpr int32_t completion_action = vexlor::key_of("app.ui.completion_action");
inline constexpr int32_t completion_hint = vexlor::key_of("app.ui.completion_hint");
}  // namespace label

// Pixel size of a font group: the reference size at the layout scale,
// truncated, at least min_font_size.
int32_t label_font_size(float reference_size);
// The text handle (a literal) of a copy id; the empty text for an unknown id.
int32_t copy_text(int32_t copy_id);
// The run index of a copy id, -1 for a copy without a run.
int32_t run_index_for_copy(int32_t copy_id);

// Stores the label configuration into the live labels (once per run) or
// into the candidate labels of the transition.
void configure_labels(int32_t target);
// After a layout change in the normal mode: prepares and commits fonts and
// runs for the new scale when the sizes changed.
void relayout_texts();
// Prepares the five transition fonts, reusing a live font whose size holds.
void acquire_transition_fonts();
// Loads the seventeen transition runs and commits them, or fails the
// transition and leaves the live set as it was.
void build_text_transition();
// Releases the fonts the transition acquired and records the failure at its
// sizes.
void fail_text_transition();
// Drops any prepared set, releasing what it acquired.
void reset_text_transition();
// Empties the transition after a commit; releases nothing, since the live set
// now owns its fonts.
void clear_text_transition();
void release_font_if_set(int32_t font);

// Draws a label's run in a box: nothing unless it is ready and fits the box's
// width; centred horizontally when its alignment is 1, else at the box's
// left; centred vertically.
void draw_label(int32_t label, float x, float y, float width, float height);
// One text-run draw entry for element index of a run collection, when its
// font and handle are both positive.
void draw_text_run(int32_t runs, int32_t index, float x, float y, float red, float green, float blue, float alpha);

}  // namespace quillfen
