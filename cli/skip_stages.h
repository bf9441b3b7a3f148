// Leaving parts of the correction out: the tool switches stages off in the
// module's static pipeline configuration for one run and restores them after.
#pragma once
#include "cli/options.h"
#include "pipeline/pipeline.h"

namespace lustrado::cli {

class SkippedStages {
 public:
  explicit SkippedStages(const SkipSet& skip);
  ~SkippedStages();
  SkippedStages(const SkippedStages&) = delete;
  SkippedStages& operator=(const SkippedStages&) = delete;

 private:
  uint32_t detectBorders_;
  uint32_t convertToMonitorGamma_;
  StageFunction stages_[kStageSlots];
};

}  // namespace lustrado::cli
