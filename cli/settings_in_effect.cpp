/*
 * Builds the settings of a run in layers, fixed defaults first, then saved values, then
 * command-line options, each layer overwriting what it supplies. An origin is kept for each
 * setting beside the values, and the description is printed from both by walking the schema.
 * Saving takes another path: a module session is opened on the settings and its Parameters step
 * run while a temporary message responder listens for errors.
 */
#include "cli/settings_in_effect.h"

#include <algorithm>

#include "hosting/session.h"
#include "platform/platform.h"

namespace lustrado::cli {

AdjustmentSettings LoadSavedSettings() { return hosting::LoadSavedSettings(kToolSignature, nullptr).values; }

void ApplyOverrides(const SettingOverrides& o, AdjustmentSettings& s) {
  if (o.contrast) s.contrastEnhancement = static_cast<int16_t>(*o.contrast);
  if (o.color) s.colorCorrection = static_cast<int16_t>(*o.color);
  if (o.sharpen) s.sharpening = static_cast<int16_t>(*o.sharpen);
  if (o.noise) s.noiseSuppression = static_cast<int16_t>(*o.noise);
  if (o.imageGamma) s.imageGamma = *o.imageGamma;
  if (o.monitorGamma) s.monitorGamma = *o.monitorGamma;
  // One option carries all three skin channels, so they are replaced together or not at all.
  if (o.skin) {
    s.prefSkinR = static_cast<uint8_t>((*o.skin)[0]);
    s.prefSkinG = static_cast<uint8_t>((*o.skin)[1]);
    s.prefSkinB = static_cast<uint8_t>((*o.skin)[2]);
  }
}

bool SaveSettingsThroughModule(const AdjustmentSettings& settings, std::string& reason) {
  hosting::ModuleSession session(kToolSignature, settings);
  // Here `reason` stays as the caller passed it; RunTool prints its own text when it is empty.
  if (!session.Ready()) return false;
  // The module tells of a failed save in an error box; the responder keeps
  // its text for the tool's one line.
  bool failed = false;
  // The lambda holds references to locals of this call, so the previous responder must be back in
  // place before the function returns.
  platform::MessageResponder previous =
      platform::SetMessageResponder([&failed, &reason](const platform::MessageRequest& request) {
        if (request.icon == platform::MessageIcon::error) failed = true;
        // The first message that has text is kept and later ones are ignored, so `reason` should
        // come in empty.
        if (reason.empty() && request.text) {
          reason = request.text;
          for (char& c : reason)
            if (c == '\n' || c == '\r') c = ' ';
        }
        return platform::DefaultAnswer(request.buttons);
      });
  const Status status = session.ConfirmParameters();
  platform::SetMessageResponder(previous);
  // Both tests are needed: the step can return noErr although an error box was shown on the way.
  return status == noErr && !failed;
}

SettingsInEffect ResolveSettings(const SettingOverrides& overrides, bool noConfig,
                                 std::vector<std::string>& warnings) {
  SettingsInEffect out;
  out.values = FixedDefaults();
  for (SettingOrigin& o : out.origin) o = SettingOrigin::defaults;
  if (!noConfig) {
    const hosting::SavedSettings saved = hosting::LoadSavedSettings(kToolSignature, &warnings);
    out.values = saved.values;
    for (int i = 0; i < kSettingCount; ++i)
      if (saved.saved[i]) out.origin[i] = SettingOrigin::saved;
  }
  ApplyOverrides(overrides, out.values);
  // Indexed like `origin` and kSettingsSchema, so the order must match the schema's; the skin
  // option fills three places because it sets three values.
  const bool given[kSettingCount] = {overrides.contrast.has_value(), overrides.color.has_value(),
                                     overrides.sharpen.has_value(),  overrides.noise.has_value(),
                                     overrides.imageGamma.has_value(), overrides.monitorGamma.has_value(),
                                     overrides.skin.has_value(),     overrides.skin.has_value(),
                                     overrides.skin.has_value()};
  for (int i = 0; i < kSettingCount; ++i)
    if (given[i]) out.origin[i] = SettingOrigin::option;
  return out;
}

std::string DescribeSettings(const SettingsInEffect& s) {
  std::string out;
  const std::string file = SettingsFilePath();
  for (int i = 0; i < kSettingCount; ++i) {
    const SettingRow& row = kSettingsSchema[i];
    std::string line = std::string(row.iniKey) + " = " + SettingNumber(row, GetSetting(s.values, row));
    // Pads to column 28 but leaves at least one space: "contrastEnhancement = 3" has 23 characters
    // and gets five, a line of 30 gets one.
    line.resize(std::max<size_t>(line.size() + 1, 28), ' ');
    switch (s.origin[i]) {
      case SettingOrigin::defaults: line += "(default)"; break;
      case SettingOrigin::saved: line += "(saved in " + file + ")"; break;
      case SettingOrigin::option: line += "(command line)"; break;
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace lustrado::cli
