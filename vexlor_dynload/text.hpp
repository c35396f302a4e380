// String literals, text handles and console output.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "vexlor_export.h"
#include "vexlor_jit_api.h"
#include "result.hpp"
#include "utf8.hpp"

namespace vexlor {

using JitStringLiteralMap = std::map<int32_t, std::string>;

void upsert_jit_string_literal(int32_t id, std::string text);
void clear_jit_string_literal_table();
Status begin_jit_string_literal_staging();
Result<JitStringLiteralMap> finish_jit_string_literal_staging();
void replace_jit_string_literal_table(const JitStringLiteralMap& literals);
std::optional<std::string> jit_string_literal_value(int32_t id);

// Byte `index` of a literal, zero-extended, 0 beyond its end; nothing when no
// literal has the id.
std::optional<int32_t> jit_string_literal_byte(int32_t id, int32_t index);

struct LiteralLengths {
  size_t bytes;
  size_t scalar_values;
};
std::optional<LiteralLengths> jit_string_literal_lengths(int32_t id);

// Calls `use` with the literal's bytes in place, holding the literal table's
// lock for the call; false (and no call) when no literal has the id.
bool with_jit_string_literal(int32_t id, void (*use)(std::string_view bytes, void* context), void* context);

bool jit_text_buffer_is_registered(int32_t handle);
// Reads a text buffer's bytes into `out`, reusing its storage; false when the
// length is negative or above `maximum`, or an element is not a byte value.
bool read_jit_text_buffer(int32_t handle, size_t maximum, std::string& out);
std::optional<std::string> jit_text_arg_bytes(int32_t handle);
std::optional<std::string> bounded_jit_text_arg_bytes(int32_t handle, size_t maximum);
Result<std::string> jit_string_value(int32_t handle);
// The text as a C string: `c_str()` of the result is the NUL-terminated copy.
Result<std::string> jit_text_arg_to_cstring(int32_t handle);

void write_jit_output(std::string_view text);
void set_jit_output_capture(bool enabled);
std::string drain_jit_output();

}  // namespace vexlor
