// The generic adapters of the host table. Each makes the C entry of one
// native operation, its C signature taken from the table's field:
//
//   .invoke_noarg_i32 = entry<vexlor::invoke_noarg_i32>,
//   .graphics_init_window = graphics_entry<vexlor::init_window>,
//
// (`entry` may name the text of its refusal of a NULL text as a second
// argument.)
//
// - The C arguments become the operation's parameters, left to right: a text
//   or a buffer from (start, length), a flag from an int32_t (0 or not), a
//   rectangle from its C record, anything else as it is. A text that is NULL
//   with a non-zero length is refused before the operation runs.
// - The C arguments left over receive the outcome. A Status or a Result is
//   answered with NULL or an error text, a Result's value written through a
//   pointer (a value that may be missing through a pointer, then a 0/1
//   presence flag); a yes-no, or a value that may be missing, is answered 0
//   or 1 (the value through a pointer).
// - A graphics entry takes the host's VexlorGraphics handle first and runs
//   the operation on its table; a null handle answers "graphics runtime is not
//   loaded", 0 or nothing.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "graphics_api.hpp"
#include "host_api_support.hpp"
#include "vexlor_host_api.h"

// A graphics runtime loaded for the host; the host owns it until it releases it.
struct VexlorGraphics {
  vexlor::VexlorGraphicsApi api;
};

namespace vexlor_bridge::host_api {

inline constexpr const char* graphics_not_loaded = "graphics runtime is not loaded";
inline constexpr char null_text[] = "a text is null with a non-zero length";
inline constexpr char graphics_null_text[] = "graphics runtime call: a text is null with a non-zero length";

// ---- The operation's signature ----

template <typename Operation>
struct Signature;

template <typename Outcome_, typename... Parameters_>
struct Signature<Outcome_ (*)(Parameters_...)> {
  using Outcome = Outcome_;
  using Parameters = std::tuple<std::remove_cvref_t<Parameters_>...>;
};

// A graphics operation takes the runtime's table first.
template <typename Operation>
struct GraphicsSignature;

template <typename Outcome, typename... Parameters>
struct GraphicsSignature<Outcome (*)(const vexlor::VexlorGraphicsApi&, Parameters...)>
    : Signature<Outcome (*)(Parameters...)> {};

// ---- From the C arguments to the operation's parameters ----

// How many C arguments one parameter takes.
template <typename Parameter>
inline constexpr size_t c_width = 1;
template <>
inline constexpr size_t c_width<std::string_view> = 2;
template <typename T>
inline constexpr size_t c_width<std::span<T>> = 2;

template <typename T>
inline constexpr bool is_span = false;
template <typename T>
inline constexpr bool is_span<std::span<T>> = true;

// Where each parameter's C arguments start; the last element is where the
// outputs start.
template <typename Parameters>
struct CStarts;

template <typename... Parameters>
struct CStarts<std::tuple<Parameters...>> {
  static constexpr std::array<size_t, sizeof...(Parameters) + 1> value = [] {
    std::array<size_t, sizeof...(Parameters) + 1> starts{};
    size_t i = 0;
    ((starts[i + 1] = starts[i] + c_width<Parameters>, ++i), ...);
    return starts;
  }();
};

// One parameter from the C arguments at `at`; nothing for a text that is
// NULL with a non-zero length.
template <typename Parameter, size_t at, typename CArgs>
std::optional<Parameter> parameter_from_c(const CArgs& args) {
  if constexpr (std::is_same_v<Parameter, std::string_view>) {
    const char* data = std::get<at>(args);
    const size_t len = std::get<at + 1>(args);
    if (!is_host_text(data, len)) return std::nullopt;
    return host_bytes(data, len);
  } else if constexpr (is_span<Parameter>) {
    const auto data = std::get<at>(args);
    return data == nullptr ? Parameter{} : Parameter{data, std::get<at + 1>(args)};
  } else if constexpr (std::is_same_v<Parameter, bool>) {
    return std::get<at>(args) != 0;
  } else if constexpr (std::is_same_v<Parameter, vexlor::NativeRect>) {
    const VexlorNativeRect& rect = std::get<at>(args);
    return vexlor::NativeRect{rect.x, rect.y, rect.width, rect.height};
  } else {
    static_assert(std::is_same_v<Parameter, std::tuple_element_t<at, CArgs>>, "no C form for this parameter");
    return std::get<at>(args);
  }
}

// ---- From the outcome to the C answer ----

template <typename T>
void write_c(const T& value, T* out) {
  *out = value;
}
inline void write_c(bool value, int32_t* out) { *out = value ? 1 : 0; }
template <size_t count>
void write_c(const std::array<uint32_t, count>& values, uint32_t* out) {
  std::copy(values.begin(), values.end(), out);
}
// The table answers the health as the thirteen words of the record's values.
inline void write_c(const VexlorRecordingAudioHealthValuesV1& values, uint32_t* out) {
  static_assert(sizeof values == 13 * sizeof *out);
  std::memcpy(out, &values, sizeof values);
}
inline void write_c(const std::string& text, VexlorText* out) { *out = returned_text(text); }
void write_c(const vexlor::NativeWindowPlacement& placement, VexlorNativeWindowPlacement* out);
void write_c(const vexlor::NativeMonitorBounds& bounds, VexlorNativeMonitorBounds* out);
void write_c(const vexlor::NativeAtlasExportsV1& exports, VexlorNativeAtlasExportsV1* out);

inline const char* report(const vexlor::Status& status) { return status_text(status); }
inline int32_t report(bool answer) { return answer ? 1 : 0; }

template <typename T, typename Out>
const char* report(const vexlor::Result<T>& result, Out* out) {
  if (!result) return failure(result.error());
  if (out != nullptr) write_c(*result, out);
  return nullptr;
}

template <typename T, typename Out>
const char* report(const vexlor::Result<std::optional<T>>& result, Out* out, int32_t* present) {
  if (!result) return failure(result.error());
  if (present != nullptr) *present = result->has_value() ? 1 : 0;
  if (out != nullptr && result->has_value()) write_c(**result, out);
  return nullptr;
}

template <typename T, typename Out>
int32_t report(const std::optional<T>& value, Out* out) {
  if (!value) return 0;
  if (out != nullptr) write_c(*value, out);
  return 1;
}

template <typename Outcome>
struct CAnswer;
template <typename T>
struct CAnswer<vexlor::Result<T>> {
  using type = const char*;
};
template <>
struct CAnswer<void> {
  using type = void;
};
template <>
struct CAnswer<bool> {
  using type = int32_t;
};
template <typename T>
struct CAnswer<std::optional<T>> {
  using type = int32_t;
};

template <typename Signature>
using Answer = typename CAnswer<typename Signature::Outcome>::type;

// The answer of a call refused before the operation ran.
template <typename Answer>
Answer refused(const char* message) {
  if constexpr (std::is_void_v<Answer>) {
    return;
  } else if constexpr (std::is_same_v<Answer, const char*>) {
    return failure(message);
  } else {
    return 0;
  }
}

// Runs the operation with `leading` and the parameters read from `args`.
template <auto operation, typename Sig, typename CArgs, size_t... parameter, size_t... output, typename... Leading>
Answer<Sig> run(const char* null_text_message, const CArgs& args, std::index_sequence<parameter...>,
                std::index_sequence<output...>, const Leading&... leading) {
  constexpr auto starts = CStarts<typename Sig::Parameters>::value;
  const auto parameters = std::make_tuple(
      parameter_from_c<std::tuple_element_t<parameter, typename Sig::Parameters>, starts[parameter]>(args)...);
  if (!(std::get<parameter>(parameters).has_value() && ...)) return refused<Answer<Sig>>(null_text_message);
  if constexpr (std::is_void_v<typename Sig::Outcome>) {
    operation(leading..., *std::get<parameter>(parameters)...);
  } else {
    return report(operation(leading..., *std::get<parameter>(parameters)...),
                  std::get<starts.back() + output>(args)...);
  }
}

template <auto operation, typename Sig, typename... CArgs, typename... Leading>
Answer<Sig> run_with_c_args(const char* null_text_message, const std::tuple<CArgs...>& args,
                            const Leading&... leading) {
  constexpr size_t parameter_count = std::tuple_size_v<typename Sig::Parameters>;
  constexpr size_t outputs_start = CStarts<typename Sig::Parameters>::value.back();
  static_assert(outputs_start <= sizeof...(CArgs), "the C entry lacks arguments of the operation");
  return run<operation, Sig>(null_text_message, args, std::make_index_sequence<parameter_count>{},
                             std::make_index_sequence<sizeof...(CArgs) - outputs_start>{}, leading...);
}

template <auto operation, const char* null_text_message = null_text, typename... CArgs>
Answer<Signature<decltype(operation)>> entry(CArgs... args) {
  return run_with_c_args<operation, Signature<decltype(operation)>>(null_text_message, std::tuple<CArgs...>{args...});
}

template <auto operation, typename... CArgs>
Answer<GraphicsSignature<decltype(operation)>> graphics_entry(VexlorGraphics* graphics, CArgs... args) {
  using Sig = GraphicsSignature<decltype(operation)>;
  if (graphics == nullptr) return refused<Answer<Sig>>(graphics_not_loaded);
  return run_with_c_args<operation, Sig>(graphics_null_text, std::tuple<CArgs...>{args...}, graphics->api);
}

}  // namespace vexlor_bridge::host_api
