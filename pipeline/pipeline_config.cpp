// The built-in configuration. Each stage takes its slot here when it lands.
#include "pipeline/pipeline.h"
#include "stages/tone/gamma_estimation.h"

namespace lustrado {

namespace {

constexpr PipelineConfig BuiltInConfig() {
  PipelineConfig c;
  c.detectBorders = 1;
  c.convertToMonitorGamma = 1;
  c.stages[0] = nullptr;  // levels and colour cast
  c.stages[1] = GammaEstimationStage;  // gamma estimation and saturation
  c.stages[2] = nullptr;  // contrast
  c.stages[3] = nullptr;  // not used
  c.stages[4] = nullptr;  // skin tone
  c.stages[5] = nullptr;  // sharpening and noise suppression
  c.directPixelLimit = 100000;
  c.stageProgress = 0;
  c.workingGamma = 1.0;
  c.monitorGamma = 1.0;
  return c;
}

constexpr StageFunction kContrastStage = nullptr;
constexpr StageFunction kFullResolutionStage = nullptr;

constinit PipelineConfig gStaticConfig = BuiltInConfig();

}  // namespace

StageFunction contrastStageFunction = kContrastStage;
StageFunction fullResolutionStageFunction = kFullResolutionStage;

PipelineConfig& StaticPipelineConfig() { return gStaticConfig; }

void ResetPipelineModuleState() {
  gStaticConfig = BuiltInConfig();
  contrastStageFunction = kContrastStage;
  fullResolutionStageFunction = kFullResolutionStage;
}

void PipelineConfigSetter(SettingsWords words, void* config) {
  static_cast<PipelineConfig*>(config)->monitorGamma = MonitorGammaOf(words);
}

}  // namespace lustrado
