/*
 * Checks the integer rectangle helpers and the cutting of a rectangle into a grid of cells.
 * Coordinates are left, top, right, bottom with right and bottom exclusive, so {2, 3, 7, 5} covers
 * 5 * 2 = 10 pixels, while Inset and WholeImage take rows before columns. The grid test counts how
 * often each pixel falls in a cell.
 */
#include <gtest/gtest.h>

#include <vector>

#include "image/image_rect.h"

namespace lustrado {
namespace {

TEST(ImageRect, EmptinessAreaInflateInset) {
  EXPECT_TRUE(IsEmpty({0, 0, 5, 0}));
  EXPECT_EQ(Area({0, 0, 5, 0}), 0);
  EXPECT_EQ(Area({2, 3, 7, 5}), 10);
  EXPECT_EQ(Inflate({10, 10, 20, 20}, -5), ImageRect{});
  EXPECT_EQ(Inflate({10, 10, 20, 20}, 2), (ImageRect{8, 8, 22, 22}));
  EXPECT_EQ(Inset(100, 200, 4), (ImageRect{4, 4, 196, 96}));
  EXPECT_EQ(WholeImage(3, 7), (ImageRect{0, 0, 7, 3}));
}

TEST(ImageRect, GridCellRoundsGridLinesHalvesUp) {
  // Row 1 of 3 over height 10 runs from 3.33 to 6.67, which round to 3 and 7.
  EXPECT_EQ(GridCell({0, 0, 10, 10}, 1, 3, 0, 1), (ImageRect{0, 3, 10, 7}));
  EXPECT_EQ(GridCell({}, 0, 2, 0, 2), ImageRect{});
}

TEST(ImageRect, GridCellsTileWithoutGapsOrOverlaps) {
  struct Case {
    ImageRect r;
    uint16_t n, m;
  };
  const Case cases[] = {{{0, 0, 10, 10}, 3, 3}, {{5, 7, 106, 64}, 7, 4}, {{-3, -9, 1, 2}, 5, 6},
                        {{0, 0, 2, 3}, 8, 8}, {{0, 0, 6000, 4000}, 16, 16}};
  for (const Case& c : cases) {
    std::vector<int> covered(static_cast<size_t>(Area(c.r)), 0);
    for (uint16_t i = 0; i < c.n; ++i) {
      for (uint16_t j = 0; j < c.m; ++j) {
        const ImageRect cell = GridCell(c.r, i, c.n, j, c.m);
        for (int y = cell.top; y < cell.bottom; ++y)
          for (int x = cell.left; x < cell.right; ++x)
            ++covered[static_cast<size_t>((y - c.r.top) * (c.r.right - c.r.left) + (x - c.r.left))];
      }
    }
    // A 0 would be a gap, a 2 an overlap.
    for (int count : covered) ASSERT_EQ(count, 1);
    EXPECT_EQ(GridCell(c.r, 0, c.n, 0, c.m).left, c.r.left);
    EXPECT_EQ(GridCell(c.r, c.n - 1, c.n, c.m - 1, c.m).bottom, c.r.bottom);
  }
}

}  // namespace
}  // namespace lustrado
