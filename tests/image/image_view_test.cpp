/*
 * Checks the views that describe pixels by a data pointer, a row stride and a pixel stride.
 * Cropping, picking a channel and turning yield a new view on the same bytes, so the tests compare
 * addresses and strides instead of copied pixels. Ownership stays with the view the allocation
 * returned, whose ownsData flag lets Free release the block. The last two tests follow
 * PrepareDestination, whose allocatedHere answer tells ReleaseOnFailure whether the buffer may be
 * freed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/image_view.h"
#include "base/memory.h"

namespace lustrado {
namespace {

TEST(ImageView, EmptyViewAndQueries) {
  ImageView e;
  EXPECT_FALSE(IsValid(e));
  EXPECT_EQ(e.bytesPerSample, 1);
  EXPECT_EQ(e.rowStride, 1);
  EXPECT_EQ(CheckKind(e, kindNone), noErr);
  EXPECT_EQ(CheckKind(e, kindColor), badArgumentErr);
}

TEST(ImageView, DerivedViewsDoNotOwnAndFreeLeavesThemUntouched) {
  ImageView owner = AllocColor(4, 5, 3, 0);
  ASSERT_TRUE(IsValid(owner));
  ASSERT_EQ(owner.ownsData, 1u);
  const ImageView derived[] = {SubView(owner, {1, 1, 3, 3}), ColorChannel(owner, 1), Rotate90(owner),
                               ChannelPlane8(owner, 2), NormalizedColor(owner)};
  for (ImageView d : derived) {
    const ImageView before = d;
    EXPECT_EQ(d.ownsData, 0u);
    // Releasing the block through a derived view would leave owner with a dangling pointer, so
    // Free has to go by ownsData.
    Free(d);
    EXPECT_EQ(std::memcmp(&d, &before, sizeof d), 0);
  }
  Free(owner);
  EXPECT_FALSE(IsValid(owner));
  Free(owner);  // twice is harmless
}

TEST(ImageView, FreeOfAnOwningViewWithNegativeRowStrideReleasesTheWholeBlock) {
  // Under the address sanitizer a wrong start address is reported as a bad free.
  ImageView v = AllocPlane8(6, 7);
  ASSERT_TRUE(IsValid(v));
  // The view now starts at row 5, the last of 6, and walks upwards, so the block begins at data +
  // 5 * rowStride and not at data.
  v.data = RowAddress(v, 5);
  v.rowStride = -v.rowStride;
  Free(v);
  EXPECT_FALSE(IsValid(v));
  EXPECT_EQ(v.ownsData, 0u);
}

TEST(ImageView, ColorChannelOfWrongKindOrIndexIsEmpty) {
  uint8_t px[12] = {};
  ImageView c = Color(px, 2, 2, 3, 0, 6, 3);
  EXPECT_FALSE(IsValid(ColorChannel(c, 3)));
  EXPECT_FALSE(IsValid(ColorChannel(c, -1)));
  EXPECT_FALSE(IsValid(ColorChannel(Plane8(px, 2, 2, 2, 1), 0)));
  EXPECT_FALSE(IsValid(NormalizedColor(Plane8(px, 2, 2, 2, 1))));
  // Four bytes per pixel with the colour starting at byte 1: channel 2 lies at 1 + 2 = 3.
  ImageView four = Color(px, 1, 3, 4, 1, 12, 4);
  EXPECT_EQ(ColorChannel(four, 2).data, px + 3);
  EXPECT_EQ(NormalizedColor(four).data, px + 1);
}

TEST(ImageView, Rotate90Addressing) {
  // 2 rows x 3 columns, samples numbered by position.
  uint8_t px[6] = {0, 1, 2, 10, 11, 12};
  ImageView v = Plane8(px, 2, 3, 3, 1);
  // Output (r, c) reads input (rows - 1 - c, r): (2, 0) comes from (1, 2), which holds 12.
  ImageView r = Rotate90(v);
  EXPECT_EQ(r.rows, 3u);
  EXPECT_EQ(r.cols, 2u);
  EXPECT_EQ(*SampleAddress(r, 0, 0), 10);  // input (1, 0)
  EXPECT_EQ(*SampleAddress(r, 0, 1), 0);   // input (0, 0)
  EXPECT_EQ(*SampleAddress(r, 2, 0), 12);
  ImageView r180 = Rotate180(v);
  EXPECT_EQ(*SampleAddress(r180, 0, 0), 12);
  EXPECT_EQ(*SampleAddress(r180, 1, 2), 0);
  ImageView r270 = Rotate270(v);
  EXPECT_EQ(r270.rows, 3u);
  EXPECT_EQ(*SampleAddress(r270, 0, 0), 2);   // top row is the input's right column
  EXPECT_EQ(*SampleAddress(r270, 0, 1), 12);
  // 270 + 90 degrees is a full turn, so the start address and both strides must be the input's
  // again.
  ImageView r360 = Rotate90(r270);
  EXPECT_EQ(r360.data, v.data);
  EXPECT_EQ(r360.rowStride, v.rowStride);
  EXPECT_EQ(r360.pixelStride, v.pixelStride);
}

TEST(ImageView, SubViewAddressesTheRectangle) {
  std::vector<uint8_t> px(5 * 4 * 3);
  ImageView v = Color(px.data(), 4, 5, 3, 0, 15, 3);
  ImageView s = SubView(v, {2, 1, 5, 3});
  // Top 1 skips one row of 15 bytes and left 2 skips two pixels of 3 bytes, 21 bytes in all.
  EXPECT_EQ(s.data, px.data() + 15 + 6);
  EXPECT_EQ(s.rows, 2u);
  EXPECT_EQ(s.cols, 3u);
  EXPECT_EQ(s.kind, kindColor);
}

TEST(ImageView, AllocatingConstructorsSetGeometry) {
  ImageView ihs = AllocIhs(3, 5);
  EXPECT_EQ(ihs.kind, kindIhs);
  // 5 columns of 4 bytes each; the 16-bit plane below has 5 * 2 = 10.
  EXPECT_EQ(ihs.rowStride, 20);
  EXPECT_EQ(ihs.pixelStride, 4);
  ImageView p16 = AllocPlane16(3, 5);
  EXPECT_EQ(p16.kind, kindPlane16);
  EXPECT_EQ(p16.rowStride, 10);
  EXPECT_EQ(ChannelPlane16(ihs, 0).kind, kindPlane16);
  EXPECT_EQ(ChannelPlane8(ihs, 3).data, ihs.data + 3);
  Free(ihs);
  Free(p16);
  // Makes the next allocation fail, so AllocColor has to return an empty view that owns nothing.
  FailAllocationAfter(1);
  ImageView failed = AllocColor(3, 3, 3, 0);
  EXPECT_FALSE(IsValid(failed));
  EXPECT_EQ(failed.ownsData, 0u);
  ImageView after = AllocColor(3, 3, 3, 0);  // the hook fires once
  EXPECT_TRUE(IsValid(after));
  Free(after);
}

TEST(PrepareDestination, ValidDestinationIsUsedAndNeverFreed) {
  uint8_t src[12] = {}, dst[4] = {};
  ImageView source = Color(src, 2, 2, 3, 0, 6, 3);
  ImageView callers = Plane8(dst, 2, 2, 2, 1);
  PrepareResult r = PrepareDestination(source, kindColor, callers, kindPlane8);
  EXPECT_EQ(r.status, noErr);
  EXPECT_FALSE(r.allocatedHere);
  ReleaseOnFailure(callers, memFullErr, r.allocatedHere);
  EXPECT_EQ(callers.data, dst);  // a caller's buffer survives a failed operation

  // The destination must have the requested kind. The source is checked too: a colour view
  // announced as kindPlane8 is refused and none stays empty.
  EXPECT_EQ(PrepareDestination(source, kindColor, callers, kindPlane16).status, badArgumentErr);
  ImageView none;
  EXPECT_EQ(PrepareDestination(source, kindPlane8, none, kindPlane8).status, badArgumentErr);
  EXPECT_FALSE(IsValid(none));
}

TEST(PrepareDestination, AllocatesWithTheSourceGeometryAndReleasesOnFailure) {
  uint8_t src[4 * 2 * 3] = {};
  ImageView source = Color(src, 2, 4, 3, 0, 12, 3);
  source.colorOffset = 0;

  ImageView same;
  PrepareResult r = PrepareDestination(source, kindColor, same, kindColor);
  ASSERT_EQ(r.status, noErr);
  EXPECT_TRUE(r.allocatedHere);
  EXPECT_EQ(same.kind, kindColor);
  EXPECT_EQ(same.bytesPerSample, 3);
  EXPECT_EQ(same.rows, 2u);
  EXPECT_EQ(same.cols, 4u);
  // noErr keeps the new buffer for the caller; the abort status with the same flag frees it.
  ReleaseOnFailure(same, noErr, r.allocatedHere);
  EXPECT_TRUE(IsValid(same));
  ReleaseOnFailure(same, userAbortStatus, r.allocatedHere);
  EXPECT_FALSE(IsValid(same));

  ImageView ihs;
  ihs.channels = 1;
  ihs.bytesPerSample = 4;
  r = PrepareDestination(source, kindColor, ihs, kindIhs);
  ASSERT_EQ(r.status, noErr);
  EXPECT_EQ(ihs.kind, kindIhs);
  EXPECT_EQ(ihs.pixelStride, 4);
  Free(ihs);

  ImageView plane;
  FailAllocationAfter(1);
  r = PrepareDestination(source, kindColor, plane, kindPlane8);
  // A failed allocation reports allocatedHere as false, as there is nothing to release.
  EXPECT_EQ(r.status, memFullErr);
  EXPECT_FALSE(r.allocatedHere);
  EXPECT_FALSE(IsValid(plane));
}

}  // namespace
}  // namespace lustrado
