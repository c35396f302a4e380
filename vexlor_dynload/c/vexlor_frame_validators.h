/* The ways of applying the canonical validation to a frame. Internal to the readers that compile
 * vexlor_render_trace.c; not part of any boundary. */
#ifndef VEXLOR_FRAME_VALIDATORS_H
#define VEXLOR_FRAME_VALIDATORS_H

#include <stdbool.h>
#include <stdint.h>

#include "vexlor_render_trace.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One way of validating a frame of full-size buffers. It only reads them,
 * and returns true only for a valid frame, then fills *counts (may be
 * null). */
typedef struct VexlorFrameValidator {
  const char* name;
  bool (*available)(void); /* whether this processor runs it */
  bool (*validate)(const int32_t* i32, const float* f32, VexlorRenderFrameCounts* counts);
} VexlorFrameValidator;

enum { VEXLOR_FRAME_VALIDATORS = 3 };

/* Fastest first. Each may refuse a valid frame it cannot judge quickly; the
 * last, the portable one, is always available and accepts every valid frame.
 * So a frame is valid exactly when an available validator accepts it, and
 * readers try them in order. */
extern const VexlorFrameValidator vexlor_frame_validators[VEXLOR_FRAME_VALIDATORS];

/* vexlor_render_frame_validate trying the validators from index `first`
 * of the table on: what a processor that runs none of the earlier ones
 * does. vexlor_render_frame_validate starts at 0. */
bool vexlor_render_frame_validate_from(int first, const int32_t* i32, const float* f32,
                                       VexlorRenderFrameCounts* counts);

#ifdef __cplusplus
}
#endif

#endif
