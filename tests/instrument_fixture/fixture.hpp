// Routines of every shape the instrumenter rewrites, compiled from their
// instrumented copy into instrument_test.
#pragma once

#include <cstdint>

namespace instrument_fixture {

int32_t early_return(int32_t n);
int32_t loops(int32_t n);
int32_t classify(int32_t v);
int32_t nested_blocks(int32_t n);
int32_t scale(int32_t v);
float scale(float v);
int32_t with_lambda(int32_t n);
int32_t value_kinds(float f, bool flag);
// Throws when n is negative.
int32_t checked(int32_t n);
// Catches what checked throws: -1.
int32_t catches(int32_t n);
int32_t doubled_at_compile_time(int32_t n);

}  // namespace instrument_fixture
