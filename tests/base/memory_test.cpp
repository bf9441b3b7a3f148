/*
 * Checks that AllocateBlock passes a block to the installed advice function only when it has at
 * least kAdvisedBlockBytes, was really allocated and advice is set.
 */
#include "base/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace lustrado {
namespace {

struct Advised {
  void* block;
  uint64_t bytes;
};
std::vector<Advised>* gAdvised = nullptr;

void Record(void* block, uint64_t bytes) { gAdvised->push_back({block, bytes}); }

TEST(Memory, OnlyLargeBlocksAreAdvisedAndOnlyWhileAdviceIsSet) {
  std::vector<Advised> advised;
  gAdvised = &advised;
  SetLargeBlockAdvice(Record);
  void* small = AllocateBlock(kAdvisedBlockBytes - 1);
  void* large = AllocateBlock(kAdvisedBlockBytes);
  // Makes the next allocation fail, so a request that is large enough but yields null must leave
  // no record.
  FailAllocationAfter(1);
  void* failed = AllocateBlock(kAdvisedBlockBytes * 2);
  // Advice goes off before gAdvised is cleared, since Record dereferences that pointer without a
  // check.
  SetLargeBlockAdvice(nullptr);
  void* unadvised = AllocateBlock(kAdvisedBlockBytes);
  gAdvised = nullptr;

  ASSERT_NE(small, nullptr);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(failed, nullptr);
  ASSERT_NE(unadvised, nullptr);
  ASSERT_EQ(advised.size(), 1u);
  EXPECT_EQ(advised[0].block, large);
  EXPECT_EQ(advised[0].bytes, kAdvisedBlockBytes);
  for (void* b : {small, large, unadvised}) ReleaseBlock(b);
}

}  // namespace
}  // namespace lustrado
