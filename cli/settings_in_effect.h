// The settings of a run of the tool: the saved ones (through the hosting
// layer) with the command-line values laid over them, and --save-settings.
#pragma once
#include <string>
#include <vector>

#include "cli/options.h"
#include "host/settings.h"
#include "host/settings_schema.h"
#include "hosting/parts.h"
#include "hosting/saved_settings.h"

namespace lustrado::cli {

using hosting::kToolSignature;
using hosting::SettingsFilePath;

// The saved settings of section Lustrado.LCLI over the module's defaults,
// limited to the schema's ranges (the warnings are dropped).
AdjustmentSettings LoadSavedSettings();

// Lays the command-line values over the settings.
void ApplyOverrides(const SettingOverrides& overrides, AdjustmentSettings& settings);

// Where a setting of the run came from.
enum class SettingOrigin { defaults, saved, option };
using lustrado::kSettingCount;

struct SettingsInEffect {
  AdjustmentSettings values;
  SettingOrigin origin[kSettingCount];  // in the order of the INI keys
};

// Defaults, then the saved settings (unless noConfig), then the options.
// Saved values outside the schema's ranges are limited to them, each with a
// warning naming the file and the key.
SettingsInEffect ResolveSettings(const SettingOverrides& overrides, bool noConfig,
                                 std::vector<std::string>& warnings);
// One line per setting: "contrastEnhancement = 3   (default)".
std::string DescribeSettings(const SettingsInEffect& settings);

// Runs the Parameters step with the given settings in the parameter block;
// natively the Preferences step accepts them as they are and the module
// writes them to the INI file. False when the module reported that it could
// not save them; `reason` then holds the module's message.
bool SaveSettingsThroughModule(const AdjustmentSettings& settings, std::string& reason);

using hosting::DescribeStatus;

}  // namespace lustrado::cli
