// The user's settings: the record, its defaults, the INI file it persists in,
// and the fan-out that hands it to every stage's setter before a run.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/module_hooks.h"
#include "base/settings_setter.h"
#include "base/status.h"
#include "platform/platform.h"

namespace lustrado {

// Also the content of the host's parameter block after its pointer.
struct AdjustmentSettings {
  int16_t contrastEnhancement;  // strengths: 1 (weakest) to 5 (strongest)
  int16_t colorCorrection;
  int16_t sharpening;
  int16_t noiseSuppression;
  double imageGamma;    // gamma of the display the image was prepared for
  double monitorGamma;  // gamma of the user's monitor
  uint8_t prefSkinR;    // preferred skin tone, as seen on monitorGamma
  uint8_t prefSkinG;
  uint8_t prefSkinB;
  uint8_t unused[5];
};

static_assert(sizeof(AdjustmentSettings) == 32);
static_assert(offsetof(AdjustmentSettings, contrastEnhancement) == 0);
static_assert(offsetof(AdjustmentSettings, colorCorrection) == 2);
static_assert(offsetof(AdjustmentSettings, sharpening) == 4);
static_assert(offsetof(AdjustmentSettings, noiseSuppression) == 6);
static_assert(offsetof(AdjustmentSettings, imageGamma) == 8);
static_assert(offsetof(AdjustmentSettings, monitorGamma) == 16);
static_assert(offsetof(AdjustmentSettings, prefSkinR) == 24);
static_assert(offsetof(AdjustmentSettings, prefSkinG) == 25);
static_assert(offsetof(AdjustmentSettings, prefSkinB) == 26);

inline constexpr double kDefaultGamma = 2.2;
inline constexpr int16_t kDefaultStrength = 3;
inline constexpr int16_t kWeakest = 1;
inline constexpr int16_t kStrongest = 5;

AdjustmentSettings FixedDefaults();
// Defaults when the host reports its monitor gamma g: imageGamma is g kept
// within 1.0..2.2, and the skin tone is re-encoded from gamma 2.2 to g.
AdjustmentSettings DefaultsForMonitorGamma(double g);

// Strengths into 1..5; a gamma that is not a positive finite number becomes
// 2.2. Values from the file pass through here before anyone uses them.
void SanitizeSettings(AdjustmentSettings& settings);

// The record as the eight words every stage setter receives.
SettingsWords ToSettingsWords(const AdjustmentSettings& settings);

// ---------------------------------------------------------------- INI file

inline constexpr size_t kIniPathCapacity = platform::kPathCapacity;
inline constexpr size_t kSectionCapacity = 40;
inline constexpr size_t kProductNameCapacity = 30;

// String 1 when it is non-empty; else the module's file title in the Windows
// directory with its extension replaced by INI. Returns the length (0 when
// no path could be made).
size_t ComputeIniPath(char* out, size_t size);
// The product name, a dot and the host signature's four characters, most
// significant first: "Lustrado.8BIM".
size_t ComputeSectionName(uint32_t hostSig, char* out, size_t size);

// Value types of the key table.
enum IniValueType : uint8_t {
  iniBoolean = 0,  // 32-bit, stored as 0 or 1
  iniByte = 1,
  iniInt16 = 2,
  iniInt32 = 3,
  iniDouble = 4,
  iniString = 5,  // a text field of the row's size
};

struct IniKeyRow {
  const char* key;  // up to 31 characters
  IniValueType type;
  void* field;      // the field in the staging copy
  uint32_t size;    // bytes of the field
};

// One row at a time, in table order. Reading leaves a field whose key is
// missing or empty as it was and always succeeds; writing stops at the first
// key that cannot be written and returns -1.
[[nodiscard]] Status ReadIniRows(const IniKeyRow* rows, size_t count, const char* path, const char* section);
[[nodiscard]] Status WriteIniRows(const IniKeyRow* rows, size_t count, const char* path, const char* section);

// The settings through the nine-row key table and its staging copy. Values
// read are sanitised (SanitizeSettings) before they reach the record.
[[nodiscard]] Status ReadSettings(AdjustmentSettings& settings, const char* path, const char* section);
[[nodiscard]] Status WriteSettings(const AdjustmentSettings& settings, const char* path, const char* section);

// The module's key table (nine rows, over its staging copy).
const IniKeyRow* SettingsKeyTable(size_t* count);

// Tells the user the settings could not be saved to path (error box, no owner).
void ShowSaveFailure(const char* path);

// A number as the user's locale writes it: format ("%4.2f" or "%g") with the
// locale's decimal separator and leading-zero rule. Returns the length.
size_t NumberDisplayText(double value, const char* format, char* out, size_t size);

// ---------------------------------------------------------------- fan-out

// One setter with the parameter block it fills.
struct SettingsTarget {
  ParameterSetter setter;  // null while the stage is not part of the module
  void* block;
};

inline constexpr int kSettingsTargets = 6;

// SettingsTargets() (base/module_hooks.h) lists them; the table belongs to
// the module's built-in configuration, which knows the stages.

// Hands the (sanitised) settings to every setter, in order.
void SpreadSettings(const AdjustmentSettings& settings);

}  // namespace lustrado
