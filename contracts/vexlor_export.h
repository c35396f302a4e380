/* The mark on a symbol that a library exports across a boundary; every other
 * symbol of the module and of the graphics runtime stays hidden. */
#ifndef VEXLOR_EXPORT_H
#define VEXLOR_EXPORT_H

#define VEXLOR_EXPORT __attribute__((visibility("default")))

#endif
