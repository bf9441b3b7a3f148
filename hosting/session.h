// One host's side of the module protocol, for every native host (the tool,
// the GIMP plug-in, the Python package, the web build): the filter record
// with its callbacks, the parameter block kept between runs, and the
// selector sequence Prepare, Start, Continue until the module has taken the
// whole rectangle, Finish, played through ENTRYPOINT1 as an editor plays it.
//
// Threads: the module keeps process-wide state (its pipeline configuration,
// the stages' parameter blocks and tables, the progress bridge, the settings
// reader's staging copy, the platform's table of movable blocks), so runs
// are SERIALISED: every call below that enters the module or the platform
// takes one process-wide lock for its whole duration.
// Sessions may be created and used on any number of threads at once, each
// with its own block and options, and give the same pixels as one after the
// other, but only one correction runs at a time in a process. Within a run
// the full-size passes still use `threads` worker threads.
#pragma once
#include <cstdint>
#include <functional>

#include "base/status.h"
#include "host/filter_record.h"
#include "host/settings.h"
#include "hosting/parts.h"
#include "pipeline/observer.h"

namespace lustrado::hosting {

// The largest side the filter record can name (its rectangles are 16-bit).
inline constexpr int32_t kMaxSide = 32767;

// Interleaved 8-bit pixels, rows top to bottom, `rowBytes` apart (at least
// cols × channels). Channels: 3 is R, G, B; 4 is R, G, B, alpha, the alpha
// left exactly as it is; 1 is grey, corrected as colour and written back as
// its luma.
struct Pixels {
  uint8_t* data = nullptr;
  int32_t rows = 0;
  int32_t cols = 0;
  int64_t rowBytes = 0;
  int32_t channels = 3;
};

struct CorrectionOptions {
  PartSet skip;                                // parts left out of this run
  const PipelineObserver* observer = nullptr;  // hears the decisions (a DecisionRecorder's)
  uint32_t threads = 0;                        // for the full-size passes; 0: as set for the process
  // Called only on the thread that called Correct, with 0 <= done <= total;
  // false stops the correction at the module's next poll (status 1).
  std::function<bool(int32_t done, int32_t total)> progress;
  // Polled on the same thread between steps; true stops likewise.
  std::function<bool()> abort;
};

class ModuleSession {
 public:
  // A session for the host with this four-character signature (its INI
  // section), its parameter block holding `settings`.
  ModuleSession(uint32_t hostSignature, const AdjustmentSettings& settings);
  ~ModuleSession();
  ModuleSession(const ModuleSession&) = delete;
  ModuleSession& operator=(const ModuleSession&) = delete;

  // False when the parameter block could not be allocated.
  bool Ready() const { return block_ != nullptr; }
  AdjustmentSettings Settings() const;
  void SetSettings(const AdjustmentSettings& settings);
  // The host's colour picker for the Preferences dialog (null: none).
  void SetColorServices(ColorServicesProc colorServices) { record_.colorServices = colorServices; }
  // The record a Preferences dialog works on (its settings are in the block).
  FilterRecord& Record() { return record_; }

  // The Parameters step after the user confirmed the settings in a dialog:
  // the module stores them in the INI file (telling the user through a
  // message box when it cannot) and skips the monitor-gamma check at Start.
  [[nodiscard]] Status ConfirmParameters();

  // Corrects the pixels in place with the block's settings. The record
  // reports no monitor gamma, so Start neither asks nor saves. Returns the
  // module's status: 0, 1 when stopped, -108 without memory, -200 for
  // pixels it cannot take (none, a side above kMaxSide, a row too short).
  [[nodiscard]] Status Correct(const Pixels& pixels, const CorrectionOptions& options = {});

 private:
  Status Call(int16_t selector);
  Status PlaySelectors(uint8_t* rgb, int32_t rows, int32_t cols, int32_t rowBytes);

  void* handle_ = nullptr;
  char* block_ = nullptr;
  FilterRecord record_{};
};

}  // namespace lustrado::hosting
