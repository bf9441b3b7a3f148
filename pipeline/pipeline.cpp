#include "pipeline/pipeline.h"

#include "pipeline/borders.h"
#include "pipeline/color_space.h"
#include "pipeline/display_gamma.h"

namespace lustrado {

Status MakeIhsCurrent(PipelineImage& image, ProgressCallback progress) {
  if (image.ihsCurrent) return noErr;
  if (!IsValid(image.ihs)) {
    image.ihs = AllocIhs(image.rgb.rows, image.rgb.cols);
    if (!IsValid(image.ihs)) return memFullErr;
  }
  const Status status = ImageRgbToIhs(image.rgb, image.ihs, image.gamma, progress);
  if (status == noErr) image.ihsCurrent = 1;
  return status;
}

Status MakeRgbCurrent(PipelineImage& image, ProgressCallback progress) {
  if (image.rgbCurrent || !IsValid(image.rgb)) return noErr;
  const Status status = ImageIhsToRgb(image.ihs, image.rgb, image.gamma, progress);
  if (status == noErr) image.rgbCurrent = 1;
  return status;
}

void FreeIhs(PipelineImage& image) {
  Free(image.ihs);
  // A freed view holds nothing: the next MakeIhsCurrent converts afresh.
  image.ihsCurrent = 0;
}

namespace {

Status RunPhase(PipelineImage& image, PipelineConfig& config, ProgressCallback progress) {
  const ProgressCallback stageCallback = config.stageProgress ? progress : SilentProgress;

  if (config.detectBorders) {
    if (Status s = DetectBorders(image, config, stageCallback); s != noErr) return s;
  }
  if (contrastStageFunction != nullptr) {
    for (StageFunction stage : config.stages) {
      if (stage == contrastStageFunction) {
        if (contrastRunStart != nullptr) contrastRunStart(config);
        if (Status s = stage(&image, &config, stageCallback); s != noErr) return s;
        break;
      }
    }
  }
  if (progress(0) != 0) return userAbortStatus;

  config.chain.count = 0;
  config.chain.overflowed = 0;
  for (int slot = 0; slot < kStageSlots; ++slot) {
    if (StageFunction stage = config.stages[slot]; stage != nullptr) {
      if (Status s = stage(&image, &config, stageCallback); s != noErr) return s;
    }
    if (progress(0) != 0) return userAbortStatus;
  }

  if (config.convertToMonitorGamma) {
    if (Status s = DisplayGamma(image, config, stageCallback); s != noErr) return s;
  }
  if (progress(0) != 0) return userAbortStatus;
  return noErr;
}

}  // namespace

Status RunStages(PipelineImage& image, PipelineConfig& config, ProgressCallback progress) {
  progress(-8);
  const Status status = RunPhase(image, config, progress);
  progress(-1);
  return status;
}

void PipelineConfigSetter(SettingsWords words, void* config) {
  static_cast<PipelineConfig*>(config)->monitorGamma = MonitorGammaOf(words);
  static_cast<PipelineConfig*>(config)->imageGamma = ImageGammaOf(words);
}

}  // namespace lustrado
