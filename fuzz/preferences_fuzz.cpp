// Fuzzes the preference names and the number-file parser against a small
// reference of the rules. A namespace and a key of any bytes, passed as text
// handles, make a path exactly when each is 1 to 63 ASCII letters, digits,
// "_" or "-". With valid names, a number file of any content is planted and
// loaded: the stored value comes back only when the file is under 64 bytes of
// UTF-8 whose text, without leading and trailing Unicode White_Space, is an
// optional sign and at least one digit within the signed 32-bit range; else
// the caller's default. A saved number then loads as itself.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "preferences.hpp"
#include "reference_utf8.hpp"
#include "text.hpp"

namespace {

void check(bool condition, int line = __builtin_LINE()) {
  if (condition) return;
  std::fprintf(stderr, "preferences_fuzz: check on line %d failed\n", line);
  std::abort();
}

bool reference_name(const std::string& name) {
  if (name.empty() || name.size() > 63) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Unicode's White_Space property.
bool is_white_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::optional<int32_t> reference_number(const std::string& file) {
  if (file.size() >= 64) return std::nullopt;
  const auto decoded = reference_utf8_decode(file);
  if (!decoded) return std::nullopt;
  std::vector<uint32_t> text = *decoded;
  while (!text.empty() && is_white_space(text.back())) text.pop_back();
  const auto first = std::find_if_not(text.begin(), text.end(), is_white_space);
  text.erase(text.begin(), first);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.erase(text.begin());
  }
  if (text.empty()) return std::nullopt;
  int64_t magnitude = 0;
  for (uint32_t c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = std::min<int64_t>(magnitude * 10 + (c - '0'), int64_t{1} << 40);
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

// Mostly name bytes, now and then anything, so that both sides of the rule
// are reached.
std::string name_from(FuzzedDataProvider& in) {
  constexpr char alphabet[] = "abcXYZ019_-";
  std::string name;
  const size_t length = in.ConsumeIntegralInRange<size_t>(0, 70);
  for (size_t i = 0; i < length && in.remaining_bytes() > 0; ++i) {
    const uint8_t pick = in.ConsumeIntegral<uint8_t>();
    name.push_back(pick < 240 ? alphabet[pick % (sizeof alphabet - 1)]
                              : static_cast<char>(in.ConsumeIntegral<uint8_t>()));
  }
  return name;
}

// Mostly the bytes of numbers and white space, now and then anything.
std::string number_file_from(FuzzedDataProvider& in) {
  static const std::vector<std::string> pieces{
      "0", "7", "9", "+", "-", " ", "\t", "\n", "\v", "\r", std::string(16, ' '), std::string(31, ' '),
      // White_Space beyond ASCII, then look-alikes that are not: zero width
      // space, the Mongolian vowel separator, the byte order mark.
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x8A", "\xE2\x80\xAF", "\xE3\x80\x80", "\xE2\x80\x8B",
      "\xE1\xA0\x8E", "\xEF\xBB\xBF", "2147483647", "2147483648", "00000000000"};
  std::string file;
  const size_t count = in.ConsumeIntegralInRange<size_t>(0, 24);
  for (size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
    const uint8_t pick = in.ConsumeIntegral<uint8_t>();
    if (pick < 224)
      file += pieces[pick % pieces.size()];
    else
      file.push_back(static_cast<char>(in.ConsumeIntegral<uint8_t>()));
  }
  return file;
}

// A fresh directory, removed when the fuzzer exits. Never destroyed, so that
// the exit handler can still name it.
const std::filesystem::path& storage_root() {
  static const std::filesystem::path* root = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "preferences_fuzz_XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr);
    vexlor::set_preference_storage_root(pattern);
    std::atexit([] { std::filesystem::remove_all(*root); });
    return new std::filesystem::path(pattern);
  }();
  return *root;
}

constexpr int32_t name_space_handle = 1;
constexpr int32_t key_handle = 2;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::filesystem::path& root = storage_root();
  const std::string name_space = name_from(in);
  const std::string key = name_from(in);
  const bool valid = reference_name(name_space) && reference_name(key);
  const auto path = vexlor::preference_path(name_space, key, "i32");
  check(path.has_value() == valid);
  const int32_t fallback = in.ConsumeIntegral<int32_t>();
  vexlor::upsert_jit_string_literal(name_space_handle, name_space);
  vexlor::upsert_jit_string_literal(key_handle, key);
  if (!valid) {
    check(vexlor_jit_storage_save_i32(name_space_handle, key_handle, 1) == 0);
    check(vexlor_jit_storage_load_i32(name_space_handle, key_handle, fallback) == fallback);
    return 0;
  }
  check(*path == root / name_space / (key + ".i32"));

  const std::string file = number_file_from(in);
  std::filesystem::create_directories(path->parent_path());
  std::ofstream(*path, std::ios::binary) << file;
  check(vexlor_jit_storage_load_i32(name_space_handle, key_handle, fallback) ==
        reference_number(file).value_or(fallback));

  const int32_t value = in.ConsumeIntegral<int32_t>();
  check(vexlor_jit_storage_save_i32(name_space_handle, key_handle, value) == 1);
  std::ifstream saved(*path, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  check(written == std::to_string(value));
  check(vexlor_jit_storage_load_i32(name_space_handle, key_handle, fallback) == value);
  std::filesystem::remove_all(root / name_space);
  return 0;
}
