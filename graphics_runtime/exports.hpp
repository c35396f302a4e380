// Every function the library exports, declared from the contract's lists
// (vexlor_graphics_abi.h, vexlor_graphics_host.h). The export mark sits here
// and nowhere else: a definition takes it from this declaration, so one
// whose signature drifts from its list line is a conflicting declaration and
// does not compile, and one that bypasses this header stays hidden. Every
// file that defines an export includes this header.
#pragma once

#include "vexlor_export.h"
#include "vexlor_graphics_host.h"

#define VEXLOR_GRAPHICS_DECLARE_EXPORT(name, result, parameters, need) \
  VEXLOR_EXPORT result vexlor_##name parameters noexcept;

extern "C" {
VEXLOR_GRAPHICS_RUNTIME_EXPORTS(VEXLOR_GRAPHICS_DECLARE_EXPORT)
}

#undef VEXLOR_GRAPHICS_DECLARE_EXPORT
