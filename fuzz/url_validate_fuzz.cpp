// Fuzzes the link check: it must never read outside the bytes it is given,
// and whatever it accepts must at least have the shape of a web link.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vexlor_platform_services.h"

namespace {

bool has_scheme(const uint8_t* data, size_t size) {
  return (size > 8 && std::memcmp(data, "https://", 8) == 0) || (size >= 7 && std::memcmp(data, "http://", 7) == 0);
}

bool has_forbidden_byte(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i)
    if (data[i] <= 0x20 || data[i] == '\\' || data[i] == 0x7F) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so ASan catches any read past the end.
  const std::vector<uint8_t> bytes(data, data + size);
  const int32_t valid = vexlor_external_url_validate(bytes.data(), bytes.size());
  if (valid != 0 && valid != 1) std::abort();
  if (valid == 1 && (size < 8 || size > 2048 || !has_scheme(bytes.data(), size) || has_forbidden_byte(bytes.data(), size)))
    std::abort();
  return 0;
}
