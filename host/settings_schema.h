// The settings, one row each: every name a host knows a setting by, its type,
// range and default, its label in the dialog and a line of help. The INI key
// table, the dialogs' ranges, the command-line options, the GIMP procedure's
// arguments and the web page's controls are all built from these rows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/settings.h"

namespace lustrado {

enum class SettingKind : uint8_t {
  strength,  // whole number, stored as a 16-bit integer
  gamma,     // real number, stored as a double
  component, // one byte of the preferred skin tone
};

struct SettingRow {
  const char* iniKey;     // key in the INI file and in the report: contrastEnhancement
  const char* option;     // command-line option without "--"; the skin rows share "skin"
  const char* argument;   // the GIMP procedure's argument: contrast, image-gamma, skin-r
  const char* keyword;    // Python keyword and web field: contrast, image_gamma, skin
  SettingKind kind;
  size_t offset;          // of the field in AdjustmentSettings
  double low, high;       // accepted range, bounds included
  double defaultValue;
  const char* label;      // the dialog's label
  const char* help;       // one line, for this row alone
  // The command-line option's help line where one option sets several rows
  // (on its first row; null elsewhere, where help serves).
  const char* optionHelp;
};

inline constexpr int kSettingCount = 9;

// Positions in the schema.
enum SettingIndex : int {
  settingContrast,
  settingColor,
  settingSharpen,
  settingNoise,
  settingImageGamma,
  settingMonitorGamma,
  settingSkinR,
  settingSkinG,
  settingSkinB,
};

// In the order of the INI keys, which is also the GIMP procedure's order.
inline constexpr SettingRow kSettingsSchema[kSettingCount] = {
    {"contrastEnhancement", "contrast", "contrast", "contrast", SettingKind::strength,
     offsetof(AdjustmentSettings, contrastEnhancement), 1, 5, 3, "Contrast",
     "contrast strength, 1 (weakest) to 5 (strongest)"},
    {"colorCorrection", "color", "color", "color", SettingKind::strength, offsetof(AdjustmentSettings, colorCorrection),
     1, 5, 3, "Color correction", "colour correction strength, 1 to 5"},
    {"sharpening", "sharpen", "sharpen", "sharpen", SettingKind::strength, offsetof(AdjustmentSettings, sharpening), 1,
     5, 3, "Sharpening", "sharpening strength, 1 to 5"},
    {"noiseSuppression", "noise", "noise", "noise", SettingKind::strength,
     offsetof(AdjustmentSettings, noiseSuppression), 1, 5, 3, "Noise suppression",
     "noise suppression strength, 1 to 5"},
    {"imageGamma", "image-gamma", "image-gamma", "image_gamma", SettingKind::gamma,
     offsetof(AdjustmentSettings, imageGamma), 1.0, 2.5, 2.2, "Original target gamma",
     "original target gamma, 1.0 to 2.5"},
    {"monitorGamma", "monitor-gamma", "monitor-gamma", "monitor_gamma", SettingKind::gamma,
     offsetof(AdjustmentSettings, monitorGamma), 0.5, 4.0, 2.2, "Actual monitor gamma (final target gamma)",
     "actual monitor gamma (final target gamma), 0.5 to 4.0"},
    {"prefSkinR", "skin", "skin-r", "skin", SettingKind::component, offsetof(AdjustmentSettings, prefSkinR), 0, 255,
     233, "Red", "preferred skin tone, red, 0 to 255", "preferred skin tone, 0 to 255 each"},
    {"prefSkinG", "skin", "skin-g", "skin", SettingKind::component, offsetof(AdjustmentSettings, prefSkinG), 0, 255,
     200, "Green", "preferred skin tone, green, 0 to 255"},
    {"prefSkinB", "skin", "skin-b", "skin", SettingKind::component, offsetof(AdjustmentSettings, prefSkinB), 0, 255,
     181, "Blue", "preferred skin tone, blue, 0 to 255"},
};

inline const SettingRow* SettingsSchema() { return kSettingsSchema; }

// Bytes of the row's field; its INI value type.
size_t SettingSize(const SettingRow& row);
IniValueType SettingIniType(const SettingRow& row);
bool IsWholeNumber(const SettingRow& row);

// A setting's value as a double, and back (whole numbers truncated).
double GetSetting(const AdjustmentSettings& settings, const SettingRow& row);
void PutSetting(AdjustmentSettings& settings, const SettingRow& row, double value);

// A number as the messages write it: whole rows without decimals, gammas with %g.
std::string SettingNumber(const SettingRow& row, double value);

// The value to use for `value` read for `row`: itself when within range,
// else the nearest bound (a whole row truncates first). False when it was
// changed; NaN becomes the default.
bool LimitSetting(const SettingRow& row, double& value);

// Limits every value of the record to its row's range, with one warning per
// value changed: "monitorGamma=9 is outside 0.5 to 4; 4 is used". Returns the
// number of values changed.
int LimitSettings(AdjustmentSettings& settings, std::vector<std::string>* warnings);

// "KEY=TEXT is outside LO to HI; LIMITED is used" for a value read as text.
std::string OutOfRangeWarning(const SettingRow& row, const std::string& text, double limited);

// The defaults, as the rows give them.
AdjustmentSettings SchemaDefaults();

}  // namespace lustrado
