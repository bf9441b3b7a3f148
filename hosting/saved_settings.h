// The settings a host saved, and the module's statuses as users read them:
// one copy for every host.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "host/settings.h"
#include "host/settings_schema.h"

namespace lustrado::hosting {

// Host signatures of the native hosts; each keeps its own INI section.
inline constexpr uint32_t kToolSignature = 0x4C434C49;  // 'LCLI'
inline constexpr uint32_t kGimpSignature = 0x47494D50;  // 'GIMP'

// The settings file (LUSTRADO.INI in the module's settings folder); empty
// when no path can be made.
std::string SettingsFilePath();
// "Lustrado.LCLI" for the tool's signature.
std::string SettingsSection(uint32_t hostSignature);

struct SavedSettings {
  AdjustmentSettings values;
  bool saved[kSettingCount];  // the row's key was in the host's section
};

// The module's defaults with the host's section read over them through the
// module's own reader, then limited to the schema's ranges with one warning
// per value changed: "PATH: monitorGamma=9 is outside 0.5 to 4; 4 is used".
// The file itself is left as it is.
SavedSettings LoadSavedSettings(uint32_t hostSignature, std::vector<std::string>* warnings);

// A status for a message line: "not enough memory (status -108)".
std::string DescribeStatus(Status status);
// The same as a sentence about the correction, for a dialog:
// "not enough memory for the correction (status -108)".
std::string DescribeStatusSentence(Status status);

}  // namespace lustrado::hosting
