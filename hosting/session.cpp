/*
 * Lets a host run the module's selectors on its own pixels. A session owns one parameter block and
 * one filter record, and both last from its constructor to its destructor. Correct checks the
 * pixels, packs them when the record cannot describe them, publishes the run's options in
 * process-wide state under the module lock and plays the selectors. The record's callbacks then
 * reach the host's functions through gRunning, and the worker thread count and run options are put
 * back before the lock is released.
 */
#include "hosting/session.h"

#include <cstring>
#include <new>
#include <vector>

#include "base/parallel.h"
#include "base/memory.h"
#include "host/parameter_block.h"
#include "hosting/module_lock.h"
#include "hosting/pixels.h"
#include "module/entry.h"
#include "platform/platform.h"

namespace lustrado::hosting {

// The mutex is not recursive, and Correct holds it while the host's progress and abort functions
// run, so those must not create, destroy or run a session on the same thread.
std::mutex& ModuleLock() {
  static std::mutex lock;
  return lock;
}

namespace {

// The correction under way (one at a time, under the module lock): the
// host's procedures in the record take no argument, so they find it here.
struct RunningCorrection {
  const CorrectionOptions* options = nullptr;
  // Once set it stays set for the run: neither host function is called again, and AbortProc
  // answers 1 at every later poll.
  bool stopped = false;
};
RunningCorrection* gRunning = nullptr;

// A false answer is only noted here; the module learns of it when it next calls AbortProc.
void ProgressProc(int32_t done, int32_t total) {
  RunningCorrection* run = gRunning;
  if (run == nullptr || !run->options->progress || run->stopped) return;
  if (!run->options->progress(done, total)) run->stopped = true;
}

uint8_t AbortProc() {
  RunningCorrection* run = gRunning;
  if (run == nullptr) return 0;
  if (!run->stopped && run->options->abort && run->options->abort()) run->stopped = true;
  return run->stopped ? 1 : 0;
}

bool HostRectEmpty(const HostRect& r) { return r.bottom <= r.top || r.right <= r.left; }

}  // namespace

// A failed allocation does not throw: block_ stays null, Ready() is false, and Correct and
// ConfirmParameters return memFullErr.
ModuleSession::ModuleSession(uint32_t hostSignature, const AdjustmentSettings& settings) {
  {
    // The platform keeps a table of the movable blocks it handed out.
    std::lock_guard<std::mutex> hold(ModuleLock());
    handle_ = platform::AllocateMovableMemory(kParameterBlockSize);
    if (handle_ != nullptr) block_ = static_cast<char*>(platform::LockMovableMemory(handle_));
  }
  std::memset(&record_, 0, sizeof record_);
  if (block_ != nullptr) {
    record_.parameters = MakeParameterHandle(block_);
    StoreBlockSettings(*record_.parameters, settings);
  }
  record_.abortProc = AbortProc;
  record_.progressProc = ProgressProc;
  record_.hostSig = hostSignature;
  // No monitor gamma: the user's own value stands, and Start neither asks
  // nor writes the INI file.
  record_.monitor.gamma = 0;
}

ModuleSession::~ModuleSession() {
  if (handle_ == nullptr) return;
  std::lock_guard<std::mutex> hold(ModuleLock());
  platform::FreeMovableMemory(handle_);
}

// The settings start one pointer's size into the block. SetSettings uses the same offset, so the
// two must change together.
AdjustmentSettings ModuleSession::Settings() const {
  return block_ != nullptr ? LoadBlockSettings(block_ + sizeof(void*)) : FixedDefaults();
}

void ModuleSession::SetSettings(const AdjustmentSettings& settings) {
  if (block_ != nullptr) StoreBlockSettings(block_ + sizeof(void*), settings);
}

// Expects the caller to hold the module lock. The result starts at 0, so a selector that leaves it
// alone counts as successful.
Status ModuleSession::Call(int16_t selector) {
  intptr_t data = 0;
  int16_t result = 0;
  ENTRYPOINT1(selector, &record_, &data, &result);
  return result;
}

Status ModuleSession::ConfirmParameters() {
  if (block_ == nullptr) return memFullErr;
  std::lock_guard<std::mutex> hold(ModuleLock());
  return Call(filterSelectorParameters);
}

// The narrowing to 16 bits loses nothing because Correct has already refused sides above kMaxSide.
// The first failing selector ends the sequence, and Finish is then not sent.
Status ModuleSession::PlaySelectors(uint8_t* rgb, int32_t rows, int32_t cols, int32_t rowBytes) {
  record_.filterRect = HostRect{0, 0, static_cast<int16_t>(rows), static_cast<int16_t>(cols)};
  Status status = Call(filterSelectorPrepare);
  if (status != noErr) return status;
  status = Call(filterSelectorStart);
  if (status != noErr) return status;
  // The module asks for the whole rectangle at once; a host still hands over
  // whatever outRect names, within the pixels it has.
  for (int round = 0; status == noErr && !HostRectEmpty(record_.outRect); ++round) {
    const HostRect r = record_.outRect;
    // At most 16 Continue calls are made; a rectangle still open after them ends the run with an
    // error instead of looping forever.
    if (round == 16 || r.top < 0 || r.left < 0 || r.bottom > rows || r.right > cols) return badArgumentErr;
    // Top 2, left 5 and 300 bytes per row give offset 2 * 300 + 5 * 3 = 615. The factors are
    // widened first because the product can exceed 32 bits on large images.
    record_.outData = rgb + static_cast<intptr_t>(r.top) * rowBytes + static_cast<intptr_t>(r.left) * 3;
    record_.outRowBytes = rowBytes;
    status = Call(filterSelectorContinue);
  }
  if (status != noErr) return status;
  return Call(filterSelectorFinish);
}

Status ModuleSession::Correct(const Pixels& pixels, const CorrectionOptions& options) {
  if (block_ == nullptr) return memFullErr;
  const int32_t n = pixels.channels;
  // The row length test also refuses negative strides, so bottom-up images must be turned round by
  // the host.
  if (pixels.data == nullptr || pixels.rows <= 0 || pixels.cols <= 0 || pixels.rows > kMaxSide ||
      pixels.cols > kMaxSide || (n != 1 && n != 3 && n != 4) || pixels.rowBytes < int64_t{pixels.cols} * n)
    return badArgumentErr;

  // The module takes three interleaved channels; anything else is corrected
  // in a packed copy and written back.
  std::vector<uint8_t> packed;
  uint8_t* rgb = pixels.data;
  int64_t rgbRowBytes = pixels.rowBytes;
  // Three-channel rows are packed too when their stride does not fit the 32 bits PlaySelectors
  // takes; a packed row is at most 32767 * 3 = 98301 bytes.
  if (n != 3 || pixels.rowBytes > INT32_MAX) {
    try {
      packed.resize(static_cast<size_t>(pixels.rows) * static_cast<size_t>(pixels.cols) * 3);
    } catch (const std::bad_alloc&) {
      return memFullErr;
    }
    PackRgb(pixels, packed.data());
    rgb = packed.data();
    rgbRowBytes = int64_t{pixels.cols} * 3;
  }

  // SetRunOptions receives the address of this object, so it has to outlive the locked block
  // below.
  const RunOptions runOptions = [&] {
    RunOptions o = SkippingRunOptions(options.skip);
    o.observer = options.observer;
    return o;
  }();
  RunningCorrection running{&options};

  Status status;
  {
    std::lock_guard<std::mutex> hold(ModuleLock());
    // Read under the lock, so that another run's temporary thread count is not mistaken for the
    // process setting.
    const uint32_t threadsBefore = RequestedWorkerThreads();
    if (options.threads != 0) SetWorkerThreads(options.threads);
    gRunning = &running;
    SetRunOptions(&runOptions);
    // Declared after the lock and therefore destroyed before it: the shared state is restored
    // while still held, even when an exception leaves the block.
    ScopeExit restore([threadsBefore] {
      SetRunOptions(nullptr);
      gRunning = nullptr;
      SetWorkerThreads(threadsBefore);
    });
    status = PlaySelectors(rgb, pixels.rows, pixels.cols, static_cast<int32_t>(rgbRowBytes));
  }
  // A failed or stopped run skips this, so pixels corrected through the packed copy stay as they
  // were.
  if (status == noErr && rgb != pixels.data) UnpackRgb(packed.data(), pixels);
  return status;
}

}  // namespace lustrado::hosting
