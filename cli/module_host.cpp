/*
 * Plays the host application for the correction module: it works out the settings, then drives the
 * module through its single entry point with a sequence of selectors. Settings are layered, with
 * fixed defaults first, the INI file over them and command-line overrides last, and the origin of
 * each value is recorded for display. Correcting a photograph and saving settings both copy the
 * finished settings into a ParameterBlock, attach it to a zeroed FilterRecord and send selectors
 * through Call.
 */
#include "cli/module_host.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/skip_stages.h"
#include "cli/terminal.h"
#include "module/entry.h"
#include "host/filter_record.h"
#include "platform/platform.h"

namespace lustrado::cli {
namespace {

// The host's parameter block: a movable block used as a handle, its first
// pointer holding the address of the settings that follow. The host owns it.
class ParameterBlock {
 public:
  // The first pointer-sized slot holds the address just behind itself, where the settings are
  // copied; with 8-byte pointers they start at offset 8. kParameterBlockSize must cover the
  // pointer and the settings together. If allocation or locking fails, Handle() stays null, and
  // callers have to test for that.
  explicit ParameterBlock(const AdjustmentSettings& settings) {
    handle_ = platform::AllocateMovableMemory(kParameterBlockSize);
    if (!handle_) return;
    block_ = static_cast<char*>(platform::LockMovableMemory(handle_));
    if (!block_) return;
    char* data = block_ + sizeof(void*);
    std::memcpy(block_, &data, sizeof data);
    std::memcpy(data, &settings, sizeof settings);
  }
  ~ParameterBlock() {
    if (handle_) platform::FreeMovableMemory(handle_);
  }
  ParameterBlock(const ParameterBlock&) = delete;
  ParameterBlock& operator=(const ParameterBlock&) = delete;
  char** Handle() const { return reinterpret_cast<char**>(block_); }

 private:
  void* handle_ = nullptr;
  char* block_ = nullptr;
};

// Clearing the record first leaves each field not set here null or zero, including both
// rectangles. The record only borrows `parameters`, so the ParameterBlock must outlive the last
// Call.
void PrepareRecord(FilterRecord& record, char** parameters) {
  std::memset(&record, 0, sizeof record);
  record.abortProc = HostAbort;
  record.progressProc = HostProgress;
  record.parameters = parameters;
  record.hostSig = kToolSignature;
  record.monitor.gamma = 0;  // unknown: Start neither asks nor writes the INI file
}

// `data` starts at zero for each selector and is dropped afterwards, so whatever has to last from
// one selector to the next must live in the record or in the module itself.
Status Call(int16_t selector, FilterRecord& record) {
  intptr_t data = 0;
  int16_t result = 0;
  ENTRYPOINT1(selector, &record, &data, &result);
  return result;
}

// Equal or reversed edges count as empty, so an all-zero outRect ends the loop in
// CorrectThroughModule.
bool HostRectEmpty(const HostRect& r) { return r.bottom <= r.top || r.right <= r.left; }

}  // namespace

// The buffer starts zeroed, so a path that is never written comes back as an empty string.
std::string SettingsFilePath() {
  char path[kIniPathCapacity] = {};
  ComputeIniPath(path, sizeof path);
  return path;
}

AdjustmentSettings LoadSavedSettings() {
  AdjustmentSettings settings = FixedDefaults();
  char path[kIniPathCapacity] = {};
  char section[kSectionCapacity] = {};
  if (ComputeIniPath(path, sizeof path) == 0) return settings;
  ComputeSectionName(kToolSignature, section, sizeof section);
  // Reading goes into a copy, so a read that fails halfway cannot leave a mixture of saved and
  // default values.
  AdjustmentSettings read = settings;
  if (ReadSettings(read, path, section) == noErr) settings = read;
  return settings;
}

// Options without a value leave the setting as it is. The casts do not clamp, so values must
// arrive in range: a skin component of 256 would become 0.
void ApplyOverrides(const SettingOverrides& o, AdjustmentSettings& s) {
  if (o.contrast) s.contrastEnhancement = static_cast<int16_t>(*o.contrast);
  if (o.color) s.colorCorrection = static_cast<int16_t>(*o.color);
  if (o.sharpen) s.sharpening = static_cast<int16_t>(*o.sharpen);
  if (o.noise) s.noiseSuppression = static_cast<int16_t>(*o.noise);
  if (o.imageGamma) s.imageGamma = *o.imageGamma;
  if (o.monitorGamma) s.monitorGamma = *o.monitorGamma;
  if (o.skin) {
    s.prefSkinR = static_cast<uint8_t>((*o.skin)[0]);
    s.prefSkinG = static_cast<uint8_t>((*o.skin)[1]);
    s.prefSkinB = static_cast<uint8_t>((*o.skin)[2]);
  }
}

// Succeeds only if the selector returns noErr and no error box came up. `reason` may stay empty on
// failure, for instance when the parameter block could not be allocated.
bool SaveSettingsThroughModule(const AdjustmentSettings& settings, std::string& reason) {
  ParameterBlock block(settings);
  if (!block.Handle()) return false;
  // The module tells of a failed save in an error box; the responder keeps
  // its text for the tool's one line.
  bool failed = false;
  platform::MessageResponder previous =
      platform::SetMessageResponder([&failed, &reason](const platform::MessageRequest& request) {
        if (request.icon == platform::MessageIcon::error) failed = true;
        // The first text wins, whatever its icon, and only if the caller passed `reason` in empty.
        if (reason.empty() && request.text) {
          reason = request.text;
          for (char& c : reason)
            if (c == '\n' || c == '\r') c = ' ';
        }
        return platform::DefaultAnswer(request.buttons);
      });
  FilterRecord record;
  PrepareRecord(record, block.Handle());
  const Status status = Call(filterSelectorParameters, record);
  // The responder refers to locals of this function, so the previous one has to be back in place
  // before it returns.
  platform::SetMessageResponder(previous);
  return status == noErr && !failed;
}

// Hands the module pointers straight into `pixels`, three bytes a pixel with rows `rowBytes`
// apart. The selectors run in the order prepare, start, continue, finish, and the first failing
// status ends the run and is returned.
Status CorrectThroughModule(uint8_t* pixels, uint32_t rows, uint32_t cols, int32_t rowBytes,
                            const AdjustmentSettings& settings, const SkipSet& skip) {
  // The rectangle's edges are 16-bit signed: 32768 would turn into -32768 and make it look empty.
  if (rows == 0 || cols == 0 || rows > 32767 || cols > 32767) return badArgumentErr;
  ParameterBlock block(settings);
  if (!block.Handle()) return memFullErr;
  FilterRecord record;
  PrepareRecord(record, block.Handle());
  record.filterRect = HostRect{0, 0, static_cast<int16_t>(rows), static_cast<int16_t>(cols)};

  Status status = Call(filterSelectorPrepare, record);
  if (status != noErr) return status;
  status = Call(filterSelectorStart, record);
  if (status != noErr) return status;

  // The parts left out are switched off for this run only.
  SkippedStages skipped(skip);
  // Continue until the module has taken the whole rectangle; it asks for all
  // of it at once, but a host hands over whatever outRect names.
  for (int round = 0; status == noErr && !HostRectEmpty(record.outRect); ++round) {
    const HostRect r = record.outRect;
    // The rectangle comes from the module, so it is checked before it becomes a pointer into
    // `pixels`. The round limit stops a module that never empties outRect: rounds 0 to 15 are
    // served, a seventeenth request fails.
    if (round == 16 || r.top < 0 || r.left < 0 || r.bottom > static_cast<int32_t>(rows) ||
        r.right > static_cast<int32_t>(cols))
      return badArgumentErr;
    // With rowBytes 300, top 2 and left 5 the offset is 2 × 300 + 5 × 3 = 615. Widening comes
    // before the multiplication because 32767 rows of 98301 bytes, about 3.2 billion, exceed a
    // signed 32-bit integer.
    record.outData = pixels + static_cast<intptr_t>(r.top) * rowBytes + static_cast<intptr_t>(r.left) * 3;
    record.outRowBytes = rowBytes;
    status = Call(filterSelectorContinue, record);
  }
  if (status != noErr) return status;
  // Reached only when each continue call succeeded. `skipped` is still alive during this call and
  // is destroyed after it.
  return Call(filterSelectorFinish, record);
}

namespace {

// Both limits are inclusive. `whole` settings are truncated, printed without decimals and may not
// have an exponent.
struct SettingKey {
  const char* key;
  double lo, hi;
  bool whole;
};

// The position in this table is the setting's index in Get, Put, the origin array and the `given`
// list of ResolveSettings. A new or moved entry has to change in all of them together.
constexpr SettingKey kKeys[kSettingCount] = {
    {"contrastEnhancement", 1, 5, true}, {"colorCorrection", 1, 5, true}, {"sharpening", 1, 5, true},
    {"noiseSuppression", 1, 5, true},    {"imageGamma", 1.0, 2.5, false}, {"monitorGamma", 0.5, 4.0, false},
    {"prefSkinR", 0, 255, true},         {"prefSkinG", 0, 255, true},     {"prefSkinB", 0, 255, true},
};

double Get(const AdjustmentSettings& s, int i) {
  switch (i) {
    case 0: return s.contrastEnhancement;
    case 1: return s.colorCorrection;
    case 2: return s.sharpening;
    case 3: return s.noiseSuppression;
    case 4: return s.imageGamma;
    case 5: return s.monitorGamma;
    case 6: return s.prefSkinR;
    case 7: return s.prefSkinG;
    default: return s.prefSkinB;
  }
}

// The integer casts drop the fraction and do not clamp, so ResolveSettings passes values through
// Limited first.
void Put(AdjustmentSettings& s, int i, double v) {
  switch (i) {
    case 0: s.contrastEnhancement = static_cast<int16_t>(v); break;
    case 1: s.colorCorrection = static_cast<int16_t>(v); break;
    case 2: s.sharpening = static_cast<int16_t>(v); break;
    case 3: s.noiseSuppression = static_cast<int16_t>(v); break;
    case 4: s.imageGamma = v; break;
    case 5: s.monitorGamma = v; break;
    case 6: s.prefSkinR = static_cast<uint8_t>(v); break;
    case 7: s.prefSkinG = static_cast<uint8_t>(v); break;
    default: s.prefSkinB = static_cast<uint8_t>(v); break;
  }
}

// %g drops trailing zeros, so 2.20 is shown as 2.2, and keeps six significant digits.
std::string Number(double v, bool whole) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, whole ? "%.0f" : "%g", v);
  return buffer;
}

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
    // digits() has to stand first: the other way round, "1.5" would skip the call, leave the 5
    // unread and be refused at the end. One side of the point is enough, so "5." and ".5" pass
    // while "." does not.
    any = digits() || any;
  }
  if (!any) return false;
  // For a whole setting the "e" stays unread and fails the final test, so "1e1" is accepted for a
  // gamma but not for a strength. "2e" is refused for both.
  if (!whole && (*p == 'e' || *p == 'E')) {
    ++p;
    if (*p == '+' || *p == '-') ++p;
    if (!digits()) return false;
  }
  while (*p == ' ' || *p == '\t') ++p;
  return *p == '\0';
}

double Limited(double v, const SettingKey& k) { return v < k.lo ? k.lo : v > k.hi ? k.hi : v; }

// Why the saved settings cannot be read at all, or empty when they can.
std::string UnreadableBecause(const char* path) {
  // States not listed here give an empty string, which ResolveSettings takes as no objection.
  switch (platform::InspectProfileFile(path)) {
    case platform::ProfileFileState::notRegular: return "it is not a regular file";
    case platform::ProfileFileState::tooLarge:
      return "it is larger than " + std::to_string(platform::kMaxProfileFileBytes >> 20) + " MiB";
    case platform::ProfileFileState::unreadable: return "it cannot be read";
    default: return {};
  }
}

}  // namespace

// The values come from LoadSavedSettings; each key's raw text is then read a second time to learn
// whether it was saved and whether it fits the range. Trouble with the file leads to warnings,
// never to a failure. With `noConfig` the file is not consulted.
SettingsInEffect ResolveSettings(const SettingOverrides& overrides, bool noConfig,
                                 std::vector<std::string>& warnings) {
  SettingsInEffect out;
  out.values = FixedDefaults();
  for (SettingOrigin& o : out.origin) o = SettingOrigin::defaults;
  if (!noConfig) {
    out.values = LoadSavedSettings();
    char path[kIniPathCapacity] = {};
    char section[kSectionCapacity] = {};
    const std::string unreadable = ComputeIniPath(path, sizeof path) != 0 ? UnreadableBecause(path) : "";
    if (!unreadable.empty())
      warnings.push_back(std::string(path) + ": " + unreadable + "; the settings saved there are not used");
    if (path[0] != '\0' && unreadable.empty()) {
      ComputeSectionName(kToolSignature, section, sizeof section);
      for (int i = 0; i < kSettingCount; ++i) {
        char text[64] = {};
        // The fallback is empty, so a result of 0 means there is no text for this key, and its
        // origin stays `defaults`.
        if (platform::ReadProfileText(path, section, kKeys[i].key, "", text, sizeof text) == 0) continue;
        out.origin[i] = SettingOrigin::saved;
        // The module's reader keeps strengths in 1..5 and gammas positive;
        // the dialog's ranges are narrower, and a byte wraps around.
        if (!PlainDecimal(text, kKeys[i].whole)) {
          // What the module's reader made of it, within the tool's range.
          const double used = Limited(Get(out.values, i), kKeys[i]);
          Put(out.values, i, used);
          warnings.push_back(std::string(path) + ": " + kKeys[i].key + "=" + text + " is not a number; " +
                             Number(used, kKeys[i].whole) + " is used");
          continue;
        }
        // The text is tested rather than the stored value, which may already have been narrowed: a
        // skin value of 300 wraps to 44 in a byte and would look valid. From the text it is seen
        // as 300, and 255 is used with a warning.
        double v = std::strtod(text, nullptr);
        // Truncation precedes the range test: for a strength, 5.9 counts as 5 and passes, while
        // 0.9 counts as 0 and is raised to 1.
        if (kKeys[i].whole) v = std::trunc(v);
        if (v < kKeys[i].lo || v > kKeys[i].hi) {
          const double limited = Limited(v, kKeys[i]);
          warnings.push_back(std::string(path) + ": " + kKeys[i].key + "=" + text + " is outside " +
                             Number(kKeys[i].lo, kKeys[i].whole) + " to " + Number(kKeys[i].hi, kKeys[i].whole) +
                             "; " + Number(limited, kKeys[i].whole) + " is used");
          Put(out.values, i, limited);
        }
      }
    }
  }
  const AdjustmentSettings before = out.values;
  // Overrides go in last and so win over the file; the limits above are not applied to them.
  ApplyOverrides(overrides, out.values);
  // The order follows kKeys; the single skin option accounts for the last three entries.
  const bool given[kSettingCount] = {overrides.contrast.has_value(), overrides.color.has_value(),
                                     overrides.sharpen.has_value(),  overrides.noise.has_value(),
                                     overrides.imageGamma.has_value(), overrides.monitorGamma.has_value(),
                                     overrides.skin.has_value(),     overrides.skin.has_value(),
                                     overrides.skin.has_value()};
  for (int i = 0; i < kSettingCount; ++i)
    if (given[i]) out.origin[i] = SettingOrigin::option;
  (void)before;
  return out;
}

std::string DescribeSettings(const SettingsInEffect& s) {
  std::string out;
  const std::string file = SettingsFilePath();
  for (int i = 0; i < kSettingCount; ++i) {
    std::string line = std::string(kKeys[i].key) + " = " + Number(Get(s.values, i), kKeys[i].whole);
    // Pads to 28 characters so that the origins line up, with at least one blank: "sharpening = 3"
    // grows from 14 to 28, a line of 30 to 31.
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

// The number is added because one phrase can cover several codes: openErr, readErr and ioErr share
// theirs, and unlisted codes get the general one.
std::string DescribeStatus(Status status) {
  const char* what = "the correction failed";
  switch (status) {
    case userAbortStatus: what = "interrupted"; break;
    case memFullErr: what = "not enough memory"; break;
    case userCanceledErr: what = "cancelled"; break;
    case badArgumentErr: what = "the image cannot be corrected"; break;
    case openErr:
    case readErr:
    case ioErr: what = "a data file of the skin-tone correction could not be read"; break;
    default: break;
  }
  return std::string(what) + " (status " + std::to_string(status) + ")";
}

}  // namespace lustrado::cli
