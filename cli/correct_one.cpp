#include "cli/correct_one.h"

#include <cstring>
#include <new>
#include <sys/stat.h>

#include "cli/correction.h"
#include "cli/output_plan.h"
#include "cli/report.h"
#include "cli/settings_in_effect.h"
#include "cli/summary_line.h"
#include "cli/terminal.h"
#include "hosting/parts.h"
#include "hosting/report.h"
#include "photo/image_io.h"
#include "photo/mark.h"
#include "photo/metadata.h"
#include "photo/output_file.h"

namespace lustrado::cli {

using namespace photo;

using hosting::DecisionRecorder;
using hosting::JsonObject;
using hosting::JsonString;

namespace {

// Before and after side by side, with a narrow dark gap.
Photo SideBySide(const Photo& before, const Photo& after) {
  constexpr uint32_t kGap = 8;
  Photo out;
  out.width = before.width * 2 + kGap;
  out.height = before.height;
  out.grey = before.grey;
  out.icc = before.icc;
  out.jpeg = before.jpeg;
  out.rgb.assign(static_cast<size_t>(out.width) * out.height * 3, 32);
  const size_t row = static_cast<size_t>(before.width) * 3;
  for (uint32_t y = 0; y < before.height; ++y) {
    uint8_t* d = out.rgb.data() + static_cast<size_t>(y) * out.width * 3;
    std::memcpy(d, before.rgb.data() + y * row, row);
    std::memcpy(d + row + kGap * 3, after.rgb.data() + y * row, row);
  }
  return out;
}

WriteOptions WriteOptionsFor(const Options& o, const Context& ctx, int pnmType, bool progress) {
  WriteOptions wo;
  wo.mark = {kToolVersion, MarkSettings(ctx.settings, o.skip)};
  wo.jpegQuality = o.quality;
  wo.hSamp = o.hSamp;
  wo.vSamp = o.vSamp;
  wo.progressive = o.progressive;
  wo.strip = o.strip;
  wo.pnmType = pnmType;
  if (progress)
    wo.progress = [](uint64_t done, uint64_t total) {
      PhaseProgress(done, total);
      Step("encoding");
      return InterruptSignal() == 0;
    };
  return wo;
}

// Encodes and writes one image; false with `error` or `interrupted`.
bool WriteImage(const std::string& path, FileFormat format, int pnmType, const Photo& photo, const Context& ctx,
                const OutputAttributes& attributes, bool mainOutput, std::string& error,
                std::vector<std::string>& warnings, bool& interrupted) {
  const Options& o = *ctx.options;
  const WriteOptions wo = WriteOptionsFor(o, ctx, pnmType, mainOutput);
  std::vector<uint8_t> bytes;
  std::string header;
  if (mainOutput) SetPhase(Phase::encoding);
  // A PPM's samples are the photo's rgb as it is: written from the photo,
  // with no encoded copy of it.
  const bool direct = format == FileFormat::pnm && PpmHeader(photo, wo, header, warnings);
  if (direct) {
    if (wo.progress && !wo.progress(1, 1)) {
      interrupted = true;
      error = "interrupted";
      return false;
    }
  } else if (!EncodePhoto(format, photo, wo, bytes, error, warnings, &interrupted)) {
    return false;
  }
  if (mainOutput) SetPhase(Phase::writing);
  OutputFile out;
  if (!out.Open(path, attributes, error)) return false;
  if (!direct) {
    auto progress = [mainOutput](uint64_t done, uint64_t total) {
      if (mainOutput) PhaseProgress(done, total);
    };
    return out.Write(bytes.data(), bytes.size(), progress, error, interrupted) && out.Commit(error, interrupted);
  }
  const uint64_t total = header.size() + photo.rgb.size();
  auto after = [mainOutput, total](uint64_t before) {
    return [mainOutput, total, before](uint64_t done, uint64_t) {
      if (mainOutput) PhaseProgress(before + done, total);
    };
  };
  return out.Write(reinterpret_cast<const uint8_t*>(header.data()), header.size(), after(0), error, interrupted) &&
         out.Write(photo.rgb.data(), photo.rgb.size(), after(header.size()), error, interrupted) &&
         out.Commit(error, interrupted);
}

}  // namespace

Outcome CorrectOne(const Job& job, const Context& ctx) {
  const Options& o = *ctx.options;
  Outcome out;
  JsonObject entry;
  entry.Set("input", JsonString(job.input));
  auto skipped = [&](const std::string& reason) {
    if (!o.quiet) PrintLine("lustrado: " + job.input + ": skipped: " + reason);
    entry.Set("skippedBecause", JsonString(reason));
    out.result = Result::skipped;
    out.entry = entry.Text(4);
    return out;
  };
  if (!job.skipped.empty()) return skipped(job.skipped);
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
  uint32_t width = 0, height = 0;
  try {
    Photo photo;
    std::string error;
    std::vector<std::string> warnings;
    BeginProgress(BaseName(job.input));
    SetPhase(Phase::reading);
    ReadOptions ro;
    ro.maxPixels = o.maxPixels;
    ro.acceptDamaged = o.acceptDamaged;
    ro.progress = [](uint64_t done, uint64_t total) {
      PhaseProgress(done, total);
      Step("decoding");
      return InterruptSignal() == 0;
    };
    bool stopped = false;
    if (!ReadPhoto(job.input, photo, ro, error, warnings, &stopped)) {
      if (stopped || InterruptSignal()) return interrupted();
      return failed(error);
    }
    if (!o.again && CarriesMark(photo.meta)) {
      EndProgress();
      return skipped("it was corrected by lustrado before (--again corrects it again)");
    }
    width = photo.width;
    height = photo.height;
    Step("decoded");
    // Standard output without --format gets the input's own format.
    const FileFormat format = job.outputFormat == FileFormat::unknown && job.output == "-" ? photo.format
                                                                                              : job.outputFormat;
    if (format == FileFormat::unknown)
      return failed("cannot tell which format to write " + job.output + " in");
    if (!SettleDepthFor(format, Shown(job.output), photo, error, warnings)) return failed(error);
    auto warn = [&]() {
      if (!o.quiet)
        for (const std::string& w : warnings) PrintLine("lustrado: " + job.input + ": warning: " + w);
      warnings.clear();
    };
    warn();
    DescribePhoto(entry, photo, ctx.settings, o.skip);
    if (InterruptSignal()) return interrupted();

    Photo before;
    if (!job.compare.empty()) {
      before = photo;
      before.deep = {};
      before.deepAlpha = {};
    }
    Status status;
    JsonObject decisions;
    {
      DecisionRecorder recorder(photo.height, photo.width);
      SetPhase(Phase::correcting);
      status = CorrectThroughModule(photo.rgb.data(), photo.height, photo.width, static_cast<int32_t>(photo.width * 3),
                                    ctx.settings, o.skip, recorder.Observer());
      decisions = recorder.Decisions();
    }
    entry.Set("decisions", decisions.Text(6));
    if (status == userAbortStatus || InterruptSignal()) return interrupted();
    if (status == memFullErr) return failed(OutOfMemoryMessage(photo.width, photo.height));
    if (status != noErr) return failed(DescribeStatus(status));
    CarryCorrectionToDeep(photo);
    Step("corrected");

    OutputAttributes attributes;
    struct stat st {};
    if (job.input != "-" && stat(job.input.c_str(), &st) == 0) {
      attributes.haveMode = true;
      attributes.mode = st.st_mode & 0777;
      if (o.preserve) {
        attributes.haveTimes = true;
        attributes.times[0] = st.st_atim;
        attributes.times[1] = st.st_mtim;
      }
    }
    bool stop = false;
    attributes.replaceLink = job.derived;
    // Folders appear only for a file that is written.
    if (!job.makeDirs.empty() && !MakeDirectories(job.makeDirs, error)) return failed(error);
    if (!WriteImage(job.output, format, job.pnmType, photo, ctx, attributes, true, error, warnings, stop)) {
      if (stop || InterruptSignal()) return interrupted();
      return failed(error);
    }
    attributes.replaceLink = false;
    warn();
    if (!job.compare.empty()) {
      const FileFormat known = FormatFromExtension(job.compare);
      const FileFormat f = known != FileFormat::unknown ? known : format;
      if (CompareIsFolder(o.compare) && !MakeDirectories(o.compare, error)) return failed(error);
      if (!WriteImage(job.compare, f, PnmTypeFromExtension(job.compare), SideBySide(before, photo), ctx, attributes,
                      false, error, warnings, stop)) {
        if (stop || InterruptSignal()) return interrupted();
        return failed("before/after image " + Shown(job.compare) + ": " + error);
      }
      entry.Set("compare", JsonString(job.compare));
    }
    FinishProgress();
    if (o.verbose)
      PrintOut(job.input + " -> " + Shown(job.output) + ": " +
               SummaryLine(decisions, o.skip.Has(hosting::Part::displayGamma) ? 0.0 : ctx.settings.monitorGamma));
    else if (!o.quiet)
      PrintOut(job.input + " -> " + Shown(job.output));
  } catch (const std::bad_alloc&) {
    return failed(width ? OutOfMemoryMessage(width, height) : "not enough memory");
  }
  out.entry = entry.Text(4);
  return out;
}

}  // namespace lustrado::cli
