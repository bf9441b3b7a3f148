/*
 * Turns the flat argument lists that the GIMP procedures receive into the module's settings and
 * set of skipped parts. The tables describe the arguments for registration, and ReadArgumentValues
 * takes the values back by the same index, so position is all that ties a value to its meaning.
 */
#include "gimp/procedure_arguments.h"

#include <array>
#include <cstdio>

#include "host/settings_schema.h"

namespace lustrado::gimp {

namespace {

// Entry i stands for hosting::kPartNames[i], which supplies the part itself, so both tables must
// keep the same order.
constexpr PartArgument kParts[kPartArgumentCount] = {
    {"skip-levels", "Levels and color cast", "Leave out the levels and the colour-cast removal"},
    {"skip-gamma", "Gamma", "Leave out the gamma estimation with saturation compensation"},
    {"skip-contrast", "Contrast", "Leave out the contrast equalisation"},
    {"skip-skin", "Skin tone", "Leave out the skin-tone correction"},
    {"skip-sharpen", "Sharpening", "Leave out the sharpening and noise suppression"},
    {"skip-borders", "Border detection", "Leave out the detection of uniform borders"},
    {"skip-display-gamma", "Monitor gamma", "Leave out the conversion to the monitor's gamma"},
};

}  // namespace

// The settings schema's rows, as the procedures name them.
const SettingArgument* SettingArguments() {
  static const auto arguments = [] {
    std::array<SettingArgument, kSettingArgumentCount> a{};
    for (int i = 0; i < kSettingArgumentCount; ++i) {
      const SettingRow& row = kSettingsSchema[i];
      a[i] = {row.argument, row.label, row.help, !IsWholeNumber(row), row.low, row.high, row.defaultValue};
    }
    return a;
  }();
  return arguments.data();
}
const PartArgument* PartArguments() { return kParts; }

std::string ReadArgumentValues(const ProcedureValues& v, AdjustmentSettings& settings, SkipParts& skip) {
  // Values 4 and 5 stay doubles, the others are cut towards zero; on a problem skip keeps its old
  // value.
  auto whole = [&](int i) { return static_cast<int32_t>(v.settings[i]); };
  const ProcedureArguments a = {whole(0),      whole(1),      whole(2), whole(3), v.settings[4],
                                v.settings[5], whole(6),      whole(7), whole(8)};
  std::string problem = CheckArguments(a, settings);
  if (!problem.empty()) return problem;
  SkipParts parts;
  for (int i = 0; i < kPartArgumentCount; ++i)
    if (v.skip[i]) parts.Add(hosting::kPartNames[i].part);
  skip = parts;
  return {};
}

bool SkipPart(const SkipParts& skip, int i) { return skip.Has(hosting::kPartNames[i].part); }

void SetSkipPart(SkipParts& skip, int i, bool on) {
  // Rebuilds the set from empty, so clearing a part needs no removal.
  SkipParts parts;
  for (int j = 0; j < kPartArgumentCount; ++j)
    if (j == i ? on : SkipPart(skip, j)) parts.Add(hosting::kPartNames[j].part);
  skip = parts;
}

std::string ChoiceKey(const ProcedureValues& v) {
  std::string key;
  char text[40];
  for (double s : v.settings) {
    // Seventeen digits tell any two different finite doubles apart, and the blank keeps 1, 12 from
    // reading like 11, 2.
    std::snprintf(text, sizeof text, "%.17g ", s);
    key += text;
  }
  for (bool b : v.skip) key += b ? '1' : '0';
  return key;
}

}  // namespace lustrado::gimp
