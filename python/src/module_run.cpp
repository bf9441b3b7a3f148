#include "python/src/module_run.h"

#include <chrono>

#include "hosting/report.h"
#include "hosting/session.h"

namespace lustrado::python {
namespace {

constexpr uint32_t kPythonSignature = 0x5059544E;  // 'PYTN'

// Between progress reports the caller still hears from the run this often,
// so that Ctrl-C and a stop are noticed promptly.
constexpr auto kQuietPoll = std::chrono::milliseconds(20);

}  // namespace

Status CorrectPixels(uint8_t* rgb, uint32_t rows, uint32_t cols, const RunOptions& options, const Poll& poll,
                     std::string* decisions) {
  if (rows == 0 || cols == 0 || rows > 32767 || cols > 32767) return badArgumentErr;
  hosting::ModuleSession session(kPythonSignature, options.settings);
  if (!session.Ready()) return memFullErr;
  auto lastPoll = std::chrono::steady_clock::now();
  hosting::CorrectionOptions run;
  run.skip = options.skip;
  run.threads = options.threads;
  run.progress = [&](int32_t done, int32_t total) {
    lastPoll = std::chrono::steady_clock::now();
    return !poll(done, total);
  };
  run.abort = [&] {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastPoll < kQuietPoll) return false;
    lastPoll = now;
    return poll(-1, -1);
  };
  hosting::DecisionRecorder recorder(rows, cols);
  const bool wanted = options.decisions && decisions != nullptr;
  if (wanted) run.observer = recorder.Observer();
  hosting::Pixels pixels;
  pixels.data = rgb;
  pixels.rows = static_cast<int32_t>(rows);
  pixels.cols = static_cast<int32_t>(cols);
  pixels.rowBytes = int64_t{cols} * 3;
  const Status status = session.Correct(pixels, run);
  if (wanted) *decisions = recorder.Decisions().Text(0);
  return status;
}

}  // namespace lustrado::python
