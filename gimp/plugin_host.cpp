/*
 * Checks the procedure's arguments, packs and unpacks the last-used values, and runs corrections
 * through the hosting layer's session. Settings from numeric arguments are matched to the schema
 * by index, while stored ones are accepted by size and tag and then limited to the same ranges.
 * The session wraps the host's plain function pointers as callbacks. InterruptWatch provides one
 * of these: its signal handler sets a file-wide flag, which Abort reports when the module polls.
 */
#include "gimp/plugin_host.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "host/settings_schema.h"
#include "ui/preferences.h"

namespace lustrado::gimp {

namespace {

// "LUS" and the layout's number: data of another layout is not read.
constexpr uint8_t kLastValuesTag[4] = {'L', 'U', 'S', 2};

// "contrast must be from 1 to 5, not 6"; gammas with one decimal.
std::string RangeText(const SettingRow& row, double value) {
  char text[160];
  if (IsWholeNumber(row))
    std::snprintf(text, sizeof text, "%s must be from %d to %d, not %d", row.argument, static_cast<int>(row.low),
                  static_cast<int>(row.high), static_cast<int>(value));
  else
    std::snprintf(text, sizeof text, "%s must be from %.1f to %.1f, not %g", row.argument, row.low, row.high, value);
  return text;
}

// The type a signal handler may write; volatile makes each poll read it again.
volatile std::sig_atomic_t gInterrupt = 0;

void OnInterrupt(int signal) { gInterrupt = signal; }

constexpr int kWatchedSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Entry i holds the earlier action of kWatchedSignals[i], so both arrays and the loops over them
// need the same length.
struct sigaction gPrevious[3];

}  // namespace

void ArgumentValues(const ProcedureArguments& a, double v[kSettingCount]) {
  // CheckArguments pairs entry i with row i of kSettingsSchema, so this order must follow the
  // schema.
  const double values[kSettingCount] = {double(a.contrast), double(a.color), double(a.sharpen),
                                        double(a.noise),    a.imageGamma,     a.monitorGamma,
                                        double(a.skinR),    double(a.skinG),  double(a.skinB)};
  for (int i = 0; i < kSettingCount; ++i) v[i] = values[i];
}

std::string CheckArguments(const ProcedureArguments& a, AdjustmentSettings& settings) {
  double values[kSettingCount];
  ArgumentValues(a, values);
  // Filled on the side and copied out at the end, so a bad argument halfway leaves the caller's
  // settings as they were.
  AdjustmentSettings s{};
  for (int i = 0; i < kSettingCount; ++i) {
    const SettingRow& row = kSettingsSchema[i];
    // Written so that a NaN fails too.
    if (!(values[i] >= row.low && values[i] <= row.high)) return RangeText(row, values[i]);
    PutSetting(s, row, values[i]);
  }
  settings = s;
  return {};
}

// After the settings, one byte per part: 1 when it is left out.
std::vector<uint8_t> EncodeLastValues(const AdjustmentSettings& settings, const SkipParts& skip) {
  // The layout is 4 tag bytes, the raw bytes of the settings struct, then one byte per part. A
  // change to the struct or the order of parts that keeps the size is caught only by a new number
  // in the tag.
  std::vector<uint8_t> data(sizeof kLastValuesTag + sizeof settings + hosting::kPartCount);
  std::memcpy(data.data(), kLastValuesTag, sizeof kLastValuesTag);
  std::memcpy(data.data() + sizeof kLastValuesTag, &settings, sizeof settings);
  for (int i = 0; i < hosting::kPartCount; ++i)
    data[sizeof kLastValuesTag + sizeof settings + i] = skip.Has(hosting::kPartNames[i].part) ? 1 : 0;
  return data;
}

bool DecodeLastValues(const void* data, size_t size, AdjustmentSettings& settings, SkipParts& skip) {
  if (data == nullptr || size != sizeof kLastValuesTag + sizeof settings + hosting::kPartCount) return false;
  if (std::memcmp(data, kLastValuesTag, sizeof kLastValuesTag) != 0) return false;
  AdjustmentSettings read;
  const auto* bytes = static_cast<const uint8_t*>(data) + sizeof kLastValuesTag;
  std::memcpy(&read, bytes, sizeof read);
  SkipParts parts;
  for (int i = 0; i < hosting::kPartCount; ++i)
    if (bytes[sizeof read + i] != 0) parts.Add(hosting::kPartNames[i].part);
  // Reached only after size and tag have matched, so rejected data leaves both outputs untouched.
  skip = parts;
  // A gamma that is no number gets the default; then the schema's ranges.
  SanitizeSettings(read);
  LimitSettings(read, nullptr);
  settings = read;
  return true;
}

AdjustmentSettings LoadSavedSettings(std::vector<std::string>* warnings) {
  return hosting::LoadSavedSettings(kGimpSignature, warnings).values;
}

AdjustmentSettings LastOrSavedSettings(const void* data, size_t size, SkipParts& skip,
                                       std::vector<std::string>* warnings) {
  AdjustmentSettings settings{};
  if (DecodeLastValues(data, size, settings, skip)) return settings;
  // The fallback leaves no part out, whatever the caller's set held before.
  skip = {};
  return LoadSavedSettings(warnings);
}

ModuleSession::ModuleSession(const AdjustmentSettings& settings, HostAbortProc abortProc,
                             HostProgressProc progressProc, ColorServicesProc colorServices)
    : session_(kGimpSignature, settings) {
  session_.SetColorServices(colorServices);
  // The module's progress callback returns a bool; this one always says to go on, so stopping is
  // left to the abort callback.
  if (progressProc != nullptr)
    options_.progress = [progressProc](int32_t done, int32_t total) {
      progressProc(done, total);
      return true;
    };
  if (abortProc != nullptr) options_.abort = [abortProc] { return abortProc() != 0; };
}

Status ModuleSession::Correct(uint8_t* pixels, int32_t rows, int32_t cols, int32_t rowBytes) {
  hosting::Pixels px;
  px.data = pixels;
  px.rows = rows;
  px.cols = cols;
  px.rowBytes = rowBytes;
  return session_.Correct(px, options_);
}

InterruptWatch::InterruptWatch() {
  // Cleared before the handlers go in, so a signal from an earlier run cannot stop this one and a
  // new one is not wiped. The flag and saved handlers are shared, so only one watch may live at a
  // time.
  gInterrupt = 0;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < 3; ++i) sigaction(kWatchedSignals[i], &action, &gPrevious[i]);
}

InterruptWatch::~InterruptWatch() {
  // The flag is not cleared, so Signal still tells what arrived after the watch has ended.
  for (int i = 0; i < 3; ++i) sigaction(kWatchedSignals[i], &gPrevious[i], nullptr);
}

uint8_t InterruptWatch::Abort() { return gInterrupt != 0 ? 1 : 0; }

int InterruptWatch::Signal() { return static_cast<int>(gInterrupt); }

}  // namespace lustrado::gimp
