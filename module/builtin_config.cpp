// The built-in configuration: which stage fills which slot, and which setter
// fills which parameter block. Each stage takes its place here when it lands.
#include "host/settings.h"
#include "pipeline/pipeline.h"
#include "stages/skin/skin_tone.h"
#include "stages/tone/gamma_estimation.h"
#include "ui/preferences.h"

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
  c.stages[4] = SkinToneStage;  // skin tone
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

// In the order the setters run. A stage that is not part of the module yet
// has an empty entry; it takes its place here when it lands.
SettingsTarget gTargets[kSettingsTargets] = {
    {PipelineConfigSetter, &gStaticConfig},
    {GammaEstimationSetter, &GammaEstimationBlock()},
    {nullptr, nullptr},  // slot 1: levels and colour cast
    {nullptr, nullptr},  // slot 3: contrast
    {nullptr, nullptr},  // slot 6: sharpening and noise suppression
    {SetSkinToneParameters, &SkinToneBlock()},  // slot 5: skin tone
};

}  // namespace

StageFunction contrastStageFunction = kContrastStage;

// The found skin colour is confirmed, when the block asks for it, with the
// host's colour picker (which leaves it as it is on a host without one).
SkinColorConfirmation skinColorConfirmation = PickColorWithHost;
StageFunction fullResolutionStageFunction = kFullResolutionStage;

PipelineConfig& StaticPipelineConfig() { return gStaticConfig; }

void ResetPipelineModuleState() {
  gStaticConfig = BuiltInConfig();
  contrastStageFunction = kContrastStage;
  fullResolutionStageFunction = kFullResolutionStage;
}

const SettingsTarget* SettingsTargets() { return gTargets; }

}  // namespace lustrado
