/*
 * Loads likelihood tables from the built-in resource and from small files, then looks colours up
 * in them directly and over whole pictures. An empty path selects the resource, any other path a
 * file. The loaded table is shared state: lookups over a picture use whichever table was loaded
 * last and fail without one, so each test loads first and TearDown frees. Tables with one or two
 * filled cells make the interpolation weights visible in the result. Refused files are checked by
 * their status and by the message boxes caught while loading.
 */
#include "stages/skin/skin_table.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/memory.h"
#include "platform/platform.h"
#include "tests/platform/temp_dir.h"
#include "tests/stages/skin/skin_table_shape.h"
#include "tests/stages/skin/skin_test_support.h"

namespace lustrado {
namespace {

using skin_testing::MessageCapture;
using skin_testing::Picture;
using skin_testing::Plane;
using skin_testing::WriteFile;

class SkinTable : public ::testing::Test {
 protected:
  // The table belongs to the process, not to the fixture; left loaded, it would hide a missing
  // load in the next test.
  void TearDown() override {
    FreeSkinTable();
    FailAllocationAfter(0);
  }
  testing::TempDir dir_;
};

TEST_F(SkinTable, TheBuiltInTableHasItsShape) {
  const platform::ResourceBytes resource = platform::FindCustomResource("MPRO", 1);
  for (const std::string& fault : skin_table_shape::Faults(resource.data, resource.size)) ADD_FAILURE() << fault;

  ASSERT_EQ(LoadSkinTable(""), noErr);
  EXPECT_EQ(LoadedSkinTable().bits, 4);
  // Levels 12, 7 and 6 of red, green and blue, one of the anchor cells of the shape check.
  EXPECT_EQ(NearestLikelihood(LoadedSkinTable().cells, 4, 200, 120, 100), 82);
  // A copy of its own, not the resource's bytes.
  EXPECT_NE(LoadedSkinTable().cells, resource.data);
  FreeSkinTable();
  EXPECT_EQ(LoadedSkinTable().cells, nullptr);
  EXPECT_EQ(LoadedSkinTable().bits, 0);
  FreeSkinTable();  // harmless with nothing loaded
}

TEST_F(SkinTable, FilesOfATableSizeLoadAndOthersAreRefused) {
  struct Case {
    uint32_t size;
    Status status;
    int32_t bits;
  };
  // 4096 is 16 cubed and 32768 is 32 cubed, so the file size alone tells 4 bits from 5. One byte
  // less or more, or an empty file, fits neither.
  for (const Case& c : {Case{4096, noErr, 4}, Case{32768, noErr, 5}, Case{4095, badArgumentErr, 0},
                        Case{4097, badArgumentErr, 0}, Case{0, badArgumentErr, 0}}) {
    const std::string path = dir_.File("table" + std::to_string(c.size));
    WriteFile(path, std::vector<uint8_t>(c.size, 7));
    // A fresh capture for each case, so the message count below belongs to this file alone.
    MessageCapture messages;
    EXPECT_EQ(LoadSkinTable(path.c_str()), c.status) << c.size;
    EXPECT_EQ(LoadedSkinTable().bits, c.bits) << c.size;
    EXPECT_EQ(LoadedSkinTable().cells != nullptr, c.bits != 0) << c.size;
    if (c.status == noErr) {
      EXPECT_TRUE(messages.shown().empty());
      // The last cell shows that the file was read to its end.
      EXPECT_EQ(LoadedSkinTable().cells[c.size - 1], 7);
    } else {
      ASSERT_EQ(messages.shown().size(), 1u);
      EXPECT_EQ(messages.shown()[0].text, "Size of file " + path + " is not correct!");
      EXPECT_EQ(messages.shown()[0].caption, "Skin");
      EXPECT_EQ(messages.shown()[0].icon, platform::MessageIcon::warning);
    }
    FreeSkinTable();
  }
}

TEST_F(SkinTable, AMissingFileAndAValueAbove100AreRefusedWithTheirMessages) {
  MessageCapture messages;
  const std::string missing = dir_.File("missing.bin");
  EXPECT_EQ(LoadSkinTable(missing.c_str()), openErr);
  std::vector<uint8_t> cells(4096, 100);
  // 100 itself is allowed, as the other cells show; a single 101 far into the table is enough to
  // refuse it.
  cells[4000] = 101;
  const std::string high = dir_.File("high.bin");
  WriteFile(high, cells);
  EXPECT_EQ(LoadSkinTable(high.c_str()), badArgumentErr);
  EXPECT_EQ(LoadedSkinTable().cells, nullptr);
  ASSERT_EQ(messages.shown().size(), 2u);
  EXPECT_EQ(messages.shown()[0].text, "Error opening file " + missing + "!");
  EXPECT_EQ(messages.shown()[1].text, "File " + high + " holds a likelihood above 100!");
}

TEST_F(SkinTable, OutOfMemoryLeavesNoTable) {
  const std::string path = dir_.File("table.bin");
  WriteFile(path, std::vector<uint8_t>(4096, 1));
  // Both sources need memory for the table. Running out is reported by the status alone, without a
  // message box.
  for (const char* source : {"", path.c_str()}) {
    MessageCapture messages;
    FailAllocationAfter(1);
    EXPECT_EQ(LoadSkinTable(source), memFullErr);
    EXPECT_EQ(LoadedSkinTable().cells, nullptr);
    EXPECT_EQ(LoadedSkinTable().bits, 0);
    EXPECT_TRUE(messages.shown().empty());
  }
}

// A table file of the given bits holding value in one cell and fill elsewhere.
void LoadTable(const testing::TempDir& dir, int bits, uint8_t fill, int cell = -1, uint8_t value = 0) {
  // A negative cell leaves the table uniform. The cell number is a plain index, so with red and
  // green at 0 it equals the blue level.
  std::vector<uint8_t> cells(bits == 4 ? 4096 : 32768, fill);
  if (cell >= 0) cells[cell] = value;
  const std::string path = dir.File("t.bin");
  WriteFile(path, cells);
  // A failed ASSERT ends this helper but not the test that called it.
  ASSERT_EQ(LoadSkinTable(path.c_str()), noErr);
}

TEST_F(SkinTable, TrilinearMappingWeighsTheCellCentres) {
  LoadTable(dir_, 4, 0, 1, 64);  // 64 in cell (0, 0, 1) only
  const uint8_t* t = LoadedSkinTable().cells;
  struct Case {
    uint8_t r, g, b, expected;
  };
  // Blue cell 1 covers 16 to 31 and has its centre at 24, where it counts in full. At 16 it is
  // half-way from the centre of cell 0, giving 32; at 20 it weighs 12/16, giving 48; at 39 it is
  // one step from the centre of cell 2, giving 4. Below 8 cell 0 counts alone. With red at 16 as
  // well, the weight halves again to 16.
  for (const Case& c : {Case{0, 0, 16, 32}, Case{0, 0, 24, 64}, Case{0, 0, 7, 0}, Case{0, 0, 20, 48},
                        Case{0, 0, 39, 64 * 1 / 16}, Case{8, 8, 16, 32}, Case{16, 0, 16, 16}}) {
    EXPECT_EQ(TrilinearLikelihood(t, 4, c.r, c.g, c.b), c.expected) << int(c.r) << " " << int(c.g) << " " << int(c.b);
  }
  // Nearest: the pixel's own cell.
  EXPECT_EQ(NearestLikelihood(t, 4, 0, 0, 15), 0);
  // No blending here: 15 still belongs to cell 0 and 16 is the first value of cell 1.
  EXPECT_EQ(NearestLikelihood(t, 4, 0, 0, 16), 64);
}

TEST_F(SkinTable, TheTopEndUsesTheLastCellAlone) {
  // Cell 15 of blue holds 90, cell 14 holds 10: from 248 up only cell 15 counts.
  std::vector<uint8_t> cells(4096, 0);
  cells[14] = 10;
  cells[15] = 90;
  WriteFile(dir_.File("top.bin"), cells);
  ASSERT_EQ(LoadSkinTable(dir_.File("top.bin").c_str()), noErr);
  const uint8_t* t = LoadedSkinTable().cells;
  EXPECT_EQ(TrilinearLikelihood(t, 4, 0, 0, 250), 90);
  EXPECT_EQ(TrilinearLikelihood(t, 4, 0, 0, 255), 90);
  // The centre of cell 15 is 248, so 247 still takes 1/16 from cell 14: 1360 / 16 = 85.
  EXPECT_EQ(TrilinearLikelihood(t, 4, 0, 0, 247), (10 * 1 + 90 * 15) / 16);
  // 5 bits: cells of 8 values, the end cell alone from 252 up.
  LoadTable(dir_, 5, 0, 31, 80);
  // The cells are fetched again, since t was taken from the table loaded before. Cell 31 has its
  // centre at 252; 248 lies half-way to the centre of cell 30, which holds 0, so 80 becomes 40.
  EXPECT_EQ(TrilinearLikelihood(LoadedSkinTable().cells, 5, 0, 0, 252), 80);
  EXPECT_EQ(TrilinearLikelihood(LoadedSkinTable().cells, 5, 0, 0, 248), 40);
}

TEST_F(SkinTable, AConstantTableGivesItsValueEverywhereInBothMappings) {
  for (int bits : {4, 5}) {
    LoadTable(dir_, bits, 50);
    Picture picture(16, 16);
    for (uint32_t r = 0; r < 16; ++r)
      for (uint32_t c = 0; c < 16; ++c) picture.set(r, c, r * 17, c * 16 + 3, (r * c) & 255);
    for (int interpolate : {0, 1}) {
      // Starts invalid in each round, so the call allocates the destination and the guard below
      // releases it.
      ImageView likelihood;
      ASSERT_EQ(SkinLikelihood(picture.view(), likelihood, interpolate, SilentProgress), noErr);
      ViewGuard guard(likelihood);
      EXPECT_EQ(likelihood.kind, kindPlane8);
      for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t c = 0; c < 16; ++c) ASSERT_EQ(*SampleAddress(likelihood, r, c), 50);
    }
  }
}

// Stops at a poll, code 0, and lets other codes pass.
int32_t AbortAtOnce(int32_t code) { return code == 0 ? 1 : 0; }

TEST_F(SkinTable, MappingFailuresLeaveNoDestination) {
  Picture picture(8, 8);
  ImageView likelihood;
  // No table loaded.
  EXPECT_EQ(SkinLikelihood(picture.view(), likelihood, 1, SilentProgress), badArgumentErr);
  EXPECT_FALSE(IsValid(likelihood));

  ASSERT_EQ(LoadSkinTable(""), noErr);
  // The right size but a single channel, which has no colour to look up.
  Plane notColour(8, 8);
  EXPECT_EQ(SkinLikelihood(notColour.view(), likelihood, 1, SilentProgress), badArgumentErr);
  FailAllocationAfter(1);
  EXPECT_EQ(SkinLikelihood(picture.view(), likelihood, 1, SilentProgress), memFullErr);
  EXPECT_FALSE(IsValid(likelihood));
  EXPECT_EQ(SkinLikelihood(picture.view(), likelihood, 0, AbortAtOnce), userAbortStatus);
  EXPECT_FALSE(IsValid(likelihood));

  // A destination of the caller's stays, whatever happens.
  Plane mine(8, 8, 9);
  // This view points into the vector of mine. Freeing it on the abort path would release memory
  // the call never allocated, so the view must come back with the same data pointer.
  ImageView given = mine.view();
  EXPECT_EQ(SkinLikelihood(picture.view(), given, 0, AbortAtOnce), userAbortStatus);
  EXPECT_EQ(given.data, mine.samples.data());
}

TEST_F(SkinTable, TheBuiltInTableMapsSkinHighAndGreyLow) {
  ASSERT_EQ(LoadSkinTable(""), noErr);
  Picture picture(1, 3);
  // The first two colours are anchors of the shape check, and without interpolation their cell
  // values 82 and 4 come out unchanged.
  picture.set(0, 0, 200, 120, 100);
  picture.set(0, 1, 128, 128, 128);
  picture.set(0, 2, 40, 90, 200);
  ImageView likelihood;
  ASSERT_EQ(SkinLikelihood(picture.view(), likelihood, 0, SilentProgress), noErr);
  ViewGuard guard(likelihood);
  EXPECT_EQ(*SampleAddress(likelihood, 0, 0), 82);
  EXPECT_EQ(*SampleAddress(likelihood, 0, 1), 4);
  EXPECT_EQ(*SampleAddress(likelihood, 0, 2), 0);
}

}  // namespace
}  // namespace lustrado
