// The game's fixed texts: the copy table, the seventeen UI labels with their
// configuration, the five font groups of "assets/ui.ttf" sized by the layout
// scale, the seventeen prepared text runs, and the text transition that
// prepares a complete new set of fonts, runs and label measurements beside
// the live one and swaps it in only when every piece of it loaded.
#pragma once

#include <cstdint>

#include "state_keys.hpp"

namespace quillfen {

inline constexpr int32_t text_run_count = 17;
inline constexpr int32_t font_group_count = 5;
inline constexpr int32_t min_font_size = 4;

// configure_labels targets.
inline constexpr int32_t label_target_live = 0;
inline constexpr int32_t label_target_candidate = 1;

// The run collections (columns font, handle, width, height), by storage key.
inline constexpr int32_t text_runs_key = state_keys::app::fonts::text_runs::key;
inline constexpr int32_t transition_text_runs_key = state_keys::app::fonts::transition::text_runs::key;

// The UI label records, which draw_label takes by storage key:
// label::title_game::key is the key of app::ui::title_game.
namespace label = state_keys::app::ui;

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
// After new game code took over the state: the live labels, fonts and runs
// prepared again from this code's label configuration and texts through the
// transition, all or nothing, even when no size changed (a live font whose
// size holds is reused). 1 when the new set is live, or when the art loader
// has yet to make its first build (it builds from this code); 0 when the
// transition failed and the previous set stays live.
int32_t reprepare_texts();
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
