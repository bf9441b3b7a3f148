// The GIMP plug-in as the module's host, without GIMP itself: the procedure
// arguments it checks, the last values it stores between runs and its
// session with the module (the hosting layer's, with GIMP's signature and
// procedures). The parts that talk to GIMP (pixels, progress bar, dialog)
// sit in plugin_main.cpp and preferences_gtk.cpp.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/progress.h"
#include "base/status.h"
#include "host/filter_record.h"
#include "host/settings.h"
#include "hosting/saved_settings.h"
#include "hosting/session.h"

namespace lustrado::gimp {

// The plug-in's host signature; its settings live in section Lustrado.GIMP.
using hosting::kGimpSignature;

inline constexpr char kProcedureName[] = "plug-in-lustrado";

using hosting::kMaxSide;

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

// The arguments in schema order.
void ArgumentValues(const ProcedureArguments& arguments, double values[kSettingCount]);

// Checks every argument against the settings schema's ranges. On success
// fills settings and returns an empty text; otherwise the text says which
// argument is wrong and what it may be, and settings is untouched.
std::string CheckArguments(const ProcedureArguments& arguments, AdjustmentSettings& settings);

// The parts of the correction a run leaves out.
using SkipParts = hosting::PartSet;

// GIMP's last-values data: a tagged copy of the settings and the parts left
// out, so that data of another layout (an older plug-in) is recognised and
// ignored.
std::vector<uint8_t> EncodeLastValues(const AdjustmentSettings& settings, const SkipParts& skip);
// False when the data is not ours; the settings read are sanitised.
bool DecodeLastValues(const void* data, size_t size, AdjustmentSettings& settings, SkipParts& skip);

// The saved settings of section Lustrado.GIMP over the module's defaults,
// read with the module's own reader and limited to the schema's ranges,
// with a warning per value changed when `warnings` is given.
AdjustmentSettings LoadSavedSettings(std::vector<std::string>* warnings = nullptr);
using hosting::SettingsFilePath;

// What a run with the last values uses: GIMP's last values when `data` is
// ours, else the saved settings (with their warnings) and no part left out.
AdjustmentSettings LastOrSavedSettings(const void* data, size_t size, SkipParts& skip,
                                       std::vector<std::string>* warnings);

// One filter run's session with GIMP's signature, reporting to GIMP's
// procedures (progress and abort; each may be null).
class ModuleSession {
 public:
  ModuleSession(const AdjustmentSettings& settings, HostAbortProc abortProc, HostProgressProc progressProc,
                ColorServicesProc colorServices);

  bool Ready() const { return session_.Ready(); }
  FilterRecord& Record() { return session_.Record(); }
  AdjustmentSettings Settings() const { return session_.Settings(); }
  [[nodiscard]] Status ConfirmParameters() { return session_.ConfirmParameters(); }
  // The parts the next corrections leave out.
  void Skip(const SkipParts& skip) { options_.skip = skip; }
  // Corrects rows x cols pixels (R, G, B, 8 bits each) in place.
  [[nodiscard]] Status Correct(uint8_t* pixels, int32_t rows, int32_t cols, int32_t rowBytes);

 private:
  hosting::ModuleSession session_;
  hosting::CorrectionOptions options_;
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
inline std::string DescribeStatus(Status status) { return hosting::DescribeStatusSentence(status); }

}  // namespace lustrado::gimp
