// A table of the constructs the instrumenter rewrites. A line ending in "//@"
// holds a statement; the names after the marker are the locals reported
// there (parameters included). instrument_test reads these markers.
#include "fixture.hpp"

#include <stdexcept>

namespace instrument_fixture {

namespace {

enum class Colour { red, green };

constexpr int32_t doubled(int32_t n) { return n * 2; }

}  // namespace

int32_t early_return(int32_t n) {
  if (n < 0) return -1;  //@ n
  if (n == 0)  //@ n
    return 0;  //@ n
  else if (n == 1)  //@ n
    return 10;  //@ n
  else
    n += 100;  //@ n
  const int32_t result = n * 2;  //@ n
  return result;  //@ n result
}

int32_t loops(int32_t n) {
  int32_t sum = 0;  //@ n
  for (int32_t i = 0; i < n; ++i)  //@ n sum
    sum += i;  //@ n sum i
  for (int32_t v : {1, 2})  //@ n sum
    sum += v;  //@ n sum v
  while (sum > 100)  //@ n sum
    sum -= 100;  //@ n sum
  do  //@ n sum
    sum += 1;  //@ n sum
  while (sum < 0);
  return sum;  //@ n sum
}

int32_t classify(int32_t v) {
  int32_t kind = 0;  //@ v
  switch (v) {  //@ v kind
    case 1:
    case 2:
      kind = 12;  //@ v kind
      break;  //@ v kind
    case 3: {
      const int32_t three = 3;  //@ v kind
      kind = three;  //@ v kind three
      break;  //@ v kind three
    }
    default:
      kind = -1;  //@ v kind
  }
  return kind;  //@ v kind
}

int32_t nested_blocks(int32_t n) {
  int32_t total = n;  //@ n
  {
    int32_t inner = 1;  //@ n total
    total += inner;  //@ n total inner
    {
      const float n = 0.5f;  //@ n total inner
      total += static_cast<int32_t>(n * 4);  //@ n total inner
    }
  }
  int32_t after = total;  //@ n total
  return after;  //@ n total after
}

int32_t scale(int32_t v) {
  return v * 3;  //@ v
}

float scale(float v) {
  return v * 3;  //@ v
}

int32_t with_lambda(int32_t n) {
  auto add = [n](int32_t k) {  //@ n
    return k + n;
  };
  return add(2);  //@ n
}

int32_t value_kinds(float f, bool flag) {
  const Colour colour = flag ? Colour::green : Colour::red;  //@ f flag
  const double twice = f * 2.0;  //@ f flag colour
  int32_t* none = nullptr;  //@ f flag colour twice
  return static_cast<int32_t>(colour) + static_cast<int32_t>(twice) + (none == nullptr ? 0 : 1);  //@ f flag colour twice
}

int32_t checked(int32_t n) {
  if (n < 0) throw std::invalid_argument("negative");  //@ n
  return n;  //@ n
}

int32_t catches(int32_t n) {
  try {
    return checked(n);  //@ n
  } catch (const std::invalid_argument&) {
    return -1;  //@ n
  }
}

int32_t doubled_at_compile_time(int32_t n) {
  return doubled(n);  //@ n
}

}  // namespace instrument_fixture
