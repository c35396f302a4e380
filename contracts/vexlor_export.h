/* The mark on a symbol that a library exports across a boundary; every other
 * symbol of the module and of the graphics runtime stays hidden.
 *
 * Crosses: every artifact boundary (each library is built with hidden
 * visibility and a version script; only what is marked here is exported).
 * Implemented by: the compiler's visibility attribute.
 * Used by: the module's exported entry points, data and functions, the
 * graphics runtime's exports, and a game's companion table.
 * Lifetimes: none. */
#ifndef VEXLOR_EXPORT_H
#define VEXLOR_EXPORT_H

#define VEXLOR_EXPORT __attribute__((visibility("default")))

#endif
