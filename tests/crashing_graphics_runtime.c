/* A graphics runtime that crashes while it takes a frame: the real runtime
 * built beside it (QUILLFEN_REAL_GRAPHICS_RUNTIME), every entry forwarded as
 * it is, except that the frame submission whose number reaches
 * QUILLFEN_TEST_CRASH_SUBMIT (counted from 1; 100 when unset) writes through
 * a null pointer inside this library. A crash there is not the game's: the
 * runner must say where it happened, keep the last good state and end.
 *
 * Every export of the lists is a jump through a pointer that the library's
 * constructor resolves in the real runtime, so arguments and answers pass
 * untouched, whatever their types. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "vexlor_graphics_host.h"

/* The real entries, by name; vexlor_load_font is in two lists, which C
 * allows as two tentative definitions of one object. */
#define REAL_POINTER(name, result, parameters, need) __attribute__((visibility("hidden"))) void* real_##name;
VEXLOR_GRAPHICS_RUNTIME_EXPORTS(REAL_POINTER)
#undef REAL_POINTER

/* The submission is this library's own; every other entry is a forwarder,
 * each defined once (.ifndef) even when a name comes twice. */
__asm__(".set forwarded_gfx_submit_u8, 1\n");
#define FORWARDER(name, result, parameters, need)       \
  __asm__(".ifndef forwarded_" #name "\n"                \
          ".set forwarded_" #name ", 1\n"                \
          ".text\n"                                      \
          ".globl vexlor_" #name "\n"                    \
          ".type vexlor_" #name ", @function\n"          \
          "vexlor_" #name ":\n"                          \
          "  jmp *real_" #name "(%rip)\n"                \
          ".size vexlor_" #name ", . - vexlor_" #name "\n" \
          ".endif\n");
VEXLOR_GRAPHICS_RUNTIME_EXPORTS(FORWARDER)
#undef FORWARDER

static long submissions;
static long crash_at = 100;

__attribute__((visibility("default"), noinline)) void vexlor_gfx_submit_u8(const int32_t* cmd_i32,
                                                                            const float* cmd_f32,
                                                                            const uint8_t* cmd_u8) {
  if (++submissions >= crash_at) {
    volatile int* volatile nowhere = NULL;
    *nowhere = 1;
  }
  ((vexlor_gfx_submit_u8_fn)real_gfx_submit_u8)(cmd_i32, cmd_f32, cmd_u8);
}

__attribute__((constructor)) static void resolve_real_runtime(void) {
  void* real = dlopen(QUILLFEN_REAL_GRAPHICS_RUNTIME, RTLD_NOW | RTLD_LOCAL);
  if (real == NULL) {
    fprintf(stderr, "crashing graphics runtime: %s\n", dlerror());
    abort();
  }
#define RESOLVE(name, result, parameters, need) real_##name = dlsym(real, "vexlor_" #name);
  VEXLOR_GRAPHICS_RUNTIME_EXPORTS(RESOLVE)
#undef RESOLVE
  const char* at = getenv("QUILLFEN_TEST_CRASH_SUBMIT");
  if (at != NULL) crash_at = atol(at);
}
