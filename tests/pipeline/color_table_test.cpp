#include "pipeline/color_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace lustrado {
namespace {

// The wide loop against its contract, on rows of every length up to 40 with
// the one colour missing from the table at every place (or nowhere): the
// pixels of whole eights before that colour's eight are replaced, the
// others left alone.
TEST(ColorTableTest, WideLoopReplacesWholeEightsUpToTheFirstMissingColour) {
  const FoundRunKernel wide = WideFoundRun();
  if (wide == nullptr) GTEST_SKIP() << "no wide loop on this machine";
  std::vector<uint32_t> directory(kDirectoryEntries, 0);
  std::vector<uint32_t> entries(4 * kBlockEntries, 0);  // block 0 empty, 1 to 3 given out
  // Colours found: 48 scattered over three blocks, each with a result of its own.
  const uint32_t blockBases[3] = {0x081018, 0xF81008, 0x40C8F0};  // top five bits of each channel
  for (uint32_t b = 0; b < 3; ++b) directory[DirectoryIndex(blockBases[b])] = b + 1;
  std::vector<uint32_t> found;
  uint32_t seed = 4321;
  while (found.size() < 48) {
    seed = seed * 1103515245u + 12345u;
    const uint32_t key = blockBases[(seed >> 28) % 3] | ((seed >> 8) & 0x070707);
    uint32_t& entry = entries[directory[DirectoryIndex(key)] * kBlockEntries + EntryIndex(key)];
    if (entry != 0) continue;
    entry = kComputed | ((key * 2654435761u) >> 8);
    found.push_back(key);
  }
  // Missing: one in a given-out block, one in the empty block.
  uint32_t inBlock = blockBases[0];
  while (entries[directory[DirectoryIndex(inBlock)] * kBlockEntries + EntryIndex(inBlock)] != 0) ++inBlock;
  const uint32_t inEmpty = 0x010203;
  ASSERT_EQ(entries[directory[DirectoryIndex(inBlock)] * kBlockEntries + EntryIndex(inBlock)], 0u);
  ASSERT_EQ(directory[DirectoryIndex(inEmpty)], 0u);

  for (uint32_t count = 0; count <= 40; ++count)
    for (uint32_t missingAt = 0; missingAt <= count; ++missingAt) {
      SCOPED_TRACE(testing::Message() << count << " pixels, missing at " << missingAt);
      std::vector<uint32_t> keys(count);
      for (uint32_t k = 0; k < count; ++k) keys[k] = found[(k * 7 + count) % found.size()];
      if (missingAt < count) keys[missingAt] = missingAt % 2 ? inBlock : inEmpty;
      // The row with a guard byte after it.
      std::vector<uint8_t> row(3 * count + 1, 0xA5);
      for (uint32_t k = 0; k < count; ++k)
        for (int c = 0; c < 3; ++c) row[3 * k + c] = static_cast<uint8_t>(keys[k] >> (8 * c));
      const std::vector<uint8_t> before = row;
      const uint32_t expected = (missingAt / 8) * 8;
      ASSERT_EQ(wide(row.data(), count, directory.data(), entries.data()), expected);
      for (uint32_t k = 0; k < count; ++k) {
        const uint32_t entry = entries[directory[DirectoryIndex(keys[k])] * kBlockEntries + EntryIndex(keys[k])];
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(row[3 * k + c], k < expected ? static_cast<uint8_t>(entry >> (8 * c)) : before[3 * k + c]) << k;
      }
      ASSERT_EQ(row.back(), 0xA5);
    }
}

}  // namespace
}  // namespace lustrado
