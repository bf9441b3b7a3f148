/*
 * Takes one photograph from its input to its corrected output in a fixed order of steps.
 * CorrectFile drives the run: it reads the photo, settles its depth for the output format, has
 * CorrectPixels change the 8-bit samples in place, carries that result to the deep samples and
 * leaves encoding and writing to WritePhotoFile. The Photo is shared by these steps, so their
 * order matters. The FileHost hears of the progress and is asked along the way whether to stop.
 * Early returns record their reason in the FileOutcome.
 */
#include "photo/correct_file.h"

#include <sys/stat.h>

#include "hosting/saved_settings.h"
#include "hosting/session.h"
#include "photo/image_io.h"
#include "photo/mark.h"
#include "photo/metadata.h"
#include "photo/sample_depth.h"

namespace lustrado::photo {

// The size is checked before the session is built, so an empty or oversized image costs no set-up.
// A session that is not ready is reported as memFullErr, which CorrectFile turns into its
// out-of-memory message.
Status CorrectPixels(uint8_t* rgb, uint32_t rows, uint32_t cols, int64_t rowBytes, const PixelRun& run) {
  if (rows == 0 || cols == 0 || rows > hosting::kMaxSide || cols > hosting::kMaxSide) return badArgumentErr;
  hosting::ModuleSession session(run.hostSignature, run.settings);
  if (!session.Ready()) return memFullErr;
  hosting::CorrectionOptions options;
  options.skip = run.skip;
  options.threads = run.threads;
  options.observer = run.observer;
  options.progress = run.progress;
  options.abort = run.abort;
  hosting::Pixels pixels;
  pixels.data = rgb;
  pixels.rows = static_cast<int32_t>(rows);
  pixels.cols = static_cast<int32_t>(cols);
  pixels.rowBytes = rowBytes;
  pixels.channels = 3;
  return session.Correct(pixels, options);
}

// Standard input, or an input that stat cannot read, leaves the attributes at their defaults.
OutputAttributes AttributesFrom(const std::string& input, bool keepTimes) {
  OutputAttributes attributes;
  struct stat st {};
  if (input != "-" && stat(input.c_str(), &st) == 0) {
    attributes.haveMode = true;
    // Keeps the nine permission bits and drops the file type, set-id and sticky bits: 0100644
    // becomes 0644.
    attributes.mode = st.st_mode & 0777;
    if (keepTimes) {
      attributes.haveTimes = true;
      attributes.times[0] = st.st_atim;
      attributes.times[1] = st.st_mtim;
    }
  }
  return attributes;
}

bool WritePhotoFile(const std::string& path, FileFormat format, const Photo& photo, const WriteOptions& options,
                    const OutputAttributes& attributes, bool keepExisting, FileHost* host, std::string& error,
                    std::vector<std::string>& warnings, bool& interrupted, bool& exists) {
  WriteOptions wo = options;
  // Without a host, the progress callback the caller put in the options stays in force.
  if (host) wo.progress = [host](uint64_t done, uint64_t total) { return host->Progress(done, total); };
  auto progress = [host](uint64_t done, uint64_t total) {
    if (host) host->Progress(done, total);
  };
  std::vector<uint8_t> bytes;
  std::string header;
  if (host) host->Phase(FilePhase::encoding);
  // A PPM's samples are the photo's rgb as it is: written from the photo,
  // with no encoded copy of it.
  const bool direct = format == FileFormat::pnm && PpmHeader(photo, wo, header, warnings);
  if (direct) {
    // There are no rows to encode here, so one step of 1 out of 1 completes the phase and still
    // lets the host stop.
    if (wo.progress && !wo.progress(1, 1)) {
      interrupted = true;
      error = "interrupted";
      return false;
    }
  } else if (!EncodePhoto(format, photo, wo, bytes, error, warnings, &interrupted)) {
    return false;
  }
  if (host) host->Phase(FilePhase::writing);
  OutputFile out;
  // Opened only after the encoding has succeeded, so a photo that cannot be encoded never touches
  // the output.
  if (!out.Open(path, attributes, error)) return false;
  if (direct) {
    const uint64_t total = header.size() + photo.rgb.size();
    // Makes the two writes report as one. With a 15-byte header and 300 bytes of samples, 100
    // bytes into the second write is reported as 115 of 315.
    auto after = [&progress, total](uint64_t before) {
      return [&progress, total, before](uint64_t done, uint64_t) { progress(before + done, total); };
    };
    if (!out.Write(reinterpret_cast<const uint8_t*>(header.data()), header.size(), after(0), error, interrupted) ||
        !out.Write(photo.rgb.data(), photo.rgb.size(), after(header.size()), error, interrupted))
      return false;
  } else if (!out.Write(bytes.data(), bytes.size(), progress, error, interrupted)) {
    return false;
  }
  // The progress answers during writing are dropped, so a stop asked for meanwhile is caught here,
  // before Commit.
  if (host && host->Stopped()) {
    interrupted = true;
    error = "interrupted";
    return false;
  }
  struct stat existing {};
  // lstat does not follow links, so even a symbolic link whose target is gone counts as existing.
  if (keepExisting && lstat(path.c_str(), &existing) == 0) {
    exists = true;
    error = "exists";
    return false;
  }
  return out.Commit(error, interrupted);
}

void CorrectFile(const FileRequest& request, FileHost& host, Photo& photo, FileOutcome& outcome) {
  outcome = FileOutcome();
  std::vector<std::string>& warnings = outcome.warnings;
  auto failed = [&](const std::string& reason) {
    outcome.result = FileResult::failed;
    outcome.error = reason;
  };
  auto interrupted = [&]() {
    outcome.result = FileResult::interrupted;
    outcome.error.clear();
  };

  host.Phase(FilePhase::reading);
  ReadOptions ro = request.read;
  ro.progress = [&host](uint64_t done, uint64_t total) { return host.Progress(done, total); };
  std::string error;
  bool stopped = false;
  if (!ReadPhoto(request.input, photo, ro, error, warnings, &stopped)) {
    // A stop is tested before the failure, so a read cut short by the host is not reported as a
    // bad file.
    if (stopped || host.Stopped()) return interrupted();
    return failed(error);
  }
  // Returns before `decoded` is set, so a marked photo's outcome keeps it false.
  if (!request.again && CarriesMark(photo.meta)) {
    outcome.result = FileResult::marked;
    return;
  }
  outcome.decoded = true;
  host.Step("decoded");
  // Standard output without a format named gets the input's own.
  const FileFormat format =
      request.format == FileFormat::unknown && request.output == "-" ? photo.format : request.format;
  outcome.format = format;
  if (format == FileFormat::unknown) return failed("cannot tell which format to write " + request.output + " in");
  const std::string shown = request.output == "-" ? "standard output" : request.output;
  if (!SettleDepthFor(format, shown, photo, error, warnings)) return failed(error);
  host.Warn(warnings);
  host.Read(photo);
  if (host.Stopped()) return interrupted();

  Status status;
  {
    // The recorder outlives `run`, which holds the observer taken from it, and its decisions are
    // copied out before the block ends.
    hosting::DecisionRecorder recorder(photo.height, photo.width);
    PixelRun run = request.correction;
    run.observer = recorder.Observer();
    run.progress = [&host](int32_t done, int32_t total) {
      // Negative counts become 0; cast directly, -1 would turn into 18446744073709551615.
      return host.Progress(done < 0 ? 0 : static_cast<uint64_t>(done), total < 0 ? 0 : static_cast<uint64_t>(total));
    };
    run.abort = [&host] { return host.Poll(); };
    host.Phase(FilePhase::correcting);
    status = CorrectPixels(photo.rgb.data(), photo.height, photo.width, int64_t{photo.width} * 3, run);
    // Kept whatever the status, so a failed or stopped run still tells what was decided.
    outcome.decisions = recorder.Decisions();
    outcome.correctionRan = true;
  }
  outcome.moduleStatus = status;
  if (status == userAbortStatus || host.Stopped()) return interrupted();
  if (status == memFullErr) return failed(OutOfMemoryMessage(photo.width, photo.height));
  if (status != noErr) return failed(hosting::DescribeStatus(status));
  // CorrectPixels saw only the 8-bit rgb. This must come before the writing, because a 16-bit
  // output is made from the deep samples.
  CarryCorrectionToDeep(photo);
  host.Step("corrected");

  // Taken before the writing: when the output path is the input itself, a later stat would
  // describe the new file.
  OutputAttributes attributes = AttributesFrom(request.input, request.keepTimes);
  attributes.replaceLink = request.replaceLink;
  if (!host.BeforeWriting(error)) return failed(error);
  WriteOptions wo = request.write;
  // Marked, so that a later run of any host leaves the output alone.
  wo.mark = {kToolVersion, MarkSettings(request.correction.settings, request.correction.skip)};
  bool stop = false, exists = false;
  if (!WritePhotoFile(request.output, format, photo, wo, attributes, request.keepExisting, &host, error, warnings,
                      stop, exists)) {
    // An existing output is a result of its own, so the "exists" text is not passed on as an
    // error.
    if (exists) {
      outcome.result = FileResult::exists;
      return;
    }
    if (stop || host.Stopped()) return interrupted();
    return failed(error);
  }
  host.Warn(warnings);
  outcome.result = FileResult::corrected;
}

}  // namespace lustrado::photo
