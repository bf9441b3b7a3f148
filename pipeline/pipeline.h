// The per-run image, the stage table and the stage runner.
#pragma once
#include <cstdint>

#include "base/module_hooks.h"
#include "base/progress.h"
#include "base/settings_setter.h"
#include "base/status.h"
#include "image/image_rect.h"
#include "image/image_view.h"
#include "pipeline/color_chain.h"
#include "pipeline/observer.h"
#include "pipeline/slots.h"

namespace lustrado {

// The image being corrected, in up to two representations kept in step by
// the currency flags: at least one is set, and a stage that writes one view
// clears the other's flag.
struct PipelineImage {
  ImageView rgb;  // kind 3
  ImageView ihs;  // kind 101; invalid until first needed
  uint32_t rgbCurrent = 1;
  uint32_t ihsCurrent = 0;
  ImageRect activeRect;  // inside any uniform border, image coordinates
  double gamma = 1.0;    // display gamma the pixel values are encoded for
  uint32_t gammaChosen = 0;  // a stage set gamma; until then the display step starts from the image gamma
  // The display encoding, for the last full-size pass to apply to each
  // channel as it writes the pixels (saving a pass of its own); null for
  // none. That pass sets finalTableApplied once every pixel went through it.
  const uint8_t* finalTable = nullptr;
  uint32_t finalTableApplied = 0;
};

struct PipelineConfig {
  uint32_t detectBorders = 1;
  uint32_t convertToMonitorGamma = 1;
  StageFunction stages[kStageSlots] = {};  // indexed by StageIndex(Slot)
  uint32_t directPixelLimit = 100000;
  uint32_t stageProgress = 0;
  double workingGamma = 1.0;
  double monitorGamma = 1.0;
  double imageGamma = 1.0;  // the gamma the photograph was made for
  // Null selects the stage's built-in block; the stage then stores that
  // block's address here, in the running copy.
  void* parameterBlocks[kParameterBlockCount] = {};
  ColorTransformChain chain;
  // Who hears what this run decides; null: nobody. Set in a run's copy only.
  const PipelineObserver* observer = nullptr;
};

// Setter of the settings fan-out: copies monitorGamma into the configuration.
void PipelineConfigSetter(SettingsWords words, void* config);

inline void MarkRgbChanged(PipelineImage& image) { image.ihsCurrent = 0; }
inline void MarkIhsChanged(PipelineImage& image) { image.rgbCurrent = 0; }

[[nodiscard]] Status MakeIhsCurrent(PipelineImage& image, ProgressCallback progress);
[[nodiscard]] Status MakeRgbCurrent(PipelineImage& image, ProgressCallback progress);
void FreeIhs(PipelineImage& image);

// Border detection, the contrast analysis, the six slots and the display
// gamma step, as a phase of eight steps polled between stages.
[[nodiscard]] Status RunStages(PipelineImage& image, PipelineConfig& config, ProgressCallback progress);

}  // namespace lustrado
