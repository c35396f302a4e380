// A number as the decimal text a game writes into a text buffer of its state
// tree (a u8 array and its length), for a score or a count on screen.
#pragma once

#include <array>
#include <cstdint>

namespace vexlor_kit {

struct DecimalText {
  std::array<char, 11> characters;  // a '-' and at most ten digits
  int32_t length;
};

constexpr DecimalText decimal_text(int32_t number) {
  // The magnitude as unsigned, so that the most negative number has one too.
  uint32_t magnitude = number < 0 ? 0u - static_cast<uint32_t>(number) : static_cast<uint32_t>(number);
  std::array<char, 10> reversed{};
  int32_t count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  DecimalText text{{}, 0};
  if (number < 0) text.characters[text.length++] = '-';
  while (count > 0) text.characters[text.length++] = reversed[--count];
  return text;
}

static_assert(decimal_text(-2147483647 - 1).length == 11);
static_assert(decimal_text(0).length == 1 && decimal_text(0).characters[0] == '0');

}  // namespace vexlor_kit
