/*
 * Turns each selector call from the host into work on the host's record and a status. The entry
 * point starts the module if needed, then the dispatcher sets the record's rectangles and planes
 * around the handlers. Settings travel from the INI file into the record's parameter block,
 * through the dialog or the gamma check, and are spread at Start for the pixel run in Continue.
 * The handlers share process-wide state, so Start must come before Continue, and a Parameters call
 * changes what the next Start does.
 */
#include "module/entry.h"

#include <cstring>
#include <new>

#include "host/startup.h"
#include "pipeline/driver.h"
#include "platform/platform.h"
#include "ui/preferences.h"

namespace lustrado {

namespace {

HostShellState gShell;
const RunOptions* gRunOptions = nullptr;

// The host's gamma is fixed point with 16 fraction bits: 131072 gives 2.0.
double HostMonitorGamma(const FilterRecord* record) { return record->monitor.gamma / 65536.0; }

char* BlockSettingsAddress(FilterRecord* record) { return *record->parameters; }

// The module's one INI path buffer, first filled at load, recomputed here.
char* IniPath() { return Startup().iniPath; }

void ComputeIniLocation(FilterRecord* record) {
  ComputeIniPath(IniPath(), sizeof Startup().iniPath);
  ComputeSectionName(record->hostSig, gShell.section, sizeof gShell.section);
}

// Writes the block's settings to the INI file; tells the user when it fails.
void SaveSettings(const AdjustmentSettings& settings) {
  if (WriteSettings(settings, IniPath(), gShell.section) != noErr) ShowSaveFailure(IniPath());
}

void EmptyRect(HostRect& r) { r = HostRect{0, 0, 0, 0}; }

}  // namespace

void SetRunOptions(const RunOptions* options) { gRunOptions = options; }
const RunOptions* CurrentRunOptions() { return gRunOptions; }

Status ProcessWithRunOptions(uint8_t** data, uint32_t rows, uint32_t cols, int32_t left, int32_t top,
                                int32_t right, int32_t bottom, int32_t rowStride, ProgressCallback progress) {
  // Stands in when no options are set, so the driver can be handed a reference in either case.
  static const RunOptions kNone;
  return Process(data, rows, cols, left, top, right, bottom, rowStride, progress,
                 gRunOptions != nullptr ? *gRunOptions : kNone);
}

HostShellState& HostShell() { return gShell; }

// Clears the dialog flag, the image routine and the section name; the run options keep their
// value.
void ResetHostShellForTests() { gShell = HostShellState{}; }

Status DispatchSelector(int16_t selector, FilterRecord* record, const SelectorHandlers& handlers) {
  switch (selector) {
    case filterSelectorParameters:
      return handlers.parameters(record);
    case filterSelectorPrepare:
      (void)handlers.prepare(record);
      return noErr;
    case filterSelectorStart:
      // The whole filter rectangle in one piece, the three colour planes.
      record->outRect = record->filterRect;
      // Plane bounds are inclusive, so 0 to 2 means three planes.
      record->inLoPlane = 0;
      record->inHiPlane = 2;
      record->outLoPlane = 0;
      record->outHiPlane = 2;
      return handlers.start(record);
    case filterSelectorContinue: {
      Status status = handlers.continueImage(record);
      // On failure the rectangles stay as they were; only a successful pass empties them.
      if (status != noErr) return status;
      // Empty rectangles end the host's Continue loop.
      EmptyRect(record->inRect);
      EmptyRect(record->outRect);
      record->inLoPlane = 0;
      record->inHiPlane = 2;
      record->outLoPlane = 0;
      record->outHiPlane = 2;
      return noErr;
    }
    case filterSelectorFinish:
      (void)handlers.finish(record);
      return noErr;
    default:
      return noErr;
  }
}

// Creates and fills the block once per record: a non-null handle returns at once, without reading
// the INI file again. The block stays locked, so its address holds after the return.
Status EnsureParameterBlock(FilterRecord* record) {
  if (record->parameters != nullptr) return noErr;
  void* handle = platform::AllocateMovableMemory(kParameterBlockSize);
  if (handle == nullptr) return memFullErr;
  auto* block = static_cast<char*>(platform::LockMovableMemory(handle));
  if (block == nullptr) {
    // record->parameters is still null here, so a later call can try the allocation again.
    platform::FreeMovableMemory(handle);
    return memFullErr;
  }
  record->parameters = MakeParameterHandle(block);
  char* settingsAddress = *record->parameters;

  // A gamma of zero means the host gave none, and the fixed defaults apply.
  AdjustmentSettings defaults =
      record->monitor.gamma != 0 ? DefaultsForMonitorGamma(HostMonitorGamma(record)) : FixedDefaults();
  ComputeIniLocation(record);
  AdjustmentSettings settings = defaults;
  Status status = ReadSettings(settings, IniPath(), gShell.section);
  // Drops whatever a failed read left in settings. The block is still filled with defaults, but
  // the caller gets the read's status.
  if (status != noErr) settings = defaults;
  StoreBlockSettings(settingsAddress, settings);
  return status;
}

Status DoParameters(FilterRecord* record) {
  gShell.parametersRan = true;
  SetHostColorServices(record->colorServices);
  Status status = EnsureParameterBlock(record);
  if (status != noErr) return status;
  if (ShowPreferences(record) != noErr) return userCanceledErr;
  // Needed again because EnsureParameterBlock skips this when the block already exists.
  ComputeIniLocation(record);
  // The dialog receives only the record, so its result is read back from the block. A failed save
  // is shown to the user but does not fail the selector.
  SaveSettings(LoadBlockSettings(BlockSettingsAddress(record)));
  return noErr;
}

Status DoPrepare(FilterRecord* record) {
  record->bufferSpace = 0;
  return noErr;
}

Status DoStart(FilterRecord* record) {
  ResetProgressBridge(record->abortProc, record->progressProc);
  Status status = EnsureParameterBlock(record);
  if (status != noErr) return status;
  ComputeIniLocation(record);

  char* address = BlockSettingsAddress(record);
  AdjustmentSettings settings = LoadBlockSettings(address);
  if (gShell.parametersRan) {
    // Right after the Preferences dialog: its values stand as confirmed.
    gShell.parametersRan = false;
  } else {
    // No dialog ran before this Start, so the colour services must be set here.
    SetHostColorServices(record->colorServices);
    if (record->monitor.gamma != 0) {
      double g = HostMonitorGamma(record);
      status = MonitorGammaCheck(settings, settings.monitorGamma, g);
      // Leaves before anything is stored, so block and INI file keep their old gamma.
      if (status != noErr) return status;
      settings.monitorGamma = g;
      StoreBlockSettings(address, settings);
      // A failed save is reported, but this run still uses the user's choice.
      SaveSettings(settings);
    }
  }
  // DoContinue passes no settings to the image routine, so they must be spread before it runs.
  SpreadSettings(settings);
  return noErr;
}

Status DoContinue(FilterRecord* record) {
  const HostRect& r = record->outRect;
  int32_t height = r.bottom - r.top;
  // The sign tests also protect the unsigned casts below, where a height of -1 would become
  // 4294967295. A width of 100 needs at least 300 bytes a row.
  int32_t width = r.right - r.left;
  // Rows narrower than three bytes a pixel would overlap in the host's buffer.
  if (height < 0 || width < 0 || record->outRowBytes < 3 * width) return badArgumentErr;
  uint8_t* data = static_cast<uint8_t*>(record->outData);
  ImageRoutine routine = gShell.imageRoutine != nullptr ? gShell.imageRoutine : ProcessWithRunOptions;
  return routine(&data, static_cast<uint32_t>(height), static_cast<uint32_t>(width), 0, 0, width, height,
                 record->outRowBytes, BridgeProgress);
}

Status DoFinish(FilterRecord*) { return noErr; }

}  // namespace lustrado

extern "C" void ENTRYPOINT1(int16_t selector, void* record, intptr_t*, int16_t* result) {
  using namespace lustrado;
  Status status = noErr;
  // No exception may cross the C boundary into the host; each one becomes memFullErr.
  try {
    // Hosts without a library entry (natively) start the module here; in the
    // Windows module the library entry already did.
    if (!EnsureModuleStarted()) {
      status = memFullErr;
    } else if (selector == filterSelectorAbout) {
      // About must branch off before the cast below, because its record is of another type.
      ShowAbout(static_cast<AboutRecord*>(record));
    } else {
      HostShell().imageRoutine = ProcessWithRunOptions;
      static constexpr SelectorHandlers kHandlers = {DoParameters, DoPrepare, DoStart, DoContinue, DoFinish};
      status = DispatchSelector(selector, static_cast<FilterRecord*>(record), kHandlers);
    }
  } catch (...) {
    status = memFullErr;
  }
  if (result != nullptr) *result = status;
}
