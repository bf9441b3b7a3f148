// Integer quotients without the integer divider, which is slow and handles
// one division at a time: the colour conversions need several per colour.
// Every form here gives exactly the truncated quotient over the range it
// states.
#pragma once
#include <cstdint>

namespace lustrado {

// floor(n / d) for every 32-bit n and d > 0, through one double division.
// n and d are exact as doubles and n / d is rounded to 53 bits. A quotient
// q that is not whole lies at least 1/d below the next integer, more than
// half a unit in the last place of q (q / 2^53 < 2^32 / (d 2^53)), so it
// cannot be rounded up to that integer; rounding never goes below the whole
// part, an integer the type holds exactly. Truncation gives floor(n / d).
inline uint32_t FloorQuotient(uint32_t n, uint32_t d) {
  return static_cast<uint32_t>(static_cast<double>(n) / static_cast<double>(d));
}

// floor(x / d) as (x * m) >> shift with m = floor(2^shift / d) + 1, the
// reciprocal rounded up. With m d = 2^shift + e, 0 < e <= d, and x = q d + r:
// x m / 2^shift = q + (r + x e / 2^shift) / d, which stays below q + 1 while
// x e < 2^shift, since r <= d - 1. So it is exact for x < 2^shift / d.
constexpr uint64_t RoundedUpReciprocal(uint32_t d, uint32_t shift) { return (uint64_t{1} << shift) / d + 1; }

// Reciprocals of 1..255 for quotients of 16-bit numerators (x d < 2^16 2^8 = 2^24).
struct ByteReciprocals {
  static constexpr uint32_t kShift = 24;
  uint32_t m[256];
  constexpr ByteReciprocals() : m{} {
    for (uint32_t d = 1; d < 256; ++d) m[d] = static_cast<uint32_t>(RoundedUpReciprocal(d, kShift));
  }
  // floor(x / d) for x < 65536 and 1 <= d <= 255, the second with d's m.
  constexpr uint32_t Divide(uint32_t x, uint32_t d) const { return Apply(x, m[d]); }
  static constexpr uint32_t Apply(uint32_t x, uint32_t reciprocal) {
    return static_cast<uint32_t>((uint64_t{x} * reciprocal) >> kShift);
  }
};
inline constexpr ByteReciprocals kByteReciprocals;

}  // namespace lustrado
