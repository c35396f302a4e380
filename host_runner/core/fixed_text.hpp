// A text built in a fixed buffer, without allocating: what the crash guard
// writes from its signal handler (where the heap may be in pieces) and the
// paths of the files written there. Text past the capacity is cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillfen_host {

template <size_t Capacity>
struct FixedText {
  char text[Capacity] = {};
  size_t length = 0;

  FixedText& operator<<(std::string_view part) {
    for (char c : part)
      if (length + 1 < Capacity) text[length++] = c;
    text[length] = '\0';
    return *this;
  }
  FixedText& decimal(uint64_t value) {
    char digits[24];
    size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) *this << std::string_view(&digits[--count], 1);
    return *this;
  }
  FixedText& hex(uint64_t value) {
    *this << "0x";
    int shift = 60;
    while (shift > 0 && ((value >> shift) & 0xf) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) *this << std::string_view(&"0123456789abcdef"[(value >> shift) & 0xf], 1);
    return *this;
  }
  const char* c_str() const { return text; }
  std::string_view view() const { return {text, length}; }
};

}  // namespace quillfen_host
