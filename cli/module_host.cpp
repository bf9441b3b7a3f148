#include "cli/module_host.h"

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

void PrepareRecord(FilterRecord& record, char** parameters) {
  std::memset(&record, 0, sizeof record);
  record.abortProc = HostAbort;
  record.progressProc = HostProgress;
  record.parameters = parameters;
  record.hostSig = kToolSignature;
  record.monitor.gamma = 0;  // unknown: Start neither asks nor writes the INI file
}

Status Call(int16_t selector, FilterRecord& record) {
  intptr_t data = 0;
  int16_t result = 0;
  ENTRYPOINT1(selector, &record, &data, &result);
  return result;
}

bool HostRectEmpty(const HostRect& r) { return r.bottom <= r.top || r.right <= r.left; }

}  // namespace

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
  AdjustmentSettings read = settings;
  if (ReadSettings(read, path, section) == noErr) settings = read;
  return settings;
}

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

bool SaveSettingsThroughModule(const AdjustmentSettings& settings) {
  ParameterBlock block(settings);
  if (!block.Handle()) return false;
  // The module tells of a failed save in an error box; the responder counts it.
  bool failed = false;
  platform::MessageResponder previous =
      platform::SetMessageResponder([&failed](const platform::MessageRequest& request) {
        if (request.icon == platform::MessageIcon::error) failed = true;
        PrintLine(std::string("lustrado: ") + (request.text ? request.text : ""));
        return platform::DefaultAnswer(request.buttons);
      });
  FilterRecord record;
  PrepareRecord(record, block.Handle());
  const Status status = Call(filterSelectorParameters, record);
  platform::SetMessageResponder(previous);
  return status == noErr && !failed;
}

Status CorrectThroughModule(uint8_t* pixels, uint32_t rows, uint32_t cols, int32_t rowBytes,
                            const AdjustmentSettings& settings, const SkipSet& skip) {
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
    if (round == 16 || r.top < 0 || r.left < 0 || r.bottom > static_cast<int32_t>(rows) ||
        r.right > static_cast<int32_t>(cols))
      return badArgumentErr;
    record.outData = pixels + static_cast<intptr_t>(r.top) * rowBytes + static_cast<intptr_t>(r.left) * 3;
    record.outRowBytes = rowBytes;
    status = Call(filterSelectorContinue, record);
  }
  if (status != noErr) return status;
  return Call(filterSelectorFinish, record);
}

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
