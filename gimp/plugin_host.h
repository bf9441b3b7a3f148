// The GIMP plug-in as the module's host, without GIMP itself: the filter
// record it hands to ENTRYPOINT1, the parameter block it keeps, the procedure
// arguments it checks and the last values it stores between runs. The parts
// that talk to GIMP (pixels, progress bar, dialog) sit in plugin_main.cpp and
// preferences_gtk.cpp.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/progress.h"
#include "base/status.h"
#include "host/filter_record.h"
#include "host/settings.h"

namespace lustrado::gimp {

// The plug-in's host signature; its settings live in section Lustrado.GIMP.
inline constexpr uint32_t kGimpSignature = 0x47494D50;  // 'GIMP'

inline constexpr char kProcedureName[] = "plug-in-lustrado";

// The largest side the filter record can name (its rectangles are 16-bit).
inline constexpr int32_t kMaxSide = 32767;

// The settings as the procedure takes them, in the order of the INI keys.
struct ProcedureArguments {
  int32_t contrast;
  int32_t color;
  int32_t sharpen;
  int32_t noise;
  double imageGamma;
  double monitorGamma;
  int32_t skinR;
  int32_t skinG;
  int32_t skinB;
};

// Parts of the correction a run leaves out, as the tool's --skip names them.
struct SkipParts {
  bool levels = false;
  bool gamma = false;
  bool contrast = false;
  bool skin = false;
  bool sharpen = false;
  bool borders = false;
  bool displayGamma = false;
};

// Checks every argument against the Preferences dialog's ranges. On success
// fills settings and returns an empty text; otherwise the text says which
// argument is wrong and what it may be, and settings is untouched.
std::string CheckArguments(const ProcedureArguments& arguments, AdjustmentSettings& settings);

// GIMP's last-values data: a tagged copy of the settings and the parts left
// out, so that data of another layout (an older plug-in) is recognised and
// ignored.
std::vector<uint8_t> EncodeLastValues(const AdjustmentSettings& settings, const SkipParts& skip);
// False when the data is not ours; the settings read are sanitised.
bool DecodeLastValues(const void* data, size_t size, AdjustmentSettings& settings, SkipParts& skip);

// The saved settings of section Lustrado.GIMP over the module's defaults,
// read with the module's own reader.
AdjustmentSettings LoadSavedSettings();
// The path of the settings file, for messages.
std::string SettingsFilePath();

// One filter run's record and parameter block. The plug-in owns the block,
// as a host does, and frees it with the session.
class ModuleSession {
 public:
  ModuleSession(const AdjustmentSettings& settings, HostAbortProc abortProc, HostProgressProc progressProc,
                ColorServicesProc colorServices);
  ~ModuleSession();
  ModuleSession(const ModuleSession&) = delete;
  ModuleSession& operator=(const ModuleSession&) = delete;

  // False when the parameter block could not be allocated.
  bool Ready() const { return block_ != nullptr; }
  // The record the Preferences dialog works on (its settings are in the block).
  FilterRecord& Record() { return record_; }
  AdjustmentSettings Settings() const;
  // The parts the next corrections leave out.
  void Skip(const SkipParts& skip) { skip_ = skip; }

  // The Parameters step after the user confirmed the dialog: the module
  // stores the block's settings in the INI file (telling the user through a
  // message box when it cannot) and skips the monitor-gamma check at Start.
  [[nodiscard]] Status ConfirmParameters();

  // Corrects rows x cols pixels (R, G, B, 8 bits each) in place: Prepare,
  // Start, Continue until the module has emptied the rectangles, Finish.
  // The record's rectangle counts from the corner of the pixels handed over.
  [[nodiscard]] Status Correct(uint8_t* pixels, int32_t rows, int32_t cols, int32_t rowBytes);

 private:
  Status Call(int16_t selector);

  void* handle_ = nullptr;
  char* block_ = nullptr;
  FilterRecord record_{};
  SkipParts skip_;
};

// While it lives, SIGINT, SIGTERM and SIGHUP no longer end the plug-in at
// once: they set a flag that abortProc answers with, so the module stops at
// its next poll and the drawable is left as it was. The previous handlers
// come back when it ends.
class InterruptWatch {
 public:
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
  // The host's abortProc: non-zero once an interrupt arrived.
  static uint8_t Abort();
  // The signal that arrived, 0 when none.
  static int Signal();
};

// A module status as the user reads it in GIMP's error message.
std::string DescribeStatus(Status status);

}  // namespace lustrado::gimp
