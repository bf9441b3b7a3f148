// The chain replay's table of results, and the loop over a row's packed
// pixels that replaces the colours found in it, in wider vectors where the
// machine has them.
//
// The colour cube is cut into blocks of 8 x 8 x 8 shades; a directory names
// each block's storage. A colour's key is R, G, B in bits 0-7, 8-15, 16-23;
// its entry is R, G, B of its result with kComputed above them, or 0 when it
// has not been computed. Block 0 stays empty.
#pragma once
#include <cstdint>

namespace lustrado {

inline constexpr uint32_t kDirectoryEntries = 1u << 15;
inline constexpr uint32_t kBlockEntries = 1u << 9;
inline constexpr uint32_t kComputed = 0xFF000000;

// The directory by the top five bits of each channel, the entry in its block
// by the low three.
inline uint32_t DirectoryIndex(uint32_t key) {
  return ((key >> 3) & 0x1F) | ((key >> 6) & 0x3E0) | ((key >> 9) & 0x7C00);
}
inline uint32_t EntryIndex(uint32_t key) { return (key & 7) | ((key >> 5) & 0x38) | ((key >> 10) & 0x1C0); }

// Replaces count packed pixels (3 bytes each) eight at a time, each by its
// entry, while all eight are in the table; stops before the first eight with
// a colour that is not, or when fewer than eight are left, and returns the
// pixels replaced (a multiple of 8). The table may be filled by other
// threads meanwhile: each entry is read whole.
using FoundRunKernel = uint32_t (*)(uint8_t* pixels, uint32_t count, const uint32_t* directory,
                                    const uint32_t* entries);

// The wide form where the machine has it, else null (the replay then looks
// up one pixel at a time). Tests compare the two.
FoundRunKernel WideFoundRun();

}  // namespace lustrado
