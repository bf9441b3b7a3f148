// The built-in configuration: which stage fills which slot, and which setter
// fills which parameter block; the hooks of base/module_hooks.h are defined
// here. Each stage takes its place here when it lands.
#include "base/module_hooks.h"
#include "host/settings.h"
#include "pipeline/pipeline.h"
#include "stages/sharpen/sharpen_parameters.h"
#include "stages/sharpen/sharpen_stage.h"
#include "stages/skin/skin_tone.h"
#include "stages/tone/contrast.h"
#include "stages/tone/gamma_estimation.h"
#include "stages/tone/levels.h"
#include "ui/preferences.h"

namespace lustrado {

namespace {

constexpr PipelineConfig BuiltInConfig() {
  PipelineConfig c;
  c.detectBorders = 1;
  c.convertToMonitorGamma = 1;
  c.stages[StageIndex(Slot::levels)] = LevelsStage;
  c.stages[StageIndex(Slot::gamma)] = GammaEstimationStage;
  c.stages[StageIndex(Slot::contrast)] = ContrastStage;
  c.stages[StageIndex(Slot::unused)] = nullptr;
  c.stages[StageIndex(Slot::skin)] = SkinToneStage;
  c.stages[StageIndex(Slot::sharpen)] = SharpenStage;
  c.directPixelLimit = 100000;
  c.stageProgress = 0;
  c.workingGamma = 1.0;
  c.monitorGamma = 1.0;
  return c;
}

constexpr StageFunction kContrastStage = ContrastStage;
constexpr void (*kContrastRunStart)(PipelineConfig&) = ContrastRunStart;
constexpr StageFunction kFullResolutionStage = SharpenStage;

constinit PipelineConfig gStaticConfig = BuiltInConfig();

// In the order the setters run. A stage that is not part of the module yet
// has an empty entry; it takes its place here when it lands.
SettingsTarget gTargets[kSettingsTargets] = {
    {PipelineConfigSetter, &gStaticConfig},
    {GammaEstimationSetter, &GammaEstimationBlock()},
    {LevelsSetter, &LevelsBlock()},
    {ContrastSetter, &ContrastBlock()},
    {SetSharpenStrengths, &SharpenBlock()},
    {SetSkinToneParameters, &SkinToneBlock()},
};

}  // namespace

StageFunction contrastStageFunction = kContrastStage;

// The found skin colour is confirmed, when the block asks for it, with the
// host's colour picker (which leaves it as it is on a host without one).
SkinColorConfirmation skinColorConfirmation = PickColorWithHost;
StageFunction fullResolutionStageFunction = kFullResolutionStage;
void (*contrastRunStart)(PipelineConfig&) = kContrastRunStart;

PipelineConfig& StaticPipelineConfig() { return gStaticConfig; }

void ResetPipelineModuleState() {
  gStaticConfig = BuiltInConfig();
  contrastStageFunction = kContrastStage;
  contrastRunStart = kContrastRunStart;
  fullResolutionStageFunction = kFullResolutionStage;
}

const SettingsTarget* SettingsTargets() { return gTargets; }

}  // namespace lustrado
