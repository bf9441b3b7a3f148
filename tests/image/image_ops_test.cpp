/*
 * Exercises the image operations on small planes and colour views whose results can be listed in
 * full: histograms, lookup tables, threshold, mask and fills. Larger pictures then check that
 * splitting the work among threads changes no result. Many buffers have rows wider than their
 * pixels or samples that are not adjacent, so a wrong step shows as a changed or missed byte.
 * Progress callbacks, the thread count and forced allocation failures are process-wide and are set
 * again by the tests that use them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "image/image_ops.h"
#include "base/memory.h"
#include "base/parallel.h"

namespace lustrado {
namespace {

// The number of the poll that answers with an abort. Both counters are shared, so a test sets this
// one and zeroes gPolls before it passes AbortAt.
int gAbortAtPoll = 0;
int gPolls = 0;
int32_t AbortAt(int32_t code) {
  // Negative codes are not counted as polls. The equality makes exactly one poll ask for the stop,
  // and later polls answer 0 again.
  if (code >= 0 && ++gPolls == gAbortAtPoll) return 1;
  return 0;
}

TEST(ImageOps, Histogram8ClearsOldCountsAndAllocatesWhenAsked) {
  uint8_t px[4] = {0, 0, 255, 7};
  ImageView p = Plane8(px, 2, 2, 2, 1);
  // The old counts would show up in the sums if the histogram were added to the array instead of
  // replacing it.
  std::vector<uint32_t> stale(256, 99);
  uint32_t* bins = stale.data();
  ASSERT_EQ(Histogram8Full(p, &bins, SilentProgress), noErr);
  for (int v = 0; v < 256; ++v) {
    const uint32_t want = v == 0 ? 2 : (v == 7 || v == 255) ? 1 : 0;
    ASSERT_EQ(stale[v], want) << v;
  }

  // A null pointer asks for a new array, which the caller then has to release with FreeHistogram.
  uint32_t* fresh = nullptr;
  ASSERT_EQ(Histogram8Full(p, &fresh, SilentProgress), noErr);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh[0], 2u);
  FreeHistogram(fresh);

  FailAllocationAfter(1);
  EXPECT_EQ(Histogram8Full(p, &fresh, SilentProgress), memFullErr);
  EXPECT_EQ(fresh, nullptr);
  // A plane of 16-bit samples is refused, not counted byte by byte.
  EXPECT_EQ(Histogram8Full(Plane16(px, 2, 1, 4, 2), &bins, SilentProgress), badArgumentErr);
}

TEST(ImageOps, HistogramAllocatedHereIsFreedWhenTheWalkIsAborted) {
  std::vector<uint8_t> px(64);
  uint32_t* bins = nullptr;
  gPolls = 0;
  gAbortAtPoll = 1;
  EXPECT_EQ(Histogram8Full(Plane8(px.data(), 64, 1, 1, 1), &bins, AbortAt), userAbortStatus);
  // The array was allocated inside the call, so an abort must release it and leave the caller's
  // pointer null.
  EXPECT_EQ(bins, nullptr);
}

TEST(ImageOps, Histogram16CountsIntensities) {
  uint16_t px[3] = {4095, 0, 4095};
  uint32_t* bins = nullptr;
  ASSERT_EQ(Histogram16(Plane16(reinterpret_cast<uint8_t*>(px), 1, 3, 6, 2), &bins, 4096, SilentProgress), noErr);
  EXPECT_EQ(bins[4095], 2u);
  EXPECT_EQ(bins[0], 1u);
  FreeHistogram(bins);
}

TEST(ImageOps, TablesThresholdAndMask) {
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(255 - i);
  uint8_t px[4] = {0, 1, 200, 255};
  ImageView p = Plane8(px, 1, 4, 4, 1);
  ASSERT_EQ(ApplyTable8(p, table, SilentProgress), noErr);
  EXPECT_EQ(std::vector<uint8_t>(px, px + 4), (std::vector<uint8_t>{255, 254, 55, 0}));

  // The comparison is strictly greater. Nothing exceeds 255, everything exceeds -1, and with a
  // threshold of 10 the sample 10 gives 0 while 11 gives 1.
  uint8_t a[4] = {0, 10, 254, 255};
  ASSERT_EQ(Threshold8(Plane8(a, 1, 4, 4, 1), 255, SilentProgress), noErr);
  EXPECT_EQ(std::vector<uint8_t>(a, a + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
  uint8_t b[4] = {0, 10, 254, 255};
  ASSERT_EQ(Threshold8(Plane8(b, 1, 4, 4, 1), -1, SilentProgress), noErr);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{1, 1, 1, 1}));
  uint8_t c[4] = {0, 10, 11, 255};
  ASSERT_EQ(Threshold8(Plane8(c, 1, 4, 4, 1), 10, SilentProgress), noErr);
  EXPECT_EQ(std::vector<uint8_t>(c, c + 4), (std::vector<uint8_t>{0, 0, 1, 1}));

  uint8_t plane[6] = {9, 9, 9, 9, 9, 9};
  // Any nonzero mask value keeps the sample, as the 7 does. The 99s are padding, and would be
  // taken for mask values if the row step were ignored.
  uint8_t mask[8] = {1, 0, 7, 99, 0, 1, 1, 99};  // 2 x 3 with a wider row
  ASSERT_EQ(Mask8(Plane8(plane, 2, 3, 3, 1), Plane8(mask, 2, 3, 4, 1), SilentProgress), noErr);
  EXPECT_EQ(std::vector<uint8_t>(plane, plane + 6), (std::vector<uint8_t>{9, 0, 9, 0, 9, 9}));

  // Each sample is the index into the table, so 3 becomes 13. The table must reach as far as the
  // largest sample.
  uint16_t p16[2] = {3, 1};
  const uint16_t t16[4] = {10, 11, 12, 13};
  ASSERT_EQ(ApplyTable16(Plane16(reinterpret_cast<uint8_t*>(p16), 1, 2, 4, 2), t16, SilentProgress), noErr);
  EXPECT_EQ(p16[0], 13);
  EXPECT_EQ(p16[1], 11);
}

TEST(ImageOps, ChannelTablesLeaveTheFourthByte) {
  uint8_t r[256], g[256], b[256];
  for (int i = 0; i < 256; ++i) {
    r[i] = static_cast<uint8_t>(i + 1);
    g[i] = static_cast<uint8_t>(i + 2);
    b[i] = static_cast<uint8_t>(i + 3);
  }
  uint8_t px[8] = {7, 10, 20, 30, 77, 1, 2, 3};  // colour offset 1 in 4-byte pixels
  ImageView v = Color(px, 1, 2, 4, 1, 8, 4);
  ASSERT_EQ(ApplyChannelTables(v, r, g, b, SilentProgress), noErr);
  EXPECT_EQ(std::vector<uint8_t>(px, px + 8), (std::vector<uint8_t>{7, 11, 22, 33, 77, 2, 4, 6}));
  // A single-channel plane has no three samples per pixel to look up, so it is refused.
  EXPECT_EQ(ApplyChannelTables(Plane8(px, 1, 8, 8, 1), r, g, b, SilentProgress), badArgumentErr);
}

std::vector<uint8_t> FillOutsideOf(ImageRect rect) {
  std::vector<uint8_t> px(4 * 5 * 3, 0);
  // The colour's lowest byte goes to the first sample, so 0x030201 paints 1, 2, 3. The 4 x 5
  // picture starts at zero, which keeps painted and untouched samples apart.
  EXPECT_EQ(FillOutside(Color(px.data(), 4, 5, 3, 0, 15, 3), rect, 0x030201, SilentProgress), noErr);
  return px;
}

TEST(ImageOps, FillOutsidePaintsOnlyOutsideTheRectangle) {
  std::vector<uint8_t> whole = FillOutsideOf({0, 0, 5, 4});
  EXPECT_EQ(whole, std::vector<uint8_t>(60, 0));

  // Empty rectangle: the bottom band is the whole image.
  std::vector<uint8_t> all = FillOutsideOf({0, 0, 0, 0});
  for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], i % 3 + 1) << i;

  // Right and bottom are exclusive: columns 1 to 3 of rows 1 and 2 stay unpainted.
  std::vector<uint8_t> inner = FillOutsideOf({1, 1, 4, 3});
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) {
      const bool inside = x >= 1 && x < 4 && y >= 1 && y < 3;
      for (int k = 0; k < 3; ++k)
        ASSERT_EQ(inner[static_cast<size_t>(y * 15 + x * 3 + k)], inside ? 0 : k + 1) << x << "," << y;
    }
}

TEST(ImageOps, FillOutsideOfARectangleReachingPastTheViewPaintsOnlyTheView) {
  // A 4 x 5 view inside a larger buffer: nothing outside the view may change.
  std::vector<uint8_t> buffer(8 * 15, 0xAA);
  // The view covers rows 2 to 5 of the eight in the buffer, leaving two guard rows above and two
  // below.
  ImageView v = Color(buffer.data() + 2 * 15, 4, 5, 3, 0, 15, 3);
  const std::vector<uint8_t> outsideBefore(buffer.begin(), buffer.begin() + 2 * 15);
  // The first rectangle covers the whole view, so nothing is painted. The second lies beyond it,
  // so everything is. The third spares only column 2 of the top row.
  for (ImageRect r : {ImageRect{-3, -2, 9, 7}, ImageRect{7, 6, 7, 6}, ImageRect{2, -4, 3, 1}}) {
    std::fill(buffer.begin(), buffer.end(), 0xAA);
    ASSERT_EQ(FillOutside(v, r, 0x030201, SilentProgress), noErr);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 2 * 15), outsideBefore);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 6 * 15, buffer.end()), std::vector<uint8_t>(2 * 15, 0xAA));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) {
        const bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        for (int k = 0; k < 3; ++k)
          ASSERT_EQ(*(SampleAddress(v, y, x) + k), inside ? 0xAA : k + 1) << x << "," << y;
      }
  }
}

TEST(ImageOps, FillOutsideStopsOnAbortButReportsSuccess) {
  std::vector<uint8_t> px(4 * 5 * 3, 0);
  gPolls = 0;
  gAbortAtPoll = 1;
  // The status is noErr even though the fill stopped early, so a caller cannot learn of the abort
  // from it.
  EXPECT_EQ(FillOutside(Color(px.data(), 4, 5, 3, 0, 15, 3), {0, 0, 0, 0}, 0xFFFFFF, AbortAt), noErr);
  int painted = 0;
  for (uint8_t b : px) painted += b != 0;
  // At least one band was painted before the poll, and at least one sample was left.
  EXPECT_GT(painted, 0);
  EXPECT_LT(painted, 60);
}

TEST(ImageOps, Fill8OnStridedPlane) {
  uint8_t px[6] = {};
  // Rows are three bytes apart but two samples wide, so the third byte of each row stays 0.
  ASSERT_EQ(Fill8(Plane8(px, 2, 2, 3, 1), 5, SilentProgress), noErr);
  EXPECT_EQ(std::vector<uint8_t>(px, px + 6), (std::vector<uint8_t>{5, 5, 0, 5, 5, 0}));
}

TEST(ImageOps, FullSizeHistogramsAndTablesAreTheSameForEveryNumberOfThreads) {
  // A strided plane (the green channel of colour pixels) large enough for seven threads.
  const uint32_t rows = 1200, cols = 1600;
  std::vector<uint8_t> original(size_t{rows} * cols * 3);
  uint32_t seed = 4242;
  for (auto& v : original) {
    seed = seed * 1103515245u + 12345u;
    // At most 199 + 6 = 205, so the cast loses nothing. The second term makes the values depend on
    // position too.
    v = static_cast<uint8_t>((seed >> 24) % 200 + (&v - original.data()) % 7);
  }
  uint8_t table[256], tableG[256], tableB[256];
  for (int i = 0; i < 256; ++i) {
    table[i] = static_cast<uint8_t>(255 - i);
    tableG[i] = static_cast<uint8_t>(i / 2);
    tableB[i] = static_cast<uint8_t>(i * 7);
  }
  std::vector<uint32_t> counts[3];
  std::vector<uint8_t> results[3];
  const uint32_t threadCounts[3] = {1, 2, 7};
  for (int i = 0; i < 3; ++i) {
    SetWorkerThreads(threadCounts[i]);
    // Each thread count starts from the same pixels, because the tables below change them in
    // place.
    std::vector<uint8_t> pixels = original;
    const ImageView color = Color(pixels.data(), rows, cols, 3, 0, static_cast<int32_t>(cols * 3), 3);
    const ImageView green = ColorChannel(color, 1);
    counts[i].assign(256, 5);
    uint32_t* bins = counts[i].data();
    // The histogram has to come before the tables, so that it counts the original green samples.
    ASSERT_EQ(Histogram8Full(green, &bins, SilentProgress), noErr);
    ASSERT_EQ(ApplyTable8(green, table, SilentProgress), noErr);
    ASSERT_EQ(ApplyChannelTables(color, table, tableG, tableB, SilentProgress), noErr);
    results[i] = pixels;
  }
  SetWorkerThreads(0);
  uint64_t total = 0;
  for (uint32_t c : counts[0]) total += c;
  // Every pixel is counted once. Equal histograms alone would not show this, as all three could
  // miss the same pixels.
  EXPECT_EQ(total, uint64_t{rows} * cols);
  EXPECT_EQ(counts[1], counts[0]);
  EXPECT_EQ(counts[2], counts[0]);
  EXPECT_TRUE(results[1] == results[0]);
  EXPECT_TRUE(results[2] == results[0]);
  // Spot check of one pixel against the tables: green inverted twice by
  // ApplyTable8 then ApplyChannelTables' own green table.
  EXPECT_EQ(results[0][4], static_cast<uint8_t>((255 - original[4]) / 2));
}

TEST(ImageOps, HistogramInBandsWithoutRoomForTheThreadsCountersFails) {
  // The plane is large enough to be split among the threads. Only then are the extra counters,
  // whose allocation is made to fail, needed at all.
  std::vector<uint8_t> px(size_t{1200} * 1600, 3);
  SetWorkerThreads(4);
  uint32_t* bins = nullptr;
  FailAllocationAfter(2);  // the histogram itself, then the other threads' counters
  EXPECT_EQ(Histogram8Full(Plane8(px.data(), 1200, 1600, 1600, 1), &bins, SilentProgress), memFullErr);
  // Lifts the forced failure before other code allocates.
  FailAllocationAfter(0);
  // The histogram had already been allocated when the counters failed, so it must have been
  // released again.
  EXPECT_EQ(bins, nullptr);
  SetWorkerThreads(0);
}

TEST(ImageOps, HistogramOfLongRowsWithRunsOfOneValue) {
  // Rows long enough to be counted in four sets of counters, with an odd
  // tail, mostly one value: packed (where blocks of zeros are counted at
  // once, so values sit on either side of the blocks' edges) and strided.
  for (const uint32_t stride : {1u, 3u}) {
    SCOPED_TRACE(stride);
    const uint32_t rows = 5, cols = 3001;
    std::vector<uint8_t> px(size_t{rows} * cols * stride, 0);
    std::vector<uint32_t> expected(256, 0);
    for (uint32_t r = 0; r < rows; ++r)
      for (uint32_t c = 0; c < cols; ++c) {
        // With a stride of 3 the offset is 1, the middle sample of each pixel. With a stride of 1
        // it is 0.
        uint8_t& v = px[(size_t{r} * cols + c) * stride + stride / 2];
        // In even rows the values stand at columns 0, 32, 64 and so on, in odd rows at 31, 63 and
        // so on, which covers both ends of a 32-wide group. Every 97th column adds some in
        // between, and the last columns are 255 to test the tail.
        v = (c % 97 == 0 || c % 32 == 31 * (r % 2)) ? static_cast<uint8_t>(c % 256) : (c > 2990 ? 255 : 0);
        // The expected counts are kept one by one as the pixels are written, independent of how
        // the function groups them.
        ++expected[v];
      }
    std::vector<uint32_t> counts(256, 7);
    uint32_t* bins = counts.data();
    ASSERT_EQ(Histogram8Full(Plane8(px.data() + stride / 2, rows, cols, static_cast<int32_t>(cols * stride), stride),
                             &bins, SilentProgress),
              noErr);
    EXPECT_EQ(counts, expected);
  }
}

}  // namespace
}  // namespace lustrado
