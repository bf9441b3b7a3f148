// The procedure's arguments after run-mode, image and drawable, as both
// GIMPs register them: the settings in the order of the INI keys, then the
// parts that can be left out. 2.10's plug-in-lustrado takes the settings
// only; its plug-in-lustrado-parts and GIMP 3's procedure take both.
#pragma once
#include "gimp/plugin_host.h"

namespace lustrado::gimp {

// A row of the settings schema as the procedures register it.
struct SettingArgument {
  const char* name;   // the procedure's argument: contrast, image-gamma, skin-r
  const char* label;  // the dialog's label
  const char* help;
  bool real;          // a double; else an integer
  double low, high, byDefault;
};
inline constexpr int kSettingArgumentCount = kSettingCount;
const SettingArgument* SettingArguments();

struct PartArgument {
  const char* name;   // skip-levels ...
  const char* label;
  const char* help;
};
inline constexpr int kPartArgumentCount = hosting::kPartCount;  // in the order of hosting::kPartNames
const PartArgument* PartArguments();

inline constexpr char kPartsProcedureName[] = "plug-in-lustrado-parts";

// The values in argument order into the settings and the parts left out.
struct ProcedureValues {
  double settings[kSettingArgumentCount];
  bool skip[kPartArgumentCount];
};
// The problem text of CheckArguments, or empty with settings and skip filled.
std::string ReadArgumentValues(const ProcedureValues& values, AdjustmentSettings& settings, SkipParts& skip);
// The part of argument i of the parts, and setting it.
bool SkipPart(const SkipParts& skip, int i);
void SetSkipPart(SkipParts& skip, int i, bool on);
// A text that changes with every value, for knowing when to correct again.
std::string ChoiceKey(const ProcedureValues& values);

}  // namespace lustrado::gimp
