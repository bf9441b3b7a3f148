// One correction through a hosting session, for the Python package, with
// the session's progress and abort routed to a poll of the caller's.
//
// Runs are serialised on the hosting layer's one lock (hosting/session.h):
// a second thread waits until the first run has finished.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "base/status.h"
#include "host/settings.h"
#include "hosting/parts.h"

namespace lustrado::python {

// Called on the thread that runs the correction, at every progress report
// (done of total) and now and then between them (done < 0: no news). A true
// result stops the run at the module's next poll.
using Poll = std::function<bool(int64_t done, int64_t total)>;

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
