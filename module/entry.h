// The module's exported entry point and the selector dispatch behind it.
#pragma once
#include <cstdint>

#include "base/progress.h"
#include "base/status.h"
#include "host/filter_record.h"
#include "host/parameter_block.h"
#include "host/settings.h"
#include "pipeline/driver.h"

// The host calls this once per selector. record is a FilterRecord (an
// AboutRecord for the About selector); data is not used; the selector's
// status goes to *result.
extern "C" void ENTRYPOINT1(int16_t selector, void* record, intptr_t* data, int16_t* result);

namespace lustrado {

// The routine Continue hands the pixels to (the driver's Process).
using ImageRoutine = Status (*)(uint8_t** data, uint32_t rows, uint32_t cols, int32_t left, int32_t top,
                                int32_t right, int32_t bottom, int32_t rowStride, ProgressCallback progress);

using SelectorHandler = Status (*)(FilterRecord* record);

struct SelectorHandlers {
  SelectorHandler parameters;
  SelectorHandler prepare;
  SelectorHandler start;
  SelectorHandler continueImage;
  SelectorHandler finish;
};

// Options for the runs a native host drives, beyond what the filter record
// carries: parts left out, who hears the decisions. Continue hands them to
// the driver. Like the rest of the module's state they are process-wide: the
// host sets them around its own selector calls and keeps other hosts out
// meanwhile (the hosting layer's lock). Null (the default, and what an
// editor's runs get) means none; the options must outlive the runs.
void SetRunOptions(const RunOptions* options);
const RunOptions* CurrentRunOptions();

// The routine Continue calls by default: the driver, with the run options.
[[nodiscard]] Status ProcessWithRunOptions(uint8_t** data, uint32_t rows, uint32_t cols, int32_t left,
                                              int32_t top, int32_t right, int32_t bottom, int32_t rowStride,
                                              ProgressCallback progress);

// Module state of the selectors.
struct HostShellState {
  bool parametersRan = false;
  ImageRoutine imageRoutine = nullptr;
  char section[kSectionCapacity] = {};
};

HostShellState& HostShell();
void ResetHostShellForTests();

// Selectors 1 to 5 with the record bookkeeping around the handlers: Start
// first asks for the filter rectangle in planes 0 to 2; a successful Continue
// empties the rectangles. Any other selector gives 0.
[[nodiscard]] Status DispatchSelector(int16_t selector, FilterRecord* record, const SelectorHandlers& handlers);

// The module's own handlers.
[[nodiscard]] Status EnsureParameterBlock(FilterRecord* record);
[[nodiscard]] Status DoParameters(FilterRecord* record);
[[nodiscard]] Status DoPrepare(FilterRecord* record);
[[nodiscard]] Status DoStart(FilterRecord* record);
[[nodiscard]] Status DoContinue(FilterRecord* record);
[[nodiscard]] Status DoFinish(FilterRecord* record);

}  // namespace lustrado
