// One correction through a hosting session, for the Python package, with
// the session's progress and abort routed to a poll of the caller's.
//
// Runs are serialised on the hosting layer's one lock (hosting/session.h):
// a second thread waits until the first run has finished.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/status.h"
#include "host/settings.h"
#include "hosting/parts.h"

namespace lustrado::python {

// The package's session signature (its INI section).
inline constexpr uint32_t kPythonSignature = 0x5059544E;  // 'PYTN'

// Called on the thread that runs the correction, at every progress report
// (done of total) and now and then between them (done < 0: no news). A true
// result stops the run at the module's next poll.
using Poll = std::function<bool(int64_t done, int64_t total)>;

// The module's progress and its polls between reports, passed to a Poll:
// between reports the caller still hears from the run every 20 ms, so that
// Ctrl-C and a stop are noticed promptly without asking it at every poll.
class ModulePoll {
 public:
  explicit ModulePoll(const Poll& poll) : poll_(poll), last_(std::chrono::steady_clock::now()) {}
  // A progress report; true stops.
  bool Progress(int64_t done, int64_t total) {
    last_ = std::chrono::steady_clock::now();
    return poll_(done, total);
  }
  // The module's poll between reports; true stops.
  bool Between() {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(20)) return false;
    last_ = now;
    return poll_(-1, -1);
  }

 private:
  const Poll& poll_;
  std::chrono::steady_clock::time_point last_;
};

struct RunOptions {
  AdjustmentSettings settings;
  hosting::PartSet skip;
  uint32_t threads = 0;  // 0: one per core
  bool decisions = false;
};

// Corrects rows x cols pixels of interleaved R, G, B in place. `decisions`
// receives the report's JSON object of what the stages decided when asked.
[[nodiscard]] Status CorrectPixels(uint8_t* rgb, uint32_t rows, uint32_t cols, const RunOptions& options,
                                   const Poll& poll, std::string* decisions);

}  // namespace lustrado::python
