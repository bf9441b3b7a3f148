#include "photo/large_pages.h"

#include "base/parallel.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <fstream>
#include <vector>
#include <sstream>
#include <string>

namespace lustrado::photo {
namespace {

// The VmFlags of the mapping that holds `address`, from /proc/self/smaps.
std::string FlagsAt(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<uintptr_t>(address);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> from >> dash >> to && dash == '-') {
      inside = from <= at && at < to;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return {};
}

bool Advised(const void* address) { return FlagsAt(address).find(" hg") != std::string::npos; }

TEST(LargePages, OnlyTheAlignedWholeLargePagesOfABlockAreAdvised) {
  if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) GTEST_SKIP() << "no large pages here";
  constexpr uintptr_t kLarge = uintptr_t{2} << 20;
  // Room for a block that starts 4 KiB past a large-page boundary.
  const size_t room = 6 * kLarge;
  void* mapped = mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  const uintptr_t boundary = (reinterpret_cast<uintptr_t>(mapped) + kLarge - 1) & ~(kLarge - 1);
  auto* block = reinterpret_cast<uint8_t*>(boundary + 4096);
  ASSERT_FALSE(Advised(block + kLarge));

  // 3 large pages + 4 KiB from just past a boundary: the two whole large
  // pages inside are advised, the partial ones at either end are not.
  AdviseLargePages(block, 3 * kLarge + 4096);
  EXPECT_FALSE(Advised(block));
  EXPECT_TRUE(Advised(reinterpret_cast<void*>(boundary + kLarge)));
  EXPECT_TRUE(Advised(reinterpret_cast<void*>(boundary + 3 * kLarge - 1)));
  EXPECT_FALSE(Advised(reinterpret_cast<void*>(boundary + 3 * kLarge)));

  // A block smaller than a large page holds none.
  auto* small = reinterpret_cast<uint8_t*>(boundary + 4 * kLarge + 4096);
  AdviseLargePages(small, kLarge - 8192);
  EXPECT_FALSE(Advised(small));
  munmap(mapped, room);
}

// Every page of a fresh block is mapped (and zero) once MapPagesNow returns,
// its partial last page included.
TEST(LargePages, MapPagesNowMapsEveryPageOfTheBlock) {
  const size_t bytes = (size_t{40} << 20) + 12345;
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  const size_t page = 4096, pages = (bytes + page - 1) / page;
  std::vector<unsigned char> resident(pages);
  auto residentPages = [&] {
    EXPECT_EQ(mincore(block, bytes, resident.data()), 0);
    size_t n = 0;
    for (unsigned char r : resident) n += r & 1;
    return n;
  };
  ASSERT_EQ(residentPages(), 0u);
  SetWorkerThreads(4);
  MapPagesNow(block, bytes);
  SetWorkerThreads(0);
  EXPECT_EQ(residentPages(), pages);
  const auto* bytesSeen = static_cast<const unsigned char*>(block);
  size_t nonZero = 0;
  for (size_t i = 0; i < bytes; i += 997) nonZero += bytesSeen[i] != 0;
  EXPECT_EQ(nonZero, 0u);
  munmap(block, bytes);
}

}  // namespace
}  // namespace lustrado::photo
