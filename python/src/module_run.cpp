/*
 * Copies the caller's options into a pixel run and routes both its callbacks through one
 * ModulePoll, so a progress report also restarts the 20 ms wait between polls.
 */
#include "python/src/module_run.h"

#include "photo/correct_file.h"
#include "hosting/report.h"

namespace lustrado::python {

Status CorrectPixels(uint8_t* rgb, uint32_t rows, uint32_t cols, const RunOptions& options, const Poll& poll,
                     std::string* decisions) {
  ModulePoll modulePoll(poll);
  photo::PixelRun run;
  run.hostSignature = kPythonSignature;
  run.settings = options.settings;
  run.skip = options.skip;
  run.threads = options.threads;
  // Inverted because a Poll answers true to stop, whereas this callback answers true to go on.
  run.progress = [&](int32_t done, int32_t total) { return !modulePoll.Progress(done, total); };
  run.abort = [&] { return modulePoll.Between(); };
  const bool wanted = options.decisions && decisions != nullptr;
  // Without a recorder the decisions string stays untouched.
  if (!wanted) return photo::CorrectPixels(rgb, rows, cols, int64_t{cols} * 3, run);
  hosting::DecisionRecorder recorder(rows, cols);
  run.observer = recorder.Observer();
  const Status status = photo::CorrectPixels(rgb, rows, cols, int64_t{cols} * 3, run);
  *decisions = recorder.Decisions().Text(0);
  return status;
}

}  // namespace lustrado::python
