#include "gimp/plugin_host.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "module/entry.h"
#include "pipeline/pipeline.h"
#include "platform/platform.h"
#include "ui/preferences.h"

namespace lustrado::gimp {

namespace {

// "LUS" and the layout's number: data of another layout is not read.
constexpr uint8_t kLastValuesTag[4] = {'L', 'U', 'S', 2};
constexpr size_t kSkipBytes = 7;

void SkipBytes(const SkipParts& skip, uint8_t out[kSkipBytes]) {
  const bool parts[kSkipBytes] = {skip.levels, skip.gamma,   skip.contrast,    skip.skin,
                                  skip.sharpen, skip.borders, skip.displayGamma};
  for (size_t i = 0; i < kSkipBytes; ++i) out[i] = parts[i] ? 1 : 0;
}

std::string IntRangeText(const char* name, int32_t value, int32_t low, int32_t high) {
  char text[160];
  std::snprintf(text, sizeof text, "%s must be from %d to %d, not %d", name, static_cast<int>(low),
                static_cast<int>(high), static_cast<int>(value));
  return text;
}

std::string GammaRangeText(const char* name, double value, double low, double high) {
  char text[160];
  std::snprintf(text, sizeof text, "%s must be from %.1f to %.1f, not %g", name, low, high, value);
  return text;
}

bool HostRectEmpty(const HostRect& r) { return r.bottom <= r.top || r.right <= r.left; }

volatile std::sig_atomic_t gInterrupt = 0;

void OnInterrupt(int signal) { gInterrupt = signal; }

// The module's configuration with the skipped parts switched off, for one
// run; the slots of the parts that can be left out (slot 4 is always empty).
class SkippedParts {
 public:
  explicit SkippedParts(const SkipParts& skip) {
    PipelineConfig& config = StaticPipelineConfig();
    detectBorders_ = config.detectBorders;
    convertToMonitorGamma_ = config.convertToMonitorGamma;
    std::memcpy(stages_, config.stages, sizeof stages_);
    constexpr int levelsSlot = 0, gammaSlot = 1, contrastSlot = 2, skinSlot = 4, sharpenSlot = 5;
    if (skip.borders) config.detectBorders = 0;
    if (skip.displayGamma) config.convertToMonitorGamma = 0;
    if (skip.levels) config.stages[levelsSlot] = nullptr;
    if (skip.gamma) config.stages[gammaSlot] = nullptr;
    if (skip.contrast) config.stages[contrastSlot] = nullptr;
    if (skip.skin) config.stages[skinSlot] = nullptr;
    if (skip.sharpen) config.stages[sharpenSlot] = nullptr;
  }
  ~SkippedParts() {
    PipelineConfig& config = StaticPipelineConfig();
    config.detectBorders = detectBorders_;
    config.convertToMonitorGamma = convertToMonitorGamma_;
    std::memcpy(config.stages, stages_, sizeof stages_);
  }
  SkippedParts(const SkippedParts&) = delete;
  SkippedParts& operator=(const SkippedParts&) = delete;

 private:
  uint32_t detectBorders_;
  uint32_t convertToMonitorGamma_;
  StageFunction stages_[kStageSlots];
};

constexpr int kWatchedSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction gPrevious[3];

}  // namespace

std::string CheckArguments(const ProcedureArguments& a, AdjustmentSettings& settings) {
  const struct {
    const char* name;
    int32_t value;
  } strengths[] = {{"contrast", a.contrast}, {"color", a.color}, {"sharpen", a.sharpen}, {"noise", a.noise}};
  for (const auto& s : strengths) {
    if (s.value < kStrengthMin || s.value > kStrengthMax)
      return IntRangeText(s.name, s.value, kStrengthMin, kStrengthMax);
  }
  // Written so that a NaN fails too.
  if (!(a.imageGamma >= kImageGammaMin && a.imageGamma <= kImageGammaMax))
    return GammaRangeText("image-gamma", a.imageGamma, kImageGammaMin, kImageGammaMax);
  if (!(a.monitorGamma >= kMonitorGammaMin && a.monitorGamma <= kMonitorGammaMax))
    return GammaRangeText("monitor-gamma", a.monitorGamma, kMonitorGammaMin, kMonitorGammaMax);
  const struct {
    const char* name;
    int32_t value;
  } skin[] = {{"skin-r", a.skinR}, {"skin-g", a.skinG}, {"skin-b", a.skinB}};
  for (const auto& c : skin) {
    if (c.value < kSkinMin || c.value > kSkinMax) return IntRangeText(c.name, c.value, kSkinMin, kSkinMax);
  }

  AdjustmentSettings s{};
  s.contrastEnhancement = static_cast<int16_t>(a.contrast);
  s.colorCorrection = static_cast<int16_t>(a.color);
  s.sharpening = static_cast<int16_t>(a.sharpen);
  s.noiseSuppression = static_cast<int16_t>(a.noise);
  s.imageGamma = a.imageGamma;
  s.monitorGamma = a.monitorGamma;
  s.prefSkinR = static_cast<uint8_t>(a.skinR);
  s.prefSkinG = static_cast<uint8_t>(a.skinG);
  s.prefSkinB = static_cast<uint8_t>(a.skinB);
  settings = s;
  return {};
}

std::vector<uint8_t> EncodeLastValues(const AdjustmentSettings& settings, const SkipParts& skip) {
  std::vector<uint8_t> data(sizeof kLastValuesTag + sizeof settings + kSkipBytes);
  std::memcpy(data.data(), kLastValuesTag, sizeof kLastValuesTag);
  std::memcpy(data.data() + sizeof kLastValuesTag, &settings, sizeof settings);
  SkipBytes(skip, data.data() + sizeof kLastValuesTag + sizeof settings);
  return data;
}

bool DecodeLastValues(const void* data, size_t size, AdjustmentSettings& settings, SkipParts& skip) {
  if (data == nullptr || size != sizeof kLastValuesTag + sizeof settings + kSkipBytes) return false;
  if (std::memcmp(data, kLastValuesTag, sizeof kLastValuesTag) != 0) return false;
  AdjustmentSettings read;
  const auto* bytes = static_cast<const uint8_t*>(data) + sizeof kLastValuesTag;
  std::memcpy(&read, bytes, sizeof read);
  const uint8_t* parts = bytes + sizeof read;
  skip = SkipParts{parts[0] != 0, parts[1] != 0, parts[2] != 0, parts[3] != 0,
                   parts[4] != 0, parts[5] != 0, parts[6] != 0};
  SanitizeSettings(read);
  // Skin components are bytes and always valid; the gammas need the
  // dialog's ranges, which sanitising alone does not ensure.
  LimitDouble(read.imageGamma, kImageGammaMin, kImageGammaMax);
  LimitDouble(read.monitorGamma, kMonitorGammaMin, kMonitorGammaMax);
  settings = read;
  return true;
}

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
  ComputeSectionName(kGimpSignature, section, sizeof section);
  AdjustmentSettings read = settings;
  if (ReadSettings(read, path, section) == noErr) settings = read;
  return settings;
}

ModuleSession::ModuleSession(const AdjustmentSettings& settings, HostAbortProc abortProc,
                             HostProgressProc progressProc, ColorServicesProc colorServices) {
  handle_ = platform::AllocateMovableMemory(kParameterBlockSize);
  if (handle_ != nullptr) block_ = static_cast<char*>(platform::LockMovableMemory(handle_));
  if (block_ != nullptr) {
    char* data = block_ + sizeof(void*);
    std::memcpy(block_, &data, sizeof data);
    StoreBlockSettings(data, settings);
  }
  std::memset(&record_, 0, sizeof record_);
  record_.abortProc = abortProc;
  record_.progressProc = progressProc;
  record_.parameters = block_ != nullptr ? reinterpret_cast<char**>(block_) : nullptr;
  record_.hostSig = kGimpSignature;
  // GIMP manages colour itself and reports no monitor gamma: the user's own
  // value stands, and Start neither asks nor writes the INI file.
  record_.monitor.gamma = 0;
  record_.colorServices = colorServices;
}

ModuleSession::~ModuleSession() {
  if (handle_ != nullptr) platform::FreeMovableMemory(handle_);
}

AdjustmentSettings ModuleSession::Settings() const {
  return block_ != nullptr ? LoadBlockSettings(block_ + sizeof(void*)) : FixedDefaults();
}

Status ModuleSession::Call(int16_t selector) {
  intptr_t data = 0;
  int16_t result = 0;
  ENTRYPOINT1(selector, &record_, &data, &result);
  return result;
}

Status ModuleSession::ConfirmParameters() {
  if (block_ == nullptr) return memFullErr;
  return Call(filterSelectorParameters);
}

Status ModuleSession::Correct(uint8_t* pixels, int32_t rows, int32_t cols, int32_t rowBytes) {
  if (block_ == nullptr) return memFullErr;
  if (pixels == nullptr || rows <= 0 || cols <= 0 || rows > kMaxSide || cols > kMaxSide || rowBytes < cols * 3)
    return badArgumentErr;
  record_.filterRect = HostRect{0, 0, static_cast<int16_t>(rows), static_cast<int16_t>(cols)};
  SkippedParts skipped(skip_);

  Status status = Call(filterSelectorPrepare);
  if (status != noErr) return status;
  status = Call(filterSelectorStart);
  if (status != noErr) return status;
  // The module asks for the whole rectangle at once; a host still hands over
  // whatever outRect names, within the pixels it has.
  for (int round = 0; status == noErr && !HostRectEmpty(record_.outRect); ++round) {
    const HostRect r = record_.outRect;
    if (round == 16 || r.top < 0 || r.left < 0 || r.bottom > rows || r.right > cols) return badArgumentErr;
    record_.outData = pixels + static_cast<intptr_t>(r.top) * rowBytes + static_cast<intptr_t>(r.left) * 3;
    record_.outRowBytes = rowBytes;
    status = Call(filterSelectorContinue);
  }
  if (status != noErr) return status;
  return Call(filterSelectorFinish);
}

InterruptWatch::InterruptWatch() {
  gInterrupt = 0;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < 3; ++i) sigaction(kWatchedSignals[i], &action, &gPrevious[i]);
}

InterruptWatch::~InterruptWatch() {
  for (int i = 0; i < 3; ++i) sigaction(kWatchedSignals[i], &gPrevious[i], nullptr);
}

uint8_t InterruptWatch::Abort() { return gInterrupt != 0 ? 1 : 0; }

int InterruptWatch::Signal() { return static_cast<int>(gInterrupt); }

std::string DescribeStatus(Status status) {
  const char* what = "the correction failed";
  switch (status) {
    case userAbortStatus: what = "the correction was interrupted"; break;
    case memFullErr: what = "not enough memory for the correction"; break;
    case userCanceledErr: what = "the correction was cancelled"; break;
    case badArgumentErr: what = "the image cannot be corrected"; break;
    case openErr:
    case readErr:
    case ioErr: what = "a data file of the skin-tone correction could not be read"; break;
    default: break;
  }
  return std::string(what) + " (status " + std::to_string(status) + ")";
}

}  // namespace lustrado::gimp
