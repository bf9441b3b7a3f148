// The module's exported entry point and the selector dispatch behind it.
#pragma once
#include <cstdint>

#include "host/filter_record.h"
#include "base/progress.h"
#include "host/settings.h"
#include "base/status.h"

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

// Module state of the selectors.
struct HostShellState {
  bool parametersRan = false;
  ImageRoutine imageRoutine = nullptr;
  char section[kSectionCapacity] = {};
  bool saveFailureTold = false;  // the user hears once per load that saving fails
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

// Size of the parameter block: the handle's pointer, then the settings
// (36 bytes on 32 bits, 40 on 64).
inline constexpr uint32_t kParameterBlockSize = sizeof(void*) + sizeof(AdjustmentSettings);
static_assert(kParameterBlockSize == (sizeof(void*) == 8 ? 40 : 36));

}  // namespace lustrado
