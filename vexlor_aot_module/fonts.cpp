/*
 * Builds and swaps the text runs behind the screen labels. A fixed table gives each label its
 * copy, font group, style and bounds; the live labels are written once into the registry under
 * their keys, and a candidate copy of every label sits in per-slot columns of the transition. A
 * rebuild acquires one font per group at its scaled size, reusing the live font when the size is
 * unchanged, then loads every candidate run into the transition's run collection. Only if every
 * run succeeds does it commit the runs, fonts, error copy ids and labels to the live side and
 * release the fonts it replaced. Any failure releases what the transition acquired and clears it,
 * leaving the committed texts in place.
 */
#include "fonts.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "audio.hpp"
#include "game_kit.hpp"
#include "layout.hpp"
#include "literals.hpp"
#include "state_tree.hpp"
#include "vexlor_jit_api.h"

namespace quillfen {

namespace {

namespace fonts = app::fonts;
namespace transition = app::fonts::transition;
namespace candidate = app::fonts::transition::candidate_labels;

// copy_text scans this table in order; an id that is not listed gives lit::empty_text.
struct CopyText {
  int32_t copy_id;
  int32_t text;
};

constexpr CopyText copy_table[] = {
    {1, lit::quillfen_maze_3},    {2, lit::quillfen_maze_3},       {3, lit::brewing_title},
    {4, lit::loading_audio},      {5, lit::loading_art},           {6, lit::tier_easy},
    {7, lit::tier_moderate},      {8, lit::tier_challenging},      {9, lit::tier_insane},
    {10, lit::help_line},         {11, lit::footer_shortcut},      {12, lit::footer_link},
    {13, lit::waiting_window},    {14, lit::invalid_safe_area},    {15, lit::invalid_display},
    {16, lit::resize_restore},    {17, lit::resume_automatically}, {18, lit::window_label},
    {19, lit::pixels_label},      {20, lit::usable_label},         {21, lit::origin_label},
    {22, lit::metric_separator},  {23, lit::completion_title},     {24, lit::completion_result},
    {25, lit::completion_action}, {26, lit::completion_hint},      {27, lit::loading_failed},
};

// These bounds drive run_index_for_copy, which packs the screen copies, the loading-failed copy
// and the completion copies into consecutive run indices.
constexpr int32_t loading_failed_copy = 27;
constexpr int32_t first_completion_copy = 23;
constexpr int32_t last_completion_copy = 26;
constexpr int32_t last_screen_copy = 12;

// A live font group and its transition counterpart. The size slot is the
// label whose reference size sizes the group.
struct FontGroup {
  int32_t* live_font;
  int32_t* live_size;
  int32_t* transition_font;
  int32_t* transition_size;
  // Set only when the transition loaded its own font instead of reusing the live one; this decides
  // which fonts are released on commit or failure.
  int32_t* acquired;
  // For example, footer_link_group uses slot 11, the footer_link row, so its size comes from that
  // row's reference size of 26.
  int32_t size_slot;
};

// The values index font_groups and label_configs' group column, so their order must match the rows
// of font_groups.
enum FontGroupIndex : int32_t {
  footer_link_group,
  completion_title_group,
  completion_result_group,
  completion_action_group,
  completion_hint_group,
};

constexpr FontGroup font_groups[font_group_count] = {
    {&fonts::footer_link_font, &fonts::footer_link_font_size, &transition::footer_link_font,
     &transition::footer_link_font_size, &transition::footer_link_acquired, 11},
    {&fonts::completion_title_font, &fonts::completion_title_font_size, &transition::completion_title_font,
     &transition::completion_title_font_size, &transition::completion_title_acquired, 13},
    {&fonts::completion_result_font, &fonts::completion_result_font_size, &transition::completion_result_font,
     &transition::completion_result_font_size, &transition::completion_result_acquired, 14},
    {&fonts::completion_action_font, &fonts::completion_action_font_size, &transition::completion_action_font,
     &transition::completion_action_font_size, &transition::completion_action_acquired, 15},
    {&fonts::completion_hint_font, &fonts::completion_hint_font_size, &transition::completion_hint_font,
     &transition::completion_hint_font_size, &transition::completion_hint_acquired, 16},
};

using FontSizes = std::array<int32_t, font_group_count>;

// Every field of a label record; the live labels hold it under their keys,
// the candidates in the columns of one slot.
struct LabelFields {
  int32_t ready;
  int32_t copy_id;
  int32_t run_index;
  float text_width;
  float text_height;
  float x, y, width, height;
  float red, green, blue, alpha;
  int32_t alignment;
  float reference_size;
};

// One row of the label configuration; the slot is the row's index and also
// the label's run and candidate index.
struct LabelConfig {
  // label is a registry key for the live label; group indexes font_groups, and several labels
  // share one group's font.
  int32_t label;
  int32_t group;
  int32_t copy_id;
  int32_t alignment;
  float reference_size;
  float red, green, blue, alpha;
  float x, y, width, height;
};

// Row order is the slot order. run_index_for_copy maps each row's copy id back to that row's
// index: copy 27 in row 12 gives run 12, and copy 23 in row 13 gives run 13.
constexpr LabelConfig label_configs[text_run_count] = {
    {label::title_game::key, completion_title_group, 1, 0, 30, 0.35f, 0.12f, 0.04f, 1, 34, 28, 360, 42},
    {label::title_loading::key, completion_title_group, 2, 0, 30, 1, 0.83f, 0.42f, 1, 54, 54, 360, 42},
    {label::brewing::key, completion_result_group, 3, 0, 24, 1, 0.94f, 0.82f, 1, 84, 250, 390, 38},
    {label::loading_audio::key, completion_action_group, 4, 0, 20, 0.56f, 0.84f, 1, 1, 84, 544, 260, 32},
    {label::loading_art::key, completion_action_group, 5, 0, 20, 0.9f, 0.72f, 0.36f, 1, 84, 414, 260, 32},
    {label::easy::key, completion_action_group, 6, 1, 28, 0.66f, 0.17f, 0.07f, 1, 78, 214, 384, 92},
    {label::moderate::key, completion_action_group, 7, 1, 28, 0.66f, 0.17f, 0.07f, 1, 78, 354, 384, 92},
    {label::challenging::key, completion_action_group, 8, 1, 28, 0.66f, 0.17f, 0.07f, 1, 78, 494, 384, 92},
    {label::insane::key, completion_action_group, 9, 1, 28, 0.66f, 0.17f, 0.07f, 1, 78, 634, 384, 92},
    {label::help::key, completion_hint_group, 10, 1, 18, 1, 0.9f, 0.7f, 1, 34, 1108, 470, 28},
    {label::footer_shortcut::key, footer_link_group, 11, 1, 17, 0.06f, 0.1f, 0.13f, 1, 0, 0, 60, 16},
    {label::footer_link::key, footer_link_group, 12, 1, 26, 1, 0.83f, 0.42f, 1, 0, 0, 0, 16},
    {label::loading_failed::key, completion_action_group, 27, 0, 20, 1, 0.81f, 0.43f, 1, 0, 0, 412, 64},
    {label::completion_title::key, completion_title_group, 23, 1, 30, 1, 0.96f, 0.84f, 1, 90, 0, 360, 44},
    {label::completion_result::key, completion_result_group, 24, 1, 22, 0.75f, 0.94f, 1, 1, 90, 0, 360, 34},
    {label::completion_action::key, completion_action_group, 25, 1, 22, 0.04f, 0.08f, 0.1f, 1, 96, 0, 348, 64},
    {label::completion_hint::key, completion_hint_group, 26, 1, 17, 1, 0.96f, 0.84f, 1, 78, 0, 384, 30},
};

// The copy ids of the layout error texts, live and in the transition.
struct LayoutErrorCopy {
  // Only the copy ids are swapped for these texts; no run is loaded for them here.
  int32_t* live;
  int32_t* candidate;
  int32_t copy_id;
};

constexpr LayoutErrorCopy layout_error_copies[] = {
    {&app::ui::waiting_window, &transition::candidate_waiting_window, 13},
    {&app::ui::invalid_safe_area, &transition::candidate_invalid_safe_area, 14},
    {&app::ui::invalid_display, &transition::candidate_invalid_display, 15},
    {&app::ui::resize_restore, &transition::candidate_resize_restore, 16},
    {&app::ui::resume_automatically, &transition::candidate_resume_automatically, 17},
    {&app::ui::window_label, &transition::candidate_window_label, 18},
    {&app::ui::pixels_label, &transition::candidate_pixels_label, 19},
    {&app::ui::usable_label, &transition::candidate_usable_label, 20},
    {&app::ui::origin_label, &transition::candidate_origin_label, 21},
    {&app::ui::separator, &transition::candidate_separator, 22},
};

// Both run collections have one shape, so their columns share the field keys.
constexpr int32_t run_font_column = state_keys::app::fonts::text_runs::font;
constexpr int32_t run_handle_column = state_keys::app::fonts::text_runs::handle;
// draw_text_run reads whichever collection it is given with these column keys, so the two
// collections' keys must agree.
static_assert(run_font_column == state_keys::app::fonts::transition::text_runs::font);
static_assert(run_handle_column == state_keys::app::fonts::transition::text_runs::handle);

// ready and the text size start at 0; they become real only when a candidate run has loaded.
LabelFields configured_fields(const LabelConfig& config) {
  return {0,
          config.copy_id,
          run_index_for_copy(config.copy_id),
          0,
          0,
          config.x,
          config.y,
          config.width,
          config.height,
          config.red,
          config.green,
          config.blue,
          config.alpha,
          config.alignment,
          config.reference_size};
}

// The field paths must match the ones draw_label and live_label_font_sizes read back.
void store_label(int32_t label, const LabelFields& f) {
  store_field_i32(label, ".ready", f.ready);
  store_field_i32(label, ".copy_id", f.copy_id);
  store_field_i32(label, ".run_index", f.run_index);
  store_field_f32(label, ".text_width", f.text_width);
  store_field_f32(label, ".text_height", f.text_height);
  store_field_f32(label, ".bounds.x", f.x);
  store_field_f32(label, ".bounds.y", f.y);
  store_field_f32(label, ".bounds.width", f.width);
  store_field_f32(label, ".bounds.height", f.height);
  store_field_f32(label, ".style.red", f.red);
  store_field_f32(label, ".style.green", f.green);
  store_field_f32(label, ".style.blue", f.blue);
  store_field_f32(label, ".style.alpha", f.alpha);
  store_field_i32(label, ".style.alignment", f.alignment);
  store_field_f32(label, ".style.reference_size", f.reference_size);
}

void store_candidate(int32_t slot, const LabelFields& f) {
  candidate::ready.set(slot, f.ready);
  candidate::copy_id.set(slot, f.copy_id);
  candidate::run_index.set(slot, f.run_index);
  candidate::text_width.set(slot, f.text_width);
  candidate::text_height.set(slot, f.text_height);
  candidate::bounds::x.set(slot, f.x);
  candidate::bounds::y.set(slot, f.y);
  candidate::bounds::width.set(slot, f.width);
  candidate::bounds::height.set(slot, f.height);
  candidate::style::red.set(slot, f.red);
  candidate::style::green.set(slot, f.green);
  candidate::style::blue.set(slot, f.blue);
  candidate::style::alpha.set(slot, f.alpha);
  candidate::style::alignment.set(slot, f.alignment);
  candidate::style::reference_size.set(slot, f.reference_size);
}

LabelFields load_candidate(int32_t slot) {
  return {candidate::ready.get(slot),
          candidate::copy_id.get(slot),
          candidate::run_index.get(slot),
          candidate::text_width.get(slot),
          candidate::text_height.get(slot),
          candidate::bounds::x.get(slot),
          candidate::bounds::y.get(slot),
          candidate::bounds::width.get(slot),
          candidate::bounds::height.get(slot),
          candidate::style::red.get(slot),
          candidate::style::green.get(slot),
          candidate::style::blue.get(slot),
          candidate::style::alpha.get(slot),
          candidate::style::alignment.get(slot),
          candidate::style::reference_size.get(slot)};
}

void configure_live_labels() {
  // The live labels are written only once; later calls keep whatever a commit has since stored.
  if (app::ui::configured != 0) return;
  for (const LabelConfig& config : label_configs) store_label(config.label, configured_fields(config));
  for (const LayoutErrorCopy& copy : layout_error_copies) *copy.live = copy.copy_id;
  app::ui::configured = 1;
}

void configure_candidate_labels() {
  // The candidates are rewritten on every call, slot i from row i, so each rebuild starts from the
  // configured values.
  for (int32_t slot = 0; slot < text_run_count; ++slot) store_candidate(slot, configured_fields(label_configs[slot]));
  for (const LayoutErrorCopy& copy : layout_error_copies) *copy.candidate = copy.copy_id;
  transition::candidate_configured = 1;
}

// Each group is sized from its size_slot's live label, scaled and floored at min_font_size by
// label_font_size.
FontSizes live_label_font_sizes() {
  FontSizes sizes{};
  for (int32_t g = 0; g < font_group_count; ++g) {
    const int32_t label = label_configs[font_groups[g].size_slot].label;
    sizes[g] = label_font_size(load_field_f32(label, ".style.reference_size"));
  }
  return sizes;
}

bool texts_need_rebuild(const FontSizes& sizes) {
  // A rebuild is needed when texts were never loaded, when any group lacks a font, or when any
  // group's size has changed.
  if (fonts::text_runs_loaded == 0) return true;
  for (int32_t g = 0; g < font_group_count; ++g) {
    if (*font_groups[g].live_font < 1 || *font_groups[g].live_size != sizes[g]) return true;
  }
  return false;
}

// A failure counts as being at these sizes only if every group's transition size equals the wanted
// size; fail_text_transition keeps those sizes so this check can see them.
bool text_transition_failed_at(const FontSizes& sizes) {
  if (transition::failed == 0) return false;
  for (int32_t g = 0; g < font_group_count; ++g) {
    if (*font_groups[g].transition_size != sizes[g]) return false;
  }
  return true;
}

void record_font_scales() {
  fonts::completion_fonts_scale = app::layout::reference_scale;
  fonts::footer_link_font_scale = app::layout::reference_scale;
}

int32_t load_candidate_run(int32_t slot, int32_t font) {
  const int32_t run = candidate::run_index.get(slot);
  // There is nothing to load without a font or with a run outside the collection, and text_ready
  // stays as cleared.
  if (font < 1 || run < 0 || run >= text_run_count) return 0;
  const int32_t text = copy_text(candidate::copy_id.get(slot));
  // Only a positive loader result counts as success, and it is recorded per run in text_ready.
  const int32_t ok = vexlor_jit_text_run_load_from(transition_text_runs_key, run, text_run_count, font, text) > 0;
  transition::text_ready.set(run, ok);
  return ok;
}

bool text_transition_complete() {
  // A build also needs acquired fonts, no failure, configured candidates and every run ready.
  if (transition::ready == 0 || transition::failed != 0 || transition::candidate_configured == 0) return false;
  for (int32_t run = 0; run < text_run_count; ++run) {
    if (transition::text_ready.get(run) == 0) return false;
  }
  return true;
}

void report_text_progress(int32_t loaded, int32_t failed) {
  // The progress entry is reset before the counts are reported, so each report replaces the
  // previous one instead of adding to it.
  reset_progress(text_progress_key);
  update_progress(text_progress_key, text_item_count, loaded, failed);
}

void apply_candidate_label(int32_t label, int32_t slot) {
  LabelFields fields = load_candidate(slot);
  // The stored candidate fields are kept, but ready and the text size come from the run that
  // actually loaded.
  fields.ready = transition::text_ready.get(slot) != 0 ? 1 : 0;
  fields.text_width = transition::text_runs::width.get(slot);
  fields.text_height = transition::text_runs::height.get(slot);
  store_label(label, fields);
}

void release_transition_fonts() {
  for (const FontGroup& group : font_groups) {
    // Fonts reused from the live side are not released here; only fonts the transition acquired
    // itself are.
    if (*group.acquired != 0) release_font_if_set(*group.transition_font);
    *group.transition_font = 0;
    *group.acquired = 0;
  }
}

void clear_candidate_labels() {
  LabelFields empty{};
  // run_index -1 makes a cleared candidate point at no run.
  empty.run_index = -1;
  for (int32_t slot = 0; slot < text_run_count; ++slot) store_candidate(slot, empty);
  for (const LayoutErrorCopy& copy : layout_error_copies) *copy.candidate = 0;
  transition::candidate_configured = 0;
}

void clear_transition_runs() {
  namespace runs = transition::text_runs;
  for (int32_t run = 0; run < text_run_count; ++run) {
    runs::font.set(run, 0);
    runs::handle.set(run, 0);
    runs::width.set(run, 0);
    runs::height.set(run, 0);
    transition::text_ready.set(run, 0);
  }
}

void commit_text_transition(int32_t loaded, int32_t failed) {
  // The live fonts and acquired flags are saved before they are overwritten, because the release
  // at the end needs them and clear_text_transition zeroes the flags.
  std::array<int32_t, font_group_count> previous_fonts{};
  std::array<int32_t, font_group_count> acquired{};
  for (int32_t g = 0; g < font_group_count; ++g) {
    previous_fonts[g] = *font_groups[g].live_font;
    acquired[g] = *font_groups[g].acquired;
  }
  for (int32_t run = 0; run < text_run_count; ++run) {
    fonts::text_runs::font.set(run, transition::text_runs::font.get(run));
    fonts::text_runs::handle.set(run, transition::text_runs::handle.get(run));
    fonts::text_runs::width.set(run, transition::text_runs::width.get(run));
    fonts::text_runs::height.set(run, transition::text_runs::height.get(run));
  }
  for (const FontGroup& group : font_groups) {
    *group.live_font = *group.transition_font;
    *group.live_size = *group.transition_size;
  }
  for (const LayoutErrorCopy& copy : layout_error_copies) *copy.live = *copy.candidate;
  // The labels are applied while the transition runs still exist, since apply_candidate_label
  // reads their widths; clearing comes last.
  for (int32_t slot = 0; slot < text_run_count; ++slot) apply_candidate_label(label_configs[slot].label, slot);
  report_text_progress(loaded, failed);
  fonts::text_runs_loaded = progress_all_loaded(text_progress_key);
  // The text widths are read only after the labels have been stored above.
  fonts::completion_title_text_width = app::ui::completion_title::text_width;
  fonts::completion_result_text_width = app::ui::completion_result::text_width;
  fonts::completion_action_text_width = app::ui::completion_action::text_width;
  fonts::completion_hint_text_width = app::ui::completion_hint::text_width;
  fonts::footer_link_text_width = app::ui::footer_link::text_width;
  record_font_scales();
  // A reused font stays live; only fonts replaced by newly acquired ones go.
  for (int32_t g = 0; g < font_group_count; ++g) {
    // A group that reused its font has acquired 0, so its previous font, which is now also the
    // live one, stays loaded.
    if (acquired[g] != 0) release_font_if_set(previous_fonts[g]);
  }
  // The transition is cleared without any release, because its fonts are now the live ones.
  clear_text_transition();
}

}  // namespace

// The size is the scaled reference size, raised to min_font_size when it would be smaller.
int32_t label_font_size(float reference_size) { return std::max(scaled_int(reference_size), min_font_size); }

int32_t copy_text(int32_t copy_id) {
  for (const CopyText& copy : copy_table) {
    if (copy.copy_id == copy_id) return copy.text;
  }
  return lit::empty_text;
}

// Copies 1..12 map to runs 0..11, copy 27 to run 12 and copies 23..26 to runs 13..16; for example,
// copy 24 gives 24 - 23 + 12 + 1 = 14. Any other id gives -1.
int32_t run_index_for_copy(int32_t copy_id) {
  if (copy_id >= 1 && copy_id <= last_screen_copy) return copy_id - 1;
  if (copy_id == loading_failed_copy) return last_screen_copy;
  if (copy_id >= first_completion_copy && copy_id <= last_completion_copy) {
    return copy_id - first_completion_copy + last_screen_copy + 1;
  }
  return -1;
}

// A target that matches neither constant does nothing.
void configure_labels(int32_t target) {
  if (target == label_target_live) {
    configure_live_labels();
  } else if (target == label_target_candidate) {
    configure_candidate_labels();
  }
}

void relayout_texts() {
  configure_labels(label_target_live);
  // The layout error font is released on every relayout and its size is zeroed.
  if (fonts::layout_error_font > 0) {
    vexlor_jit_gfx_release_font(fonts::layout_error_font);
    fonts::layout_error_font = 0;
    fonts::layout_error_font_size = 0;
  }
  // Until the art loader has finished, the first build is still its own.
  if (app::render::asset_stage != art_stage_finished) return;
  // If nothing needs a rebuild, only the recorded scales follow the layout.
  const FontSizes sizes = live_label_font_sizes();
  if (!texts_need_rebuild(sizes)) {
    record_font_scales();
    return;
  }
  // A transition that failed at exactly these sizes is not retried.
  if (text_transition_failed_at(sizes)) return;
  acquire_transition_fonts();
  build_text_transition();
}

int32_t reprepare_texts() {
  // Before art loading finishes, this reports success without building anything.
  if (app::render::asset_stage != art_stage_finished) return 1;
  acquire_transition_fonts();
  build_text_transition();
  return transition::failed == 0 ? 1 : 0;
}

void acquire_transition_fonts() {
  // The live labels are configured first, then any earlier transition is released and cleared, and
  // only then are fresh candidates written.
  configure_labels(label_target_live);
  reset_text_transition();
  configure_labels(label_target_candidate);
  for (const FontGroup& group : font_groups) {
    *group.transition_size = label_font_size(candidate::style::reference_size.get(group.size_slot));
  }
  for (const FontGroup& group : font_groups) {
    // A live font already at the wanted size is shared without setting acquired, so no release of
    // it happens later.
    if (*group.live_font > 0 && *group.live_size == *group.transition_size) {
      *group.transition_font = *group.live_font;
      continue;
    }
    const int32_t font = vexlor_jit_load_font(lit::asset_ui_font, *group.transition_size);
    // A failed load releases every font acquired so far and leaves ready at 0, which
    // build_text_transition treats as all runs failed.
    if (font < 1) {
      fail_text_transition();
      return;
    }
    *group.transition_font = font;
    *group.acquired = 1;
  }
  transition::failed = 0;
  transition::ready = 1;
}

void build_text_transition() {
  int32_t loaded = 0;
  // When the transition is not ready, every run is reported failed: 0 loaded and text_run_count
  // failed.
  int32_t failed = text_run_count;
  if (transition::ready != 0) {
    failed = 0;
    for (int32_t slot = 0; slot < text_run_count; ++slot) {
      const int32_t font = *font_groups[label_configs[slot].group].transition_font;
      if (load_candidate_run(slot, font) != 0) {
        ++loaded;
      } else {
        ++failed;
      }
    }
  }
  // Even with no run failing, the full completeness check must pass before committing.
  if (failed > 0 || !text_transition_complete()) {
    fail_text_transition();
    // Only the first build of a level reports to the loading progress; a
    // failed rebuild leaves the committed texts and their progress alone.
    if (fonts::text_runs_loaded == 0) report_text_progress(loaded, failed);
    return;
  }
  commit_text_transition(loaded, failed);
}

void fail_text_transition() {
  // Unlike reset_text_transition, this keeps the transition sizes so text_transition_failed_at can
  // see them.
  release_transition_fonts();
  clear_candidate_labels();
  transition::failed = 1;
  transition::ready = 0;
  clear_transition_runs();
}

void reset_text_transition() {
  release_transition_fonts();
  clear_candidate_labels();
  // reset_text_transition also zeroes the sizes, so a later relayout is not blocked by an earlier
  // failure.
  for (const FontGroup& group : font_groups) *group.transition_size = 0;
  transition::failed = 0;
  transition::ready = 0;
  clear_transition_runs();
}

void clear_text_transition() {
  // This clears without releasing anything; it is used after a commit, once the transition's fonts
  // have become live.
  for (const FontGroup& group : font_groups) {
    *group.transition_font = 0;
    *group.transition_size = 0;
    *group.acquired = 0;
  }
  clear_candidate_labels();
  transition::failed = 0;
  transition::ready = 0;
  clear_transition_runs();
}

void release_font_if_set(int32_t font) {
  if (font > 0) vexlor_jit_gfx_release_font(font);
}

void draw_label(int32_t label, float x, float y, float width, float height) {
  const float text_width = load_field_f32(label, ".text_width");
  // Written so that a NaN width (restored state) draws nothing either.
  if (load_field_i32(label, ".ready") == 0 || !(text_width > 0.0f) || !(text_width <= width)) return;
  // Alignment 1 centres the text horizontally: x 78, width 384 and a text width of 200 give tx =
  // 78 + 92 = 170.
  const float tx = load_field_i32(label, ".style.alignment") == 1 ? x + (width - text_width) * 0.5f : x;
  float text_height = load_field_f32(label, ".text_height");
  // When no run height is known, the scaled reference size stands in for it.
  if (!(text_height > 0.0f)) text_height = scaled(load_field_f32(label, ".style.reference_size"));
  const float ty = y + (height - text_height) * 0.5f;
  draw_text_run(text_runs_key, load_field_i32(label, ".run_index"), tx, ty, load_field_f32(label, ".style.red"),
                load_field_f32(label, ".style.green"), load_field_f32(label, ".style.blue"),
                load_field_f32(label, ".style.alpha"));
}

void draw_text_run(int32_t runs, int32_t index, float x, float y, float red, float green, float blue, float alpha) {
  const int32_t font = vexlor_jit_global_i32_array_load(runs, run_font_column, index);
  const int32_t handle = vexlor_jit_global_i32_array_load(runs, run_handle_column, index);
  // A run without a font or a handle is skipped.
  if (font <= 0 || handle <= 0) return;
  push_text_run(font, handle, x, y, red, green, blue, alpha);
}

}  // namespace quillfen
