// The tone stages on a real photograph large enough for the reduced path:
// what they decide on the reduced copy must reach the full-size pixels
// through the chain exactly.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "host/settings.h"
#include "pipeline/color_chain.h"
#include "pipeline/color_space.h"
#include "pipeline/driver.h"
#include "pipeline/pipeline.h"
#include "stages/tone/contrast.h"
#include "stages/tone/gamma_estimation.h"
#include "stages/tone/levels.h"
#include "tests/module/ppm.h"

namespace lustrado {
namespace {

using testing_host::ReadPpm;
using testing_host::RgbImage;

std::vector<uint8_t> PixelsOf(const ImageView& v) {
  std::vector<uint8_t> out;
  for (uint32_t r = 0; r < v.rows; ++r) {
    const uint8_t* row = RowAddress(v, r);
    out.insert(out.end(), row, row + size_t{v.cols} * 3);
  }
  return out;
}

TEST(TonePhotograph, ChainRecordedOnTheReducedCopyCorrectsTheFullImage) {
  ResetPipelineModuleState();
  ResetColorSpaceTables();
  ResetLevelsForTests();
  ResetGammaEstimationForTests();
  ResetContrastForTests();
  SpreadSettings(FixedDefaults());
  // The full-resolution stage works on pixels, not through the chain: this
  // comparison is of the chain alone.
  for (StageFunction& stage : StaticPipelineConfig().stages)
    if (stage == fullResolutionStageFunction) stage = nullptr;

  RgbImage photo;
  ASSERT_TRUE(ReadPpm(LUSTRADO_TONE_PHOTO, photo));
  const uint32_t rows = static_cast<uint32_t>(photo.height), cols = static_cast<uint32_t>(photo.width);
  const int32_t stride = photo.width * 3;
  ASSERT_GT(uint64_t{rows} * cols, 2 * uint64_t{StaticPipelineConfig().directPixelLimit});

  // The module's way.
  std::vector<uint8_t> corrected = photo.pixels;
  uint8_t* data = corrected.data();
  ASSERT_EQ(Process(&data, rows, cols, 0, 0, photo.width, photo.height, stride, SilentProgress), noErr);
  EXPECT_NE(corrected, photo.pixels);

  // By hand: the reduced copy, the stages on it, and the chain they recorded.
  std::vector<uint8_t> original = photo.pixels;
  PipelineImage reduced;
  ASSERT_EQ(Reduce(Color(original.data(), rows, cols, 3, 0, stride, 3), StaticPipelineConfig().directPixelLimit,
                   reduced.rgb, SilentProgress),
            noErr);
  ViewGuard keepReduced(reduced.rgb);
  reduced.activeRect = WholeImage(reduced.rgb.rows, reduced.rgb.cols);
  std::vector<uint8_t> reducedBefore = PixelsOf(reduced.rgb);
  PipelineConfig config = StaticPipelineConfig();
  ASSERT_EQ(RunStages(reduced, config, SilentProgress), noErr);
  ASSERT_EQ(MakeRgbCurrent(reduced, SilentProgress), noErr);
  FreeIhs(reduced);

  // Both tone stages changed the copy and left their tables in the chain.
  bool levels = false, contrast = false;
  for (int i = 0; i < config.chain.count; ++i) {
    levels = levels || config.chain.entries[i].operation.context == static_cast<const void*>(LevelsTables());
    contrast = contrast || config.chain.entries[i].operation.context == IntensityTable();
  }
  EXPECT_TRUE(levels);
  EXPECT_TRUE(contrast);

  // Replayed on the reduced copy, the chain gives what the stages gave...
  const uint32_t rr = reduced.rgb.rows, rc = reduced.rgb.cols;
  ASSERT_EQ(ApplyChain(Color(reducedBefore.data(), rr, rc, 3, 0, static_cast<int32_t>(rc * 3), 3), config,
                       SilentProgress),
            noErr);
  EXPECT_TRUE(reducedBefore == PixelsOf(reduced.rgb));
  // ...and at full size, what the module gave.
  ASSERT_EQ(ApplyChain(Color(original.data(), rows, cols, 3, 0, stride, 3), config, SilentProgress), noErr);
  EXPECT_TRUE(original == corrected);
}

}  // namespace
}  // namespace lustrado
