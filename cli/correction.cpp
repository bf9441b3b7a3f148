/*
 * Bundles its arguments with the tool's progress and abort callbacks into one PixelRun and hands
 * that to photo::CorrectPixels, whose status it returns.
 */
#include "cli/correction.h"

#include "cli/settings_in_effect.h"
#include "cli/terminal.h"
#include "photo/correct_file.h"

namespace lustrado::cli {

Status CorrectThroughModule(uint8_t* pixels, uint32_t rows, uint32_t cols, int32_t rowBytes,
                            const AdjustmentSettings& settings, const SkipSet& skip,
                            const PipelineObserver* observer) {
  photo::PixelRun run;
  run.hostSignature = kToolSignature;
  run.settings = settings;
  run.skip = skip;
  run.observer = observer;
  run.progress = [](int32_t done, int32_t total) {
    HostProgress(done, total);
    // Progress does not ask for a stop; that answer comes from `abort` alone.
    return true;
  };
  run.abort = [] { return HostAbort() != 0; };
  return photo::CorrectPixels(pixels, rows, cols, rowBytes, run);
}

}  // namespace lustrado::cli
