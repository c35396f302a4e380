// Fuzzes the text handles. Each input builds a small world: literals upserted
// through the C entry, and text buffers of every storage kind (an i32 array, a
// byte array, elements in the fallback table, or only a capacity scalar over
// a literal) whose length scalars and elements may hold any value. Every
// handle of the world, and one that names nothing, is then read through
// jit_text_arg_bytes, bounded_jit_text_arg_bytes, jit_string_value,
// jit_text_arg_to_cstring and vexlor_jit_print_string, and each answer is
// checked against a model of the world built from the same input. UTF-8 is
// checked by the fuzzers' own reference validator.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "collections.hpp"
#include "fnv.hpp"
#include "reference_utf8.hpp"
#include "registry.hpp"
#include "text.hpp"

namespace {

// Names the line of a failed check.
void check(bool condition, int line = __builtin_LINE()) {
  if (condition) return;
  std::fprintf(stderr, "text_handles_fuzz: check on line %d failed\n", line);
  std::abort();
}

enum class Storage { I32Array, ByteArray, Fallback, CapacityOnly, Nothing };

constexpr int32_t largest_capacity = 24;

// One text buffer of the world and the memory registered for it.
struct Buffer {
  int32_t handle;
  Storage storage;
  std::vector<int32_t> elements;  // as the game wrote them; the capacity is their count
  bool length_registered;
  bool max_length_registered;
  int32_t length_word;
  int32_t max_length_word;
  std::array<int32_t, largest_capacity> i32_memory;
  std::array<uint8_t, largest_capacity> u8_memory;
};

struct World {
  std::map<int32_t, std::string> literals;
  std::vector<Buffer> buffers;

  const Buffer* buffer(int32_t handle) const {
    for (const Buffer& b : buffers) {
      if (b.handle == handle) return &b;
    }
    return nullptr;
  }

  std::optional<std::string> literal(int32_t id) const {
    const auto found = literals.find(id);
    if (found == literals.end()) return std::nullopt;
    return found->second;
  }
};

int32_t extreme_or_small(FuzzedDataProvider& in, int32_t capacity) {
  constexpr int32_t lowest = std::numeric_limits<int32_t>::min();
  constexpr int32_t highest = std::numeric_limits<int32_t>::max();
  const std::array<int32_t, 7> extremes{lowest, -1, 0, capacity, capacity + 1, 1048577, highest};
  if (in.ConsumeBool()) return extremes[in.ConsumeIntegralInRange<size_t>(0, extremes.size() - 1)];
  return in.ConsumeIntegralInRange<int32_t>(-2, largest_capacity + 2);
}

int32_t element_value(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
      return in.ConsumeIntegral<int32_t>();
    case 1:
      return 0;
    default:
      return in.ConsumeIntegralInRange<int32_t>(0, 255);
  }
}

void register_buffer(Buffer& b) {
  const auto capacity = b.elements.size();
  for (size_t i = 0; i < capacity; ++i) {
    b.i32_memory[i] = b.elements[i];
    b.u8_memory[i] = static_cast<uint8_t>(b.elements[i]);
  }
  if (b.length_registered) vexlor::register_global_i32_ptr(vexlor::key_continue(b.handle, ".length"), &b.length_word);
  if (b.max_length_registered)
    vexlor::register_global_i32_ptr(vexlor::key_continue(b.handle, ".max_length"), &b.max_length_word);
  switch (b.storage) {
    case Storage::I32Array:
      vexlor::register_global_i32_array(b.handle, 0, b.i32_memory.data(), capacity);
      break;
    case Storage::ByteArray:
      vexlor::register_global_u8_array(b.handle, 0, b.u8_memory.data(), capacity);
      break;
    case Storage::Fallback:
      for (size_t i = 0; i < capacity; ++i)
        vexlor_jit_global_i32_array_store(b.handle, 0, static_cast<int32_t>(i), b.elements[i]);
      break;
    case Storage::CapacityOnly:
    case Storage::Nothing:
      break;
  }
}

const std::array<int32_t, 4> buffer_handles{vexlor::key_of("fuzz.text.a"), vexlor::key_of("fuzz.text.b"),
                                            vexlor::key_of("fuzz.text.c"), vexlor::key_of("fuzz.text.d")};

// Clears the runtime's tables, then builds the world from the input in them.
World build_world(FuzzedDataProvider& in, std::vector<Buffer>& storage) {
  vexlor::clear_registered_global_memory();
  vexlor::clear_jit_i32_global_table();
  vexlor::clear_jit_i32_array_global_table();
  vexlor_jit_clear_string_literal_table();
  World world;
  const int literal_count = in.ConsumeIntegralInRange<int>(0, 4);
  for (int i = 0; i < literal_count; ++i) {
    const int32_t id =
        in.ConsumeBool() ? buffer_handles[in.ConsumeIntegralInRange<size_t>(0, 3)] : in.ConsumeIntegral<int32_t>();
    const std::string bytes = in.ConsumeRandomLengthString(40);
    const std::string text = bytes.substr(0, bytes.find('\0'));  // what the C entry sees
    vexlor_jit_upsert_string_literal(id, text.c_str());
    if (reference_utf8(text)) world.literals[id] = text;
  }
  storage.resize(buffer_handles.size());
  for (size_t n = 0; n < buffer_handles.size(); ++n) {
    Buffer& b = storage[n];
    b.handle = buffer_handles[n];
    b.storage = static_cast<Storage>(in.ConsumeIntegralInRange<int>(0, 4));
    const bool holds_elements =
        b.storage == Storage::I32Array || b.storage == Storage::ByteArray || b.storage == Storage::Fallback;
    b.elements.resize(holds_elements ? in.ConsumeIntegralInRange<size_t>(0, largest_capacity) : 0);
    for (int32_t& element : b.elements) element = element_value(in);
    b.length_registered = in.ConsumeBool();
    b.length_word = extreme_or_small(in, static_cast<int32_t>(b.elements.size()));
    b.max_length_registered = b.storage == Storage::CapacityOnly || in.ConsumeBool();
    b.max_length_word = static_cast<int32_t>(b.elements.size());
    register_buffer(b);
  }
  world.buffers = storage;
  return world;
}

// ---- the model ---------------------------------------------------------------

// Storage of no elements is no storage: the registry does not register an
// empty array, nor does the fallback table hold an empty one.
bool holds_elements(const Buffer& b) {
  return (b.storage == Storage::I32Array || b.storage == Storage::ByteArray || b.storage == Storage::Fallback) &&
         !b.elements.empty();
}

bool is_text_buffer(const World& world, int32_t handle) {
  const Buffer* b = world.buffer(handle);
  return b != nullptr && (b->max_length_registered || holds_elements(*b));
}

// The elements a buffer's storage holds: its array, else the literal of its
// handle read as bytes.
size_t extent(const World& world, const Buffer& b) {
  if (holds_elements(b)) return b.elements.size();
  const auto literal = world.literal(b.handle);
  return literal ? literal->size() : 0;
}

int32_t element(const World& world, const Buffer& b, size_t i) {
  if (!holds_elements(b)) return static_cast<uint8_t>((*world.literal(b.handle))[i]);
  return b.storage == Storage::ByteArray ? static_cast<uint8_t>(b.elements[i]) : b.elements[i];
}

int32_t length(const World& world, const Buffer& b) {
  if (b.length_registered) return b.length_word;
  const auto literal = world.literal(b.handle);
  return literal ? static_cast<int32_t>(literal->size()) : 0;
}

// A buffer's bytes: nothing for a negative length, a length above `maximum`
// or beyond what the storage holds, or an element that is not a byte.
std::optional<std::string> buffer_bytes(const World& world, const Buffer& b, size_t maximum) {
  const int32_t count = length(world, b);
  if (count < 0 || static_cast<size_t>(count) > maximum || static_cast<size_t>(count) > extent(world, b))
    return std::nullopt;
  std::string bytes;
  for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
    const int32_t value = element(world, b, i);
    if (value < 0 || value > 255) return std::nullopt;
    bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

std::optional<std::string> arg_bytes(const World& world, int32_t handle) {
  if (is_text_buffer(world, handle)) {
    if (auto bytes = buffer_bytes(world, *world.buffer(handle), std::numeric_limits<int32_t>::max())) return bytes;
  }
  return world.literal(handle);
}

std::optional<std::string> bounded_bytes(const World& world, int32_t handle, size_t maximum) {
  if (is_text_buffer(world, handle)) return buffer_bytes(world, *world.buffer(handle), maximum);
  auto literal = world.literal(handle);
  if (literal && literal->size() > maximum) return std::nullopt;
  return literal;
}

// ---- the checks --------------------------------------------------------------

void check_handle(const World& world, int32_t handle, size_t maximum) {
  const std::string name = std::to_string(handle);
  check(vexlor::jit_text_buffer_is_registered(handle) == is_text_buffer(world, handle));

  const auto bytes = vexlor::jit_text_arg_bytes(handle);
  check(bytes == arg_bytes(world, handle));
  if (bytes) check(vexlor::is_valid_utf8(*bytes) == reference_utf8(*bytes));
  for (size_t bound : {size_t{0}, size_t{3}, maximum})
    check(vexlor::bounded_jit_text_arg_bytes(handle, bound) == bounded_bytes(world, handle, bound));

  const auto bounded = bounded_bytes(world, handle, 1048576);
  const auto value = vexlor::jit_string_value(handle);
  if (!bounded) {
    check(!value && value.error() == "invalid or oversized JIT string handle " + name);
  } else if (!reference_utf8(*bounded)) {
    check(!value && value.error() == "JIT string handle " + name + " contains invalid UTF-8");
  } else {
    check(value && *value == *bounded);
  }

  const auto cstring = vexlor::jit_text_arg_to_cstring(handle);
  if (!bytes) {
    check(!cstring &&
          cstring.error() == "missing jit text handle for id=" + name + " (neither literal nor utf8 buffer)");
  } else if (bytes->find('\0') != std::string::npos) {
    check(!cstring && cstring.error() == "string contains interior NUL byte; cannot pass to C runtime");
  } else {
    check(cstring && *cstring == *bytes && std::string(cstring->c_str()) == *bytes);
  }

  vexlor::set_jit_output_capture(true);
  vexlor_jit_print_string(handle);
  const std::string printed = vexlor::drain_jit_output();
  vexlor::set_jit_output_capture(false);
  check(reference_utf8(printed));
  if (bytes && !bytes->empty()) {
    if (reference_utf8(*bytes))
      check(printed == *bytes);
    else
      check(printed.find("\xEF\xBF\xBD") != std::string::npos);
  } else {
    check(printed == world.literal(handle).value_or(""));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  static std::vector<Buffer> storage;  // the registered memory outlives the input's checks
  const World world = build_world(in, storage);
  const size_t maximum = in.ConsumeIntegralInRange<size_t>(0, 64);
  for (int32_t handle : buffer_handles) check_handle(world, handle, maximum);
  for (const auto& [id, text] : world.literals) check_handle(world, id, maximum);
  check_handle(world, vexlor::key_of("fuzz.text.nothing"), maximum);
  return 0;
}
