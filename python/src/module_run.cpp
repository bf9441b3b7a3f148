#include "python/src/module_run.h"

#include <chrono>
#include <cstring>
#include <mutex>

#include "base/parallel.h"
#include "cli/report.h"
#include "cli/skip_stages.h"
#include "host/filter_record.h"
#include "module/entry.h"
#include "platform/platform.h"

namespace lustrado::python {
namespace {

std::mutex runLock;

// The run under way (guarded by runLock): the record's procedures take no
// context of their own.
struct Current {
  const Poll* poll = nullptr;
  bool stop = false;
  std::chrono::steady_clock::time_point lastPoll;
};
Current current;

// Between progress reports the caller still hears from the run this often,
// so that Ctrl-C and a stop are noticed promptly.
constexpr auto kQuietPoll = std::chrono::milliseconds(20);

uint8_t Abort() {
  if (current.stop) return 1;
  const auto now = std::chrono::steady_clock::now();
  if (now - current.lastPoll >= kQuietPoll) {
    current.lastPoll = now;
    current.stop = (*current.poll)(-1, -1);
  }
  return current.stop ? 1 : 0;
}

void Progress(int32_t done, int32_t total) {
  current.lastPoll = std::chrono::steady_clock::now();
  if (!current.stop) current.stop = (*current.poll)(done, total);
}

class ParameterBlock {
 public:
  explicit ParameterBlock(const AdjustmentSettings& settings) {
    handle_ = platform::AllocateMovableMemory(kParameterBlockSize);
    if (!handle_) return;
    block_ = static_cast<char*>(platform::LockMovableMemory(handle_));
    if (!block_) return;
    char* data = block_ + sizeof(void*);
    std::memcpy(block_, &data, sizeof data);
    std::memcpy(data, &settings, sizeof settings);
  }
  ~ParameterBlock() {
    if (handle_) platform::FreeMovableMemory(handle_);
  }
  ParameterBlock(const ParameterBlock&) = delete;
  ParameterBlock& operator=(const ParameterBlock&) = delete;
  char** Handle() const { return reinterpret_cast<char**>(block_); }

 private:
  void* handle_ = nullptr;
  char* block_ = nullptr;
};

Status Call(int16_t selector, FilterRecord& record) {
  intptr_t data = 0;
  int16_t result = 0;
  ENTRYPOINT1(selector, &record, &data, &result);
  return result;
}

Status RunSelectors(uint8_t* rgb, uint32_t rows, uint32_t cols, const RunOptions& options) {
  ParameterBlock block(options.settings);
  if (!block.Handle()) return memFullErr;
  FilterRecord record;
  std::memset(&record, 0, sizeof record);
  record.abortProc = Abort;
  record.progressProc = Progress;
  record.parameters = block.Handle();
  record.hostSig = 0x5059544E;  // 'PYTN'
  record.monitor.gamma = 0;     // unknown: Start neither asks nor saves settings
  record.filterRect = HostRect{0, 0, static_cast<int16_t>(rows), static_cast<int16_t>(cols)};
  const int32_t rowBytes = static_cast<int32_t>(cols * 3);

  Status status = Call(filterSelectorPrepare, record);
  if (status == noErr) status = Call(filterSelectorStart, record);
  if (status != noErr) return status;
  // The parts left out are switched off for this run only, as the tool does.
  cli::SkippedStages skipped(options.skip);
  for (int round = 0; status == noErr && record.outRect.bottom > record.outRect.top &&
                      record.outRect.right > record.outRect.left;
       ++round) {
    const HostRect r = record.outRect;
    if (round == 16 || r.top < 0 || r.left < 0 || r.bottom > static_cast<int32_t>(rows) ||
        r.right > static_cast<int32_t>(cols))
      return badArgumentErr;
    record.outData = rgb + static_cast<intptr_t>(r.top) * rowBytes + static_cast<intptr_t>(r.left) * 3;
    record.outRowBytes = rowBytes;
    status = Call(filterSelectorContinue, record);
  }
  if (status != noErr) return status;
  return Call(filterSelectorFinish, record);
}

}  // namespace

Status CorrectPixels(uint8_t* rgb, uint32_t rows, uint32_t cols, const RunOptions& options, const Poll& poll,
                     std::string* decisions) {
  if (rows == 0 || cols == 0 || rows > 32767 || cols > 32767) return badArgumentErr;
  std::lock_guard<std::mutex> lock(runLock);
  current = Current{&poll, false, std::chrono::steady_clock::now()};
  SetWorkerThreads(options.threads);
  Status status;
  if (options.decisions && decisions) {
    cli::DecisionRecorder recorder(rows, cols);
    status = RunSelectors(rgb, rows, cols, options);
    *decisions = recorder.Decisions().Text(0);
  } else {
    status = RunSelectors(rgb, rows, cols, options);
  }
  SetWorkerThreads(0);
  current = Current{};
  return status;
}

}  // namespace lustrado::python
