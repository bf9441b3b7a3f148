#include "gimp/procedure_arguments.h"

#include <cstdio>

#include "ui/preferences.h"

namespace lustrado::gimp {

namespace {

constexpr SettingArgument kSettings[kSettingArgumentCount] = {
    {"contrast", "_Contrast", "Contrast enhancement, 1 (weakest) to 5 (strongest)", false, kStrengthMin, kStrengthMax, 3},
    {"color", "Co_lor correction", "Color correction, 1 to 5", false, kStrengthMin, kStrengthMax, 3},
    {"sharpen", "_Sharpening", "Sharpening, 1 to 5", false, kStrengthMin, kStrengthMax, 3},
    {"noise", "_Noise suppression", "Noise suppression, 1 to 5", false, kStrengthMin, kStrengthMax, 3},
    {"image-gamma", "Original _target gamma", "Original target gamma: the gamma the image was prepared for, 1.0 to 2.5",
     true, kImageGammaMin, kImageGammaMax, 2.2},
    {"monitor-gamma", "Actual _monitor gamma", "Actual monitor gamma (final target gamma), 0.5 to 4.0", true,
     kMonitorGammaMin, kMonitorGammaMax, 2.2},
    {"skin-r", "Skin _red", "Preferred skin tone, red, 0 to 255", false, kSkinMin, kSkinMax, 233},
    {"skin-g", "Skin _green", "Preferred skin tone, green, 0 to 255", false, kSkinMin, kSkinMax, 200},
    {"skin-b", "Skin _blue", "Preferred skin tone, blue, 0 to 255", false, kSkinMin, kSkinMax, 181},
};

constexpr PartArgument kParts[kPartArgumentCount] = {
    {"skip-levels", "Levels and color cast", "Leave out the levels and the colour-cast removal"},
    {"skip-gamma", "Gamma", "Leave out the gamma estimation with saturation compensation"},
    {"skip-contrast", "Contrast", "Leave out the contrast equalisation"},
    {"skip-skin", "Skin tone", "Leave out the skin-tone correction"},
    {"skip-sharpen", "Sharpening", "Leave out the sharpening and noise suppression"},
    {"skip-borders", "Border detection", "Leave out the detection of uniform borders"},
    {"skip-display-gamma", "Monitor gamma", "Leave out the conversion to the monitor's gamma"},
};

bool* SkipField(SkipParts& skip, int i) {
  bool* fields[kPartArgumentCount] = {&skip.levels,   &skip.gamma,   &skip.contrast,    &skip.skin,
                                      &skip.sharpen, &skip.borders, &skip.displayGamma};
  return fields[i];
}

}  // namespace

const SettingArgument* SettingArguments() { return kSettings; }
const PartArgument* PartArguments() { return kParts; }

std::string ReadArgumentValues(const ArgumentValues& v, AdjustmentSettings& settings, SkipParts& skip) {
  auto whole = [&](int i) { return static_cast<int32_t>(v.settings[i]); };
  const ProcedureArguments a = {whole(0),      whole(1),      whole(2), whole(3), v.settings[4],
                                v.settings[5], whole(6),      whole(7), whole(8)};
  std::string problem = CheckArguments(a, settings);
  if (!problem.empty()) return problem;
  for (int i = 0; i < kPartArgumentCount; ++i) *SkipField(skip, i) = v.skip[i];
  return {};
}

bool SkipPart(const SkipParts& skip, int i) { return *SkipField(const_cast<SkipParts&>(skip), i); }

void SetSkipPart(SkipParts& skip, int i, bool on) { *SkipField(skip, i) = on; }

std::string ChoiceKey(const ArgumentValues& v) {
  std::string key;
  char text[40];
  for (double s : v.settings) {
    std::snprintf(text, sizeof text, "%.17g ", s);
    key += text;
  }
  for (bool b : v.skip) key += b ? '1' : '0';
  return key;
}

}  // namespace lustrado::gimp
