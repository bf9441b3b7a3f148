/*
 * Switches parts of the correction off by editing the one static pipeline configuration, after
 * copying the fields it may touch, and puts the copy back on destruction. The object must
 * therefore live as long as the correction it is meant for, and nested objects must end in reverse
 * order.
 */
#include "cli/skip_stages.h"

namespace lustrado::cli {

// Slot numbers of the parts the user can leave out (slot 4 is always empty).
namespace {
constexpr int kLevelsSlot = 0, kGammaSlot = 1, kContrastSlot = 2, kSkinSlot = 4, kSharpenSlot = 5;
}

SkippedStages::SkippedStages(const SkipSet& skip) {
  PipelineConfig& config = StaticPipelineConfig();
  detectBorders_ = config.detectBorders;
  convertToMonitorGamma_ = config.convertToMonitorGamma;
  for (int i = 0; i < kStageSlots; ++i) stages_[i] = config.stages[i];
  if (skip.borders) config.detectBorders = 0;
  if (skip.displayGamma) config.convertToMonitorGamma = 0;
  if (skip.levels) config.stages[kLevelsSlot] = nullptr;
  if (skip.gamma) config.stages[kGammaSlot] = nullptr;
  if (skip.contrast) config.stages[kContrastSlot] = nullptr;
  if (skip.skin) config.stages[kSkinSlot] = nullptr;
  if (skip.sharpen) config.stages[kSharpenSlot] = nullptr;
}

// Writes back every stage slot, not just the cleared ones, so stage changes made by others during
// the object's life are lost.
SkippedStages::~SkippedStages() {
  PipelineConfig& config = StaticPipelineConfig();
  config.detectBorders = detectBorders_;
  config.convertToMonitorGamma = convertToMonitorGamma_;
  for (int i = 0; i < kStageSlots; ++i) config.stages[i] = stages_[i];
}

}  // namespace lustrado::cli
