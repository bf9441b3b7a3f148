#include "cli/correction.h"

#include "cli/settings_in_effect.h"
#include "cli/terminal.h"
#include "hosting/session.h"

namespace lustrado::cli {

Status CorrectThroughModule(uint8_t* pixels, uint32_t rows, uint32_t cols, int32_t rowBytes,
                            const AdjustmentSettings& settings, const SkipSet& skip,
                            const PipelineObserver* observer) {
  if (rows == 0 || cols == 0 || rows > 32767 || cols > 32767) return badArgumentErr;
  hosting::ModuleSession session(kToolSignature, settings);
  if (!session.Ready()) return memFullErr;
  hosting::CorrectionOptions options;
  options.skip = skip;
  options.observer = observer;
  options.progress = [](int32_t done, int32_t total) {
    HostProgress(done, total);
    return true;
  };
  options.abort = [] { return HostAbort() != 0; };
  hosting::Pixels px;
  px.data = pixels;
  px.rows = static_cast<int32_t>(rows);
  px.cols = static_cast<int32_t>(cols);
  px.rowBytes = rowBytes;
  px.channels = 3;
  return session.Correct(px, options);
}

}  // namespace lustrado::cli
