// One filter run as a host plays it: Prepare, Start, Continue until the
// module empties the rectangle, Finish. Shared by the Windows test host and
// its native counterpart, so both drive the module the same way.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/filter_record.h"
#include "tests/module/ppm.h"

namespace lustrado::testing_host {

using EntryPoint = void (*)(int16_t selector, void* record, intptr_t* data, int16_t* result);

// Progress as the host saw it.
struct ProgressLog {
  int32_t calls = 0;
  bool wentBackwards = false;
  bool overran = false;
  double last = 0.0;
  int32_t abortPolls = 0;
  int32_t abortAfterPolls = -1;  // answer "abort" from this poll on; -1 never
};

// The host callbacks take no context argument, so the log is global. Assign a fresh ProgressLog
// before each run, or the counts and the last fraction carry over.
inline ProgressLog gProgress;

inline void RecordProgress(int32_t done, int32_t total) {
  ++gProgress.calls;
  // Fractions are compared rather than done counts, so a changed total alone is not taken for a
  // step back. A total of 0 counts as 0.0, and the small tolerance below absorbs rounding.
  double f = total > 0 ? static_cast<double>(done) / total : 0.0;
  if (f + 1e-12 < gProgress.last) gProgress.wentBackwards = true;
  if (done > total || done < 0) gProgress.overran = true;
  gProgress.last = f;
}

inline uint8_t AnswerAbort() {
  ++gProgress.abortPolls;
  // With abortAfterPolls at 2, the first two polls answer 0 and the third and later ones answer 1.
  return (gProgress.abortAfterPolls >= 0 && gProgress.abortPolls > gProgress.abortAfterPolls) ? 1 : 0;
}

inline constexpr OSType kTestHostSig = 0x4C54484Fu;  // 'LTHO'

// Zeroing leaves the monitor gamma at 0, so Start has no host gamma to ask about. The record keeps
// the address of platform, which must outlive it. Image sides are narrowed to int16_t and so must
// not exceed 32767. parameters may be null before the block exists.
inline void PrepareRecord(FilterRecord& record, HostPlatformData& platform, const RgbImage& image, char** parameters) {
  std::memset(&record, 0, sizeof record);
  record.abortProc = AnswerAbort;
  record.progressProc = RecordProgress;
  record.parameters = parameters;
  record.filterRect = HostRect{0, 0, static_cast<int16_t>(image.height), static_cast<int16_t>(image.width)};
  record.inRect = record.filterRect;
  record.hostSig = kTestHostSig;
  record.platformData = &platform;
}

struct RunOutcome {
  // -1 marks a step that was not reached: continueResult keeps it when Start fails or leaves
  // outRect empty.
  int16_t prepare = -1, start = -1, continueResult = -1, finish = -1;
  int32_t continueCalls = 0;
};

// Plays Prepare..Finish on image in place.
inline RunOutcome PlayRun(EntryPoint entry, FilterRecord& record, RgbImage& image) {
  RunOutcome out;
  intptr_t data = 0;
  entry(2, &record, &data, &out.prepare);
  entry(3, &record, &data, &out.start);
  if (out.start == 0) {
    for (;;) {
      // A reference into the record, because the module changes outRect during Continue and the
      // loop ends when it becomes empty.
      const HostRect& r = record.outRect;
      if (r.bottom <= r.top || r.right <= r.left) break;
      // outData points at the rectangle's top left pixel, three bytes per pixel. In an image 100
      // wide, top 2 and left 5 give (200 + 5) * 3 = 615 bytes.
      record.outData = image.pixels.data() + (static_cast<size_t>(r.top) * image.width + r.left) * 3;
      record.outRowBytes = image.width * 3;
      entry(4, &record, &data, &out.continueResult);
      ++out.continueCalls;
      // An aborted Continue keeps its rectangle, so the result has to end the loop. The count
      // stops a module that never empties it, after the fifth call.
      if (out.continueResult != 0 || out.continueCalls > 4) break;
    }
  }
  // Finish is sent even when Start failed or Continue was aborted.
  entry(5, &record, &data, &out.finish);
  return out;
}

}  // namespace lustrado::testing_host

#include <cstdio>
#include <cstdlib>
#include <string>

namespace lustrado::testing_host {

inline int gFailures = 0;

// A failed check is only counted, so the remaining checks still run; the caller turns gFailures
// into its exit code.
inline void Expect(bool ok, const char* what) {
  if (!ok) {
    ++gFailures;
    std::fprintf(stderr, "FAILED: %s\n", what);
  } else {
    std::fprintf(stdout, "ok: %s\n", what);
  }
}

inline bool RectIsZero(const HostRect& r) { return r.top == 0 && r.left == 0 && r.bottom == 0 && r.right == 0; }
inline bool SameRect(const HostRect& a, const HostRect& b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

// "key=value,key=value" into pairs.
inline std::vector<std::pair<std::string, std::string>> SplitSettings(const char* text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string s(text);
  size_t at = 0;
  while (at < s.size()) {
    size_t end = s.find(',', at);
    if (end == std::string::npos) end = s.size();
    std::string item = s.substr(at, end - at);
    size_t eq = item.find('=');
    // Items without '=' are dropped, and the first '=' splits: "a=1,b,c=2=3" gives a with 1 and c
    // with 2=3.
    if (eq != std::string::npos) out.emplace_back(item.substr(0, eq), item.substr(eq + 1));
    at = end + 1;
  }
  return out;
}

// The checks every correction run must pass, then the aborted run.
inline void CheckRuns(EntryPoint entry, char** parameters, HostPlatformData& platform, RgbImage& image) {
  FilterRecord record;
  PrepareRecord(record, platform, image, parameters);
  gProgress = ProgressLog{};
  // Corrects the caller's image in place; this is the result the caller keeps.
  RunOutcome run = PlayRun(entry, record, image);
  Expect(run.prepare == 0 && record.bufferSpace == 0, "Prepare answers 0 and asks for no buffer space");
  Expect(run.start == 0, "Start answers 0");
  Expect(run.continueResult == 0 && run.continueCalls == 1, "one Continue corrects the whole image");
  Expect(RectIsZero(record.inRect) && RectIsZero(record.outRect), "after Continue inRect and outRect are empty");
  Expect(record.inLoPlane == 0 && record.inHiPlane == 2 && record.outLoPlane == 0 && record.outHiPlane == 2,
         "after Continue the planes are 0 to 2");
  Expect(run.finish == 0, "Finish answers 0");
  Expect(!gProgress.wentBackwards && !gProgress.overran, "progress never goes backwards nor past its total");
  Expect(gProgress.calls >= 2 && gProgress.calls <= 110, "progress is reported, at most about once per percent");
  std::fprintf(stdout, "   (%d progress calls)\n", static_cast<int>(gProgress.calls));

  // The run to be aborted works on a copy, so it cannot disturb the finished image.
  RgbImage copy = image;
  FilterRecord aborted;
  PrepareRecord(aborted, platform, copy, parameters);
  gProgress = ProgressLog{};
  // The third poll says abort, so the module has to poll at least three times during the run for
  // this check to pass.
  gProgress.abortAfterPolls = 2;
  RunOutcome stopped = PlayRun(entry, aborted, copy);
  Expect(stopped.start == 0 && stopped.continueResult == 1, "an abort during Continue answers 1");
  Expect(SameRect(aborted.outRect, aborted.filterRect), "an aborted Continue leaves outRect as it was");

  FilterRecord before;
  PrepareRecord(before, platform, image, parameters);
  FilterRecord after = before;
  intptr_t data = 0;
  // Starts at -1 so that the 0 expected below must have been written by the module.
  int16_t result = -1;
  entry(6, &after, &data, &result);
  Expect(result == 0 && std::memcmp(&before, &after, sizeof before) == 0, "an unknown selector answers 0, changes nothing");
}

}  // namespace lustrado::testing_host
