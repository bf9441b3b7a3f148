/*
 * Takes one planned job from its input to a finished Outcome. The planner's verdicts and a pending
 * interrupt are settled first; then CorrectFile does the reading, correcting and writing and calls
 * back into TerminalFile for progress, stops, warnings and folders. CorrectOne and the host
 * callbacks fill the same JsonObject, and each way out turns it into the text for the report. A
 * before/after image, where the job asks for one, is made after the main output from a copy the
 * host took when the photo was read.
 */
#include "cli/correct_one.h"

#include <cstring>
#include <new>

#include "cli/output_plan.h"
#include "cli/report.h"
#include "cli/settings_in_effect.h"
#include "cli/summary_line.h"
#include "cli/terminal.h"
#include "hosting/parts.h"
#include "hosting/report.h"
#include "photo/correct_file.h"
#include "photo/image_io.h"
#include "photo/mark.h"

namespace lustrado::cli {

using namespace photo;

using hosting::JsonObject;
using hosting::JsonString;

namespace {

// Before and after side by side, with a narrow dark gap.
Photo SideBySide(const Photo& before, const Photo& after) {
  constexpr uint32_t kGap = 8;
  Photo out;
  // Two photos 100 pixels wide give 100 * 2 + 8 = 208 columns.
  out.width = before.width * 2 + kGap;
  out.height = before.height;
  out.grey = before.grey;
  out.icc = before.icc;
  out.jpeg = before.jpeg;
  // The whole canvas starts at 32 in each channel, so the gap is dark without being drawn; the two
  // copies below cover the rest.
  out.rgb.assign(static_cast<size_t>(out.width) * out.height * 3, 32);
  const size_t row = static_cast<size_t>(before.width) * 3;
  for (uint32_t y = 0; y < before.height; ++y) {
    uint8_t* d = out.rgb.data() + static_cast<size_t>(y) * out.width * 3;
    std::memcpy(d, before.rgb.data() + y * row, row);
    // Both copies use the row length and height of `before`, so `after` must have the same size.
    std::memcpy(d + row + kGap * 3, after.rgb.data() + y * row, row);
  }
  return out;
}

WriteOptions WriteOptionsFor(const Options& o, int pnmType) {
  WriteOptions wo;
  wo.jpegQuality = o.quality;
  wo.hSamp = o.hSamp;
  wo.vSamp = o.vSamp;
  wo.progressive = o.progressive;
  wo.strip = o.strip;
  wo.pnmType = pnmType;
  return wo;
}

// The terminal's side of one file: its bar, the interrupt flag, the lines on
// standard error and the report's entry.
class TerminalFile final : public FileHost {
 public:
  TerminalFile(const Job& job, const Context& ctx, JsonObject& entry, Photo& before)
      : job_(job), ctx_(ctx), entry_(entry), before_(before) {}

  void Phase(FilePhase phase) override {
    phase_ = phase;
    // The phase serves as an index into this table, so its order must follow the values of
    // FilePhase.
    constexpr cli::Phase kBar[] = {cli::Phase::reading, cli::Phase::correcting, cli::Phase::encoding,
                                   cli::Phase::writing};
    SetPhase(kBar[static_cast<int>(phase)]);
  }
  bool Progress(uint64_t done, uint64_t total) override {
    switch (phase_) {
      case FilePhase::reading:
        PhaseProgress(done, total);
        cli::Step("decoding");
        return InterruptSignal() == 0;
      case FilePhase::correcting:
        HostProgress(static_cast<int32_t>(done), static_cast<int32_t>(total));
        // True whatever the signal says: during the correction the abort answer goes through
        // Poll() instead.
        return true;
      case FilePhase::encoding:
        PhaseProgress(done, total);
        cli::Step("encoding");
        return InterruptSignal() == 0;
      case FilePhase::writing: PhaseProgress(done, total); return true;
    }
    return true;
  }
  bool Poll() override { return HostAbort() != 0; }
  bool Stopped() override { return InterruptSignal() != 0; }
  void Step(const char* step) override { cli::Step(step); }
  void Warn(std::vector<std::string>& warnings) override {
    if (!ctx_.options->quiet)
      for (const std::string& w : warnings) PrintLine("lustrado: " + job_.input + ": warning: " + w);
    // Emptied even when quiet, so that a later call with the same list does not print a warning
    // twice.
    warnings.clear();
  }
  void Read(const Photo& photo) override {
    DescribePhoto(entry_, photo, ctx_.settings, ctx_.options->skip);
    if (!job_.compare.empty()) {
      before_ = photo;
      // SideBySide uses only the 8-bit samples, so the copy's 16-bit planes are released instead
      // of being held through the correction.
      before_.deep = {};
      before_.deepAlpha = {};
    }
  }
  // Folders appear only for a file that is written.
  bool BeforeWriting(std::string& error) override {
    return job_.makeDirs.empty() || MakeDirectories(job_.makeDirs, error);
  }

 private:
  const Job& job_;
  const Context& ctx_;
  JsonObject& entry_;
  Photo& before_;
  FilePhase phase_ = FilePhase::reading;
};

}  // namespace

Outcome CorrectOne(const Job& job, const Context& ctx) {
  const Options& o = *ctx.options;
  Outcome out;
  JsonObject entry;
  entry.Set("input", JsonString(job.input));
  // Unlike the two helpers below, this one does not end the progress bar: a caller that has begun
  // one must end it first, as the `marked` case does.
  auto skipped = [&](const std::string& reason) {
    if (!o.quiet) PrintLine("lustrado: " + job.input + ": skipped: " + reason);
    entry.Set("skippedBecause", JsonString(reason));
    out.result = Result::skipped;
    out.entry = entry.Text(4);
    return out;
  };
  if (!job.skipped.empty()) return skipped(job.skipped);
  // Set after the skip test, so the entry of a file skipped in planning names no output.
  entry.Set("output", JsonString(job.output));
  auto failed = [&](const std::string& reason) {
    EndProgress();
    Fail(job.input, reason);
    entry.Set("error", JsonString(reason));
    out.result = Result::failed;
    out.entry = entry.Text(4);
    return out;
  };
  auto interrupted = [&]() {
    EndProgress();
    out.result = Result::interrupted;
    entry.Set("error", JsonString("interrupted"));
    out.entry = entry.Text(4);
    return out;
  };
  if (!job.problem.empty()) return failed(job.problem);
  if (InterruptSignal()) return interrupted();
  FileOutcome file;
  // Declared outside the try block, as `file` is, so that the handler for lack of memory can still
  // name the photo's size.
  Photo photo;
  try {
    Photo before;
    TerminalFile host(job, ctx, entry, before);
    FileRequest request;
    request.input = job.input;
    request.output = job.output;
    request.format = job.outputFormat;
    request.read.maxPixels = o.maxPixels;
    request.read.acceptDamaged = o.acceptDamaged;
    request.write = WriteOptionsFor(o, job.pnmType);
    request.again = o.again;
    request.keepTimes = o.preserve;
    request.replaceLink = job.derived;
    request.correction.hostSignature = kToolSignature;
    request.correction.settings = ctx.settings;
    request.correction.skip = o.skip;
    BeginProgress(BaseName(job.input));
    CorrectFile(request, host, photo, file);
    // Recorded before the result is looked at, so that a failure after the correction still
    // reports what was decided.
    if (file.correctionRan) entry.Set("decisions", file.decisions.Text(6));
    switch (file.result) {
      case FileResult::corrected: break;
      case FileResult::marked:
        EndProgress();
        return skipped("it was corrected by lustrado before (--again corrects it again)");
      case FileResult::interrupted: return interrupted();
      case FileResult::exists:  // not asked for
      case FileResult::failed: return failed(file.error);
    }
    if (!job.compare.empty()) {
      const FileFormat known = FormatFromExtension(job.compare);
      // The image's own extension chooses its format; a name without a known extension takes the
      // format CorrectFile reported.
      const FileFormat f = known != FileFormat::unknown ? known : file.format;
      std::string error;
      if (CompareIsFolder(o.compare) && !MakeDirectories(o.compare, error)) return failed(error);
      WriteOptions wo = WriteOptionsFor(o, PnmTypeFromExtension(job.compare));
      wo.mark = {kToolVersion, MarkSettings(ctx.settings, o.skip)};
      bool stop = false, exists = false;
      if (!WritePhotoFile(job.compare, f, SideBySide(before, photo), wo, AttributesFrom(job.input, o.preserve), false,
                          nullptr, error, file.warnings, stop, exists)) {
        // Asked before the error is used, so that an interrupt while this image is written is not
        // reported as a failure.
        if (stop || InterruptSignal()) return interrupted();
        return failed("before/after image " + Shown(job.compare) + ": " + error);
      }
      entry.Set("compare", JsonString(job.compare));
    }
    FinishProgress();
    if (o.verbose)
      PrintOut(job.input + " -> " + Shown(job.output) + ": " +
               SummaryLine(file.decisions, o.skip.Has(hosting::Part::displayGamma) ? 0.0 : ctx.settings.monitorGamma));
    else if (!o.quiet)
      PrintOut(job.input + " -> " + Shown(job.output));
  } catch (const std::bad_alloc&) {
    return failed(file.decoded ? OutOfMemoryMessage(photo.width, photo.height) : "not enough memory");
  }
  out.entry = entry.Text(4);
  return out;
}

}  // namespace lustrado::cli
