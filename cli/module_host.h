// The tool as the module's host: it drives ENTRYPOINT1 with a filter record
// of its own, as an editor does, and keeps the parameter block between runs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cli/options.h"
#include "host/settings.h"
#include "base/status.h"

namespace lustrado::cli {

// The tool's host signature; its settings live in section Lustrado.LCLI.
inline constexpr uint32_t kToolSignature = 0x4C434C49;  // 'LCLI'

// The saved settings: the module's defaults with the tool's INI section read
// over them (the same reader the module uses when it creates its block).
AdjustmentSettings LoadSavedSettings();
// The path of the settings file, for messages.
std::string SettingsFilePath();

// Lays the command-line values over the settings.
void ApplyOverrides(const SettingOverrides& overrides, AdjustmentSettings& settings);

// Where a setting of the run came from.
enum class SettingOrigin { defaults, saved, option };
inline constexpr int kSettingCount = 9;

struct SettingsInEffect {
  AdjustmentSettings values;
  SettingOrigin origin[kSettingCount];  // in the order of the INI keys
};

// Defaults, then the saved settings (unless noConfig), then the options.
// Saved values outside the dialog's ranges are limited to them, each with a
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

// Corrects rows x cols pixels of three interleaved 8-bit channels in place:
// Prepare, Start, Continue until the module empties the rectangles, Finish.
// The parts in `skip` are switched off in the module's pipeline for this run.
// The record reports no monitor gamma, so Start neither asks nor saves.
[[nodiscard]] Status CorrectThroughModule(uint8_t* pixels, uint32_t rows, uint32_t cols, int32_t rowBytes,
                                          const AdjustmentSettings& settings, const SkipSet& skip);

// A status for a message: "out of memory (-108)".
std::string DescribeStatus(Status status);

}  // namespace lustrado::cli
