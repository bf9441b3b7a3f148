// The shape the built-in skin likelihood table is tuned for, checked on the
// bytes a module carries. Header-only, so that the Windows test host can
// check the resource of the real module with it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace lustrado::skin_table_shape {

// What is expected of the 256 cells that share one red level, the upper four bits of red.
struct RedLevel {
  int nonZero, largest, green, blue;  // green, blue: first cell holding the largest
};

// Level 0 is all zero and has no peak, hence the -1 that skips the position check. The non-zero
// counts add up to the 1211 checked for the whole table, so the two must be changed together.
inline constexpr RedLevel kRedLevels[16] = {
    {0, 0, -1, -1},   {6, 4, 0, 0},     {16, 10, 0, 0},   {23, 25, 1, 0},   {35, 35, 2, 1},    {49, 48, 3, 3},
    {75, 54, 4, 5},   {78, 69, 4, 4},   {87, 82, 5, 5},   {95, 81, 6, 6},   {104, 82, 6, 6},   {111, 81, 7, 7},
    {121, 84, 8, 7},  {133, 79, 7, 8},  {137, 85, 8, 9},  {141, 97, 9, 11},
};

// Red 200, green 120, blue 100 give levels 12, 7 and 6, so cell 12 * 256 + 7 * 16 + 6 = 3190.
inline int CellOf(int r, int g, int b) { return (r >> 4) << 8 | (g >> 4) << 4 | (b >> 4); }

// Every way the table differs from the shape; empty when it has it.
inline std::vector<std::string> Faults(const uint8_t* t, uint32_t size) {
  std::vector<std::string> faults;
  // Formats may use one or both numbers; snprintf ignores a spare argument and cuts text that
  // outgrows the buffer.
  auto fault = [&](const char* format, int a, int b = 0) {
    char text[96];
    std::snprintf(text, sizeof text, format, a, b);
    faults.emplace_back(text);
  };
  // Returns at once, because the loops below read 4096 bytes without looking at size again.
  if (t == nullptr || size != 4096) {
    fault("the table has %d bytes, not 4096", static_cast<int>(t == nullptr ? 0 : size));
    return faults;
  }
  int nonZero = 0, strong = 0, largest = 0, largestAt = -1;
  uint64_t total = 0, greenAboveRed = 0;
  for (int i = 0; i < 4096; ++i) {
    const int v = t[i];
    if (v > 100) fault("cell %d holds %d, above 100", i, v);
    nonZero += v != 0;
    strong += v >= 50;
    // Strictly greater, so among equal values the first cell is kept.
    if (v > largest) largest = v, largestAt = i;
    total += v;
    // Compares the red level with the green level of the cell.
    if ((i >> 8) < ((i >> 4) & 15)) greenAboveRed += v;
  }
  if (nonZero != 1211) fault("%d non-zero cells, not 1211", nonZero);
  if (strong != 226) fault("%d cells of 50 or more, not 226", strong);
  if (largest != 97 || largestAt != (15 << 8 | 9 << 4 | 11))
    fault("largest value %d first in cell %d, not 97 in red 240-255, green 144-159, blue 176-191", largest, largestAt);
  // Less than 2 percent of the total weight, in whole numbers. Written as a negation so that an
  // all-zero table, 0 < 0, is a fault as well.
  if (!(greenAboveRed * 100 < total * 2))
    fault("cells with red below green hold %d of %d", static_cast<int>(greenAboveRed), static_cast<int>(total));
  struct Anchor {
    int r, g, b, value;
  };
  const Anchor anchors[] = {{0, 0, 0, 0},       {255, 255, 255, 3},  {128, 128, 128, 4},
                            {200, 120, 100, 82}, {210, 150, 120, 59}, {233, 200, 181, 36}};
  for (const Anchor& a : anchors)
    if (t[CellOf(a.r, a.g, a.b)] != a.value) fault("the cell of red %d holds %d", a.r, t[CellOf(a.r, a.g, a.b)]);
  for (int r = 0; r < 16; ++r) {
    int n = 0, top = 0, topAt = -1;
    // Red is the highest part of the index, so each level is one run of 256 cells and the low byte
    // holds green and blue.
    for (int i = r << 8; i < (r + 1) << 8; ++i) {
      n += t[i] != 0;
      if (t[i] > top) top = t[i], topAt = i & 255;
    }
    const RedLevel& want = kRedLevels[r];
    if (n != want.nonZero) fault("red level %d has %d non-zero cells", r, n);
    if (top != want.largest) fault("red level %d has largest value %d", r, top);
    if (want.green >= 0 && topAt != (want.green << 4 | want.blue)) fault("red level %d peaks first in cell %d", r, topAt);
  }
  return faults;
}

}  // namespace lustrado::skin_table_shape
