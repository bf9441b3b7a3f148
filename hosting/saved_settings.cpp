#include "hosting/saved_settings.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "hosting/module_lock.h"
#include "platform/platform.h"

namespace lustrado::hosting {

std::string SettingsFilePath() {
  char path[kIniPathCapacity] = {};
  ComputeIniPath(path, sizeof path);
  return path;
}

std::string SettingsSection(uint32_t hostSignature) {
  char section[kSectionCapacity] = {};
  ComputeSectionName(hostSignature, section, sizeof section);
  return section;
}

namespace {

// Whether the module's reader takes the whole text as the number: decimal
// digits with a point (and for gammas an exponent), blanks around. Anything
// else ("12abc", "0x10", "nan") it reads only in part or not at all.
bool PlainDecimal(const char* text, bool whole) {
  const char* p = text;
  auto digits = [&p]() {
    const char* from = p;
    while (*p >= '0' && *p <= '9') ++p;
    return p != from;
  };
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '+' || *p == '-') ++p;
  bool any = digits();
  if (*p == '.') {
    ++p;
    any = digits() || any;
  }
  if (!any) return false;
  if (!whole && (*p == 'e' || *p == 'E')) {
    ++p;
    if (*p == '+' || *p == '-') ++p;
    if (!digits()) return false;
  }
  while (*p == ' ' || *p == '\t') ++p;
  return *p == '\0';
}

// Why the saved settings cannot be read at all, or empty when they can.
// Windows reads its profile files itself.
std::string UnreadableBecause([[maybe_unused]] const char* path) {
#ifdef _WIN32
  return {};
#else
  switch (platform::InspectProfileFile(path)) {
    case platform::ProfileFileState::notRegular: return "it is not a regular file";
    case platform::ProfileFileState::tooLarge:
      return "it is larger than " + std::to_string(platform::kMaxProfileFileBytes >> 20) + " MiB";
    case platform::ProfileFileState::unreadable: return "it cannot be read";
    default: return {};
  }
#endif
}

}  // namespace

SavedSettings LoadSavedSettings(uint32_t hostSignature, std::vector<std::string>* warnings) {
  SavedSettings out;
  out.values = FixedDefaults();
  for (bool& s : out.saved) s = false;
  // The reader's staging copy is module state.
  std::lock_guard<std::mutex> hold(ModuleLock());
  const std::string path = SettingsFilePath();
  if (path.empty()) return out;
  if (const std::string unreadable = UnreadableBecause(path.c_str()); !unreadable.empty()) {
    if (warnings != nullptr) warnings->push_back(path + ": " + unreadable + "; the settings saved there are not used");
    return out;
  }
  const std::string section = SettingsSection(hostSignature);
  AdjustmentSettings read = out.values;
  if (ReadSettings(read, path.c_str(), section.c_str()) == noErr) out.values = read;

  // The module's reader keeps strengths in 1..5 and gammas positive; the
  // schema's ranges are narrower, and a byte wraps around. So each value is
  // judged again from its text.
  for (int i = 0; i < kSettingCount; ++i) {
    const SettingRow& row = kSettingsSchema[i];
    char text[64] = {};
    if (platform::ReadProfileText(path.c_str(), section.c_str(), row.iniKey, "", text, sizeof text) == 0) continue;
    out.saved[i] = true;
    if (!PlainDecimal(text, IsWholeNumber(row))) {
      // What the module's reader made of it, within the schema's range.
      double used = GetSetting(out.values, row);
      LimitSetting(row, used);
      PutSetting(out.values, row, used);
      if (warnings != nullptr)
        warnings->push_back(path + ": " + row.iniKey + "=" + text + " is not a number; " + SettingNumber(row, used) +
                            " is used");
      continue;
    }
    double v = std::strtod(text, nullptr);
    if (!LimitSetting(row, v)) {
      if (warnings != nullptr) warnings->push_back(path + ": " + OutOfRangeWarning(row, text, v));
      PutSetting(out.values, row, v);
    }
  }
  return out;
}

namespace {

struct StatusText {
  const char* line;
  const char* sentence;
};

StatusText TextOf(Status status) {
  switch (status) {
    case userAbortStatus: return {"interrupted", "the correction was interrupted"};
    case memFullErr: return {"not enough memory", "not enough memory for the correction"};
    case userCanceledErr: return {"cancelled", "the correction was cancelled"};
    case badArgumentErr: return {"the image cannot be corrected", "the image cannot be corrected"};
    case openErr:
    case readErr:
    case ioErr:
      return {"a data file of the skin-tone correction could not be read",
              "a data file of the skin-tone correction could not be read"};
    default: return {"the correction failed", "the correction failed"};
  }
}

}  // namespace

std::string DescribeStatus(Status status) {
  return std::string(TextOf(status).line) + " (status " + std::to_string(status) + ")";
}

std::string DescribeStatusSentence(Status status) {
  return std::string(TextOf(status).sentence) + " (status " + std::to_string(status) + ")";
}

}  // namespace lustrado::hosting
