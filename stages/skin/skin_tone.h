// Slot 5: finds the image's skin colour on a reduced copy and turns the hues
// near it towards the user's preferred skin tone, by an amount that falls
// off with the distance in saturation and hue. Intensity and saturation stay.
#pragma once
#include <cstdint>

#include "base/module_hooks.h"
#include "base/progress.h"
#include "base/settings_setter.h"
#include "base/status.h"
#include "stages/skin/skin_estimation.h"

namespace lustrado {

struct PipelineImage;
struct PipelineConfig;

// The module's block (what the configuration's empty reference stands for).
SkinToneParameters& SkinToneBlock();
// The built-in block again (tests).
void ResetSkinToneForTests();

// Fan-out setter: maxSkinDistance from colorCorrection, targetSkin from the
// preferred tone in the monitor's gamma.
void SetSkinToneParameters(SettingsWords words, void* block);

[[nodiscard]] Status SkinToneStage(PipelineImage* image, PipelineConfig* config, ProgressCallback progress);

// skinColorConfirmation (base/module_hooks.h) lets the user confirm or
// change the found colour; the module sets it to the host's colour picker.

struct Rgb8 {
  uint8_t r = 0, g = 0, b = 0;
  bool IsBlack() const { return r == 0 && g == 0 && b == 0; }
  bool operator==(const Rgb8&) const = default;
};

// The colour to move the found skin towards; black when it is too far from
// the preferred tone to be corrected.
Rgb8 SkinTarget(Rgb8 found, const SkinToneParameters& block);

// A point of the chromatic plane back to saturation (0..255) and hue (256ths
// of a turn, rounded through the start-up arc tangent tables).
uint8_t ChromaFromXY(double x, double y);
uint8_t HueFromXY(double x, double y);
// The signed step from one hue to another, -128..128.
int32_t HueDifference(int32_t from, int32_t to);

// The two tables ShiftHue reads; module state, valid until the chain is replayed.
struct HueShiftTables {
  double saturationWeight[256];
  double hueShift[256];
};
const HueShiftTables& CurrentHueShift();
void BuildHueShift(uint8_t foundSaturation, uint8_t foundHue, uint8_t targetHue, uint8_t saturationWindow,
                   uint8_t hueHalfWidth, int16_t saturationEdgePercent, int16_t hueEdgePercent);

// One intensity/saturation/hue pixel (4 bytes): its hue moved by the tables.
void ShiftHue(uint8_t* px);

}  // namespace lustrado
