// One photograph through the module, with the tool's progress bar and its
// interrupt flag.
#pragma once
#include <cstdint>

#include "base/status.h"
#include "cli/options.h"
#include "host/settings.h"
#include "pipeline/observer.h"

namespace lustrado::cli {

// Corrects rows x cols pixels of three interleaved 8-bit channels in place
// through a hosting session; `observer` (may be null) hears the decisions.
[[nodiscard]] Status CorrectThroughModule(uint8_t* pixels, uint32_t rows, uint32_t cols, int32_t rowBytes,
                                          const AdjustmentSettings& settings, const SkipSet& skip,
                                          const PipelineObserver* observer = nullptr);

}  // namespace lustrado::cli
