#include "cli/tool.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <new>
#include <poll.h>
#include <set>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/parallel.h"
#include "cli/correction.h"
#include "cli/options.h"
#include "cli/settings_in_effect.h"
#include "cli/summary_line.h"
#include "cli/terminal.h"
#include "hosting/report.h"
#include "photo/image_io.h"
#include "photo/mark.h"
#include "photo/metadata.h"
#include "photo/output_file.h"
#include "platform/platform.h"
#include "platform/processors.h"

namespace lustrado::cli {

using namespace photo;

namespace {

using hosting::DecisionRecorder;
using hosting::JsonNumber;
using hosting::JsonObject;
using hosting::JsonString;
using hosting::ReportDocument;
using hosting::SettingsJson;
using hosting::SkippedJson;

struct Job {
  std::string input;
  std::string output;
  FileFormat outputFormat = FileFormat::unknown;
  int pnmType = 0;
  bool derived = false;  // the name was made by the tool
  std::string compare;   // its before/after image, empty for none
  std::string makeDirs;  // folders to create before its outputs are written
  std::string skipped;   // a note: the file is left alone, which is no failure
  std::string problem;   // found while planning: the file fails
};

struct Context {
  const Options* options;
  AdjustmentSettings settings;
};

enum class Result : char { corrected = 'c', skipped = 's', failed = 'f', interrupted = 'i' };

struct Outcome {
  Result result = Result::corrected;
  std::string entry;  // the report's entry for this file
};

int InterruptCode() {
  const int s = InterruptSignal();
  return kExitSignalBase + (s ? s : SIGINT);
}

void Fail(const std::string& file, const std::string& reason) { PrintLine("lustrado: " + file + ": " + reason); }

std::string StemOf(const std::string& path) {
  std::string base = BaseName(path);
  const size_t dot = base.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

std::string ExtensionAsWritten(const std::string& path) {
  const std::string base = BaseName(path);
  const size_t dot = base.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? std::string() : base.substr(dot);
}

FileFormat SniffFormat(const std::string& path) {
  uint8_t head[16] = {};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return FileFormat::unknown;
  struct stat st {};
  ssize_t n = 0;
  // Only a regular file can be looked at twice; a pipe is decided when read.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = read(fd, head, sizeof head);
  close(fd);
  return n > 0 ? FormatFromSignature(head, static_cast<size_t>(n)) : FileFormat::unknown;
}

bool MakeDirectories(const std::string& dir, std::string& error) {
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    partial = dir.substr(0, pos);
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) {
      error = "cannot create directory " + partial + ": " + std::strerror(errno);
      return false;
    }
  }
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = dir + " is not a directory";
    return false;
  }
  return true;
}

// A file as the system knows it: device and inode when it exists (through
// symbolic and hard links), else its directory's device and inode and its
// name. Standard input and output are what descriptors 0 and 1 are.
std::string Identity(const std::string& path, bool forWriting) {
  struct stat st {};
  if (path == "-") {
    if (fstat(forWriting ? STDOUT_FILENO : STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode))
      return "f:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    return forWriting ? "stdout" : "stdin";
  }
  if (stat(path.c_str(), &st) == 0) return "f:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  if (stat(DirectoryOf(path).c_str(), &st) == 0)
    return "n:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" + BaseName(path);
  return "p:" + path;
}

// Writing to /dev/null twice harms nothing.
bool IsNullDevice(const std::string& path) {
  struct stat st {};
  return path != "-" && stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3);
}

std::string Shown(const std::string& path) { return path == "-" ? "standard output" : path; }

// Why an input cannot be corrected, when its first bytes tell already (the
// reader's own words); empty when it may be. Pipes and devices are decided
// when read.
std::string Unreadable(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "it is a directory";
  if (!S_ISREG(st.st_mode)) return {};
  if (st.st_size == 0) return "the file is empty";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  uint8_t head[16] = {};
  const ssize_t n = read(fd, head, sizeof head);
  close(fd);
  if (n > 0 && FormatFromSignature(head, static_cast<size_t>(n)) == FileFormat::unknown)
    return NotAPhotoMessage();
  return {};
}

// The longest file name the file system holding `dir` takes (of the nearest
// folder that exists).
long NameMax(std::string dir) {
  for (;;) {
    errno = 0;
    const long n = pathconf(dir.c_str(), _PC_NAME_MAX);
    if (n > 0) return n;
    if (dir == "." || dir == "/" || errno != ENOENT) return 255;
    dir = DirectoryOf(dir);
  }
}

// Why a file of this name cannot be created, found before any work.
std::string NameProblem(const std::string& path, const std::string& what) {
  if (path == "-") return {};
  const std::string name = BaseName(path);
  const long most = NameMax(DirectoryOf(path));
  if (static_cast<long>(name.size()) > most)
    return "the name of " + what + " is too long for the file system (" + std::to_string(name.size()) +
           " bytes, at most " + std::to_string(most) + "): " + path;
  if (path.size() >= PATH_MAX) return "the path of " + what + " is too long: " + path;
  return {};
}

// The input's folder as it lies under -d with --parents: without "." parts
// and the leading "/"; false when it climbs out with "..".
bool FolderUnder(const std::string& input, std::string& folder) {
  folder.clear();
  const std::string dir = DirectoryOf(input);
  size_t at = 0;
  while (at <= dir.size()) {
    size_t end = dir.find('/', at);
    if (end == std::string::npos) end = dir.size();
    const std::string part = dir.substr(at, end - at);
    if (part == "..") return false;
    if (!part.empty() && part != ".") folder += (folder.empty() ? "" : "/") + part;
    at = end + 1;
  }
  return true;
}

std::string Joined(const std::string& dir, const std::string& name) {
  if (name.empty()) return dir;
  if (dir.empty() || dir == ".") return name;
  return (dir.back() == '/' ? dir : dir + "/") + name;
}

// For a PNM input named NAME-corrected.EXT (the suffix in effect), the
// photograph beside it it was made from, NAME with an image extension.
std::string OriginalBeside(const std::string& input, const std::string& suffix) {
  const std::string stem = StemOf(input);
  if (suffix.empty() || stem.size() <= suffix.size() || stem.compare(stem.size() - suffix.size(), suffix.size(), suffix) != 0)
    return {};
  FileFormat format = FormatFromExtension(input);
  if (format == FileFormat::unknown) format = SniffFormat(input);
  if (format != FileFormat::pnm) return {};
  const std::string dir = DirectoryOf(input);
  const std::string base = (dir == "." && input.find('/') == std::string::npos ? std::string() : dir + "/") +
                           stem.substr(0, stem.size() - suffix.size());
  std::vector<std::string> extensions = {ExtensionAsWritten(input)};
  for (const char* e : {".ppm", ".pgm", ".pnm", ".jpg", ".jpeg", ".png", ".tif", ".tiff"}) {
    std::string upper = e;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    extensions.push_back(e);
    extensions.push_back(upper);
  }
  for (const std::string& e : extensions) {
    struct stat st {};
    if (!e.empty() && stat((base + e).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return base + e;
  }
  return {};
}

// Names every output and decides which inputs are left alone. False (with
// the reason) when a file the run would write is one of the inputs or is
// written twice: then nothing at all is done.
bool PlanJobs(const Options& o, std::vector<Job>& jobs, std::string& clash) {
  std::vector<std::string> inputIds;
  std::map<std::string, size_t> firstInput;
  for (const std::string& input : o.inputs) {
    Job job;
    job.input = input;
    const std::string id = Identity(input, false);
    if (input != "-" && firstInput.count(id)) job.skipped = "it is given twice";
    firstInput.emplace(id, jobs.size());
    inputIds.push_back(id);
    FileFormat inputFormat = FormatFromExtension(input);
    if (inputFormat == FileFormat::unknown && input != "-") inputFormat = SniffFormat(input);
    // Named one by one and left out of the plan: what could not be written
    // clashes with nothing.
    if (input != "-" && job.skipped.empty()) job.problem = Unreadable(input);
    std::string folder;
    if (o.parents && !FolderUnder(input, folder) && job.problem.empty())
      job.problem = "--parents cannot keep its folder under " + o.outputDir +
                    ": it climbs out with '..' (name it from a folder above)";
    if (o.inPlace) {
      job.output = input;
      job.outputFormat = inputFormat;
      job.pnmType = PnmTypeFromExtension(input);
    } else if (!o.output.empty()) {
      job.output = o.output;
      job.outputFormat = o.format != FileFormat::unknown ? o.format : FormatFromExtension(o.output);
      job.pnmType = PnmTypeFromExtension(o.output);
    } else {
      const std::string dir = o.outputDir.empty() ? DirectoryOf(input) : Joined(o.outputDir, folder);
      const FileFormat format = o.format != FileFormat::unknown ? o.format : inputFormat;
      const bool ownExtension = FormatFromExtension(input) != FileFormat::unknown && FormatFromExtension(input) == format;
      const std::string ext = ownExtension ? ExtensionAsWritten(input) : DefaultExtension(format);
      const std::string name = StemOf(input) + o.suffix + ext;
      job.output = dir == "." && o.outputDir.empty() ? name : (dir == "/" ? "" : dir) + "/" + name;
      job.outputFormat = format;
      job.pnmType = PnmTypeFromExtension(job.output);
      job.derived = true;
      if (!o.outputDir.empty()) job.makeDirs = dir;
    }
    const std::string ext = job.output == "-" ? std::string() : ExtensionAsWritten(job.output);
    if (!o.compareSuffix.empty())
      job.compare = Joined(DirectoryOf(job.output), StemOf(input) + o.compareSuffix + ext);
    else if (CompareIsFolder(o.compare))
      job.compare = Joined(o.compare, StemOf(input) + "-compare" + (ext.empty() ? DefaultExtension(inputFormat) : ext));
    else
      job.compare = o.compare;
    if (job.problem.empty()) job.problem = NameProblem(job.output, "the output");
    if (job.problem.empty() && !job.compare.empty()) job.problem = NameProblem(job.compare, "the before/after image");
    jobs.push_back(job);
  }

  // An input that is another input's corrected copy is not corrected again.
  std::map<std::string, size_t> derivedOf;
  for (size_t i = 0; i < jobs.size(); ++i)
    if (jobs[i].derived && jobs[i].skipped.empty() && jobs[i].problem.empty())
      derivedOf.emplace(Identity(jobs[i].output, true), i);
  for (size_t i = 0; i < jobs.size(); ++i) {
    auto it = derivedOf.find(inputIds[i]);
    if (jobs[i].skipped.empty() && it != derivedOf.end() && it->second != i) {
      jobs[i].skipped = "it is the corrected copy of " + jobs[it->second].input;
      jobs[i].problem.clear();  // whatever it holds, it is not corrected
    }
  }
  for (Job& job : jobs) {
    struct stat st {};
    if (job.skipped.empty() && job.problem.empty() && job.derived && !o.overwrite && lstat(job.output.c_str(), &st) == 0)
      job.skipped = job.output + " exists (--overwrite replaces it)";
  }
  // A PNM file carries no mark: its name tells, in this run as in any other.
  if (!o.again)
    for (Job& job : jobs)
      if (job.skipped.empty() && job.input != "-") {
        const std::string original = OriginalBeside(job.input, o.suffix);
        if (!original.empty())
          job.skipped = "it looks like the corrected copy of " + original + " (--again corrects it again)";
      }

  struct Target {
    std::string path, what, id;
    size_t job;  // the job whose in-place output it is, else npos
  };
  std::vector<Target> targets;
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (!jobs[i].skipped.empty() || !jobs[i].problem.empty()) continue;
    targets.push_back({jobs[i].output, "the output of " + jobs[i].input, Identity(jobs[i].output, true),
                       o.inPlace ? i : std::string::npos});
    if (!jobs[i].compare.empty())
      targets.push_back({jobs[i].compare, "the before/after image of " + jobs[i].input,
                         Identity(jobs[i].compare, true), std::string::npos});
  }
  if (!o.report.empty()) targets.push_back({o.report, "the report", Identity(o.report, true), std::string::npos});
  if (!o.report.empty() && o.report != "-" && SniffFormat(o.report) != FileFormat::unknown) {
    clash = "refusing to run: the report, " + o.report + ", would be written over a photograph";
    return false;
  }
  for (size_t t = 0; t < targets.size(); ++t) {
    for (size_t i = 0; i < jobs.size(); ++i) {
      if (!jobs[i].skipped.empty() || !jobs[i].problem.empty() || targets[t].job == i ||
          targets[t].id != inputIds[i])
        continue;
      clash = "refusing to run: " + targets[t].what + ", " + Shown(targets[t].path) + ", would be written over the input " +
              jobs[i].input;
      return false;
    }
    for (size_t u = t + 1; u < targets.size(); ++u) {
      if (targets[t].id != targets[u].id || IsNullDevice(targets[t].path)) continue;
      clash = "refusing to run: " + targets[t].what + " and " + targets[u].what + " would both be written to " +
              Shown(targets[t].path);
      if (!o.outputDir.empty() && !o.parents) clash += " (--parents keeps each input's folders under " + o.outputDir + ")";
      return false;
    }
  }
  return true;
}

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
  wo.mark = {kToolVersion, MarkSettings(ctx.settings, SkippedParts(o.skip))};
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
    entry.Set("width", std::to_string(photo.width));
    entry.Set("height", std::to_string(photo.height));
    if (photo.orientation != 1) entry.Set("orientation", std::to_string(photo.orientation));
    entry.Set("settings", SettingsJson(ctx.settings));
    entry.Set("skipped", SkippedJson(SkippedParts(o.skip)));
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
               SummaryLine(decisions, o.skip.displayGamma ? 0.0 : ctx.settings.monitorGamma));
    else if (!o.quiet)
      PrintOut(job.input + " -> " + Shown(job.output));
  } catch (const std::bad_alloc&) {
    return failed(width ? OutOfMemoryMessage(width, height) : "not enough memory");
  }
  out.entry = entry.Text(4);
  return out;
}

// The report's entry for a file whose worker ended without giving one.
std::string LostEntry(const Job& job, const std::string& reason) {
  JsonObject entry;
  entry.Set("input", JsonString(job.input));
  entry.Set("output", JsonString(job.output));
  entry.Set("error", JsonString(reason));
  return entry.Text(4);
}

struct Counts {
  size_t corrected = 0, skipped = 0, failed = 0;
  bool interrupted = false;
  void Add(Result r) {
    switch (r) {
      case Result::corrected: ++corrected; break;
      case Result::skipped: ++skipped; break;
      case Result::failed: ++failed; break;
      case Result::interrupted: interrupted = true; break;
    }
  }
};

// One worker process per file, at most `jobs` at a time. The module's state
// lives in each process, so workers never share it. What workers print comes
// through pipes and is printed here, so that their lines and the one batch
// bar never interleave.
void RunParallel(const std::vector<Job>& jobs, const Context& ctx, int workers, std::vector<std::string>& entries,
                 Counts& counts) {
  struct Worker {
    size_t index;
    int fds[4];  // standard output, standard error, result, progress
    std::string pending[4];
    bool open[4] = {true, true, true, true};
    int percent = 0;
  };
  std::map<pid_t, Worker> running;
  entries.assign(jobs.size(), std::string());
  size_t next = 0, finished = 0;
  // The bar: finished files and the running ones' own percentages.
  auto drawBar = [&]() {
    size_t hundredths = finished * 100;
    for (const auto& r : running) hundredths += static_cast<size_t>(r.second.percent);
    BatchProgress(hundredths, jobs.size());
  };
  auto finish = [&](size_t index, Result r, std::string entry) {
    entries[index] = std::move(entry);
    counts.Add(r);
    ++finished;
    drawBar();
  };
  BeginProgress(std::to_string(jobs.size()) + " files");
  drawBar();
  while (finished < jobs.size()) {
    while (!InterruptSignal() && next < jobs.size() && static_cast<int>(running.size()) < workers) {
      if (!jobs[next].skipped.empty()) {
        const Outcome outcome = CorrectOne(jobs[next], ctx);
        finish(next++, outcome.result, outcome.entry);
        continue;
      }
      int pipes[4][2];
      bool made = true;
      for (auto& p : pipes) made = made && pipe2(p, O_CLOEXEC) == 0;
      std::fflush(stdout);
      const pid_t parent = getpid();
      const pid_t pid = made ? fork() : -1;
      if (pid == 0) {
        // A worker ends with the batch: when the parent dies (killed outright,
        // say) it is interrupted as by SIGTERM, so it writes nothing more and
        // removes its temporary file. A parent already gone before the request
        // took effect has another process as parent now.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(128 + SIGTERM);
        dup2(pipes[0][1], STDOUT_FILENO);
        dup2(pipes[1][1], STDERR_FILENO);
        EnableProgressBar(false);
        SendOutToStderr(false);
        SendProgressTo(pipes[3][1]);
        const Outcome outcome = CorrectOne(jobs[next], ctx);
        const std::string message = std::string(1, static_cast<char>(outcome.result)) + outcome.entry;
        size_t at = 0;
        while (at < message.size()) {
          const ssize_t n = write(pipes[2][1], message.data() + at, message.size() - at);
          if (n <= 0) break;
          at += static_cast<size_t>(n);
        }
        std::fflush(stdout);
        _exit(outcome.result == Result::interrupted ? InterruptCode()
              : outcome.result == Result::failed    ? kExitSomeFailed
                                                    : kExitOk);
      }
      if (pid < 0) {
        const std::string reason = std::string("cannot start a worker: ") + std::strerror(errno);
        Fail(jobs[next].input, reason);
        finish(next, Result::failed, LostEntry(jobs[next], reason));
        ++next;
        continue;
      }
      Worker w;
      w.index = next;
      for (int k = 0; k < 4; ++k) {
        close(pipes[k][1]);
        w.fds[k] = pipes[k][0];
      }
      running.emplace(pid, std::move(w));
      ++next;
    }
    if (running.empty()) {
      // Interrupted before the rest could start.
      break;
    }
    std::vector<pollfd> polled;
    std::vector<std::pair<pid_t, int>> owner;
    for (auto& [pid, w] : running)
      for (int k = 0; k < 4; ++k)
        if (w.open[k]) {
          polled.push_back({w.fds[k], POLLIN, 0});
          owner.emplace_back(pid, k);
        }
    if (poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR && InterruptSignal())
        for (const auto& r : running) kill(r.first, InterruptSignal());
      continue;
    }
    for (size_t i = 0; i < polled.size(); ++i) {
      if (!(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Worker& w = running.at(owner[i].first);
      const int k = owner[i].second;
      char buffer[4096];
      const ssize_t n = read(w.fds[k], buffer, sizeof buffer);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        w.open[k] = false;
        close(w.fds[k]);
        continue;
      }
      if (k == 3) {
        w.percent = static_cast<unsigned char>(buffer[n - 1]);
        drawBar();
        continue;
      }
      w.pending[k].append(buffer, static_cast<size_t>(n));
      if (k == 2) continue;
      size_t line;
      while ((line = w.pending[k].find('\n')) != std::string::npos) {
        const std::string text = w.pending[k].substr(0, line);
        w.pending[k].erase(0, line + 1);
        if (k == 0) PrintOut(text);
        else PrintLine(text);
      }
    }
    for (auto it = running.begin(); it != running.end();) {
      Worker& w = it->second;
      if (w.open[0] || w.open[1] || w.open[2] || w.open[3]) {
        ++it;
        continue;
      }
      for (int k = 0; k < 2; ++k)
        if (!w.pending[k].empty()) k == 0 ? PrintOut(w.pending[k]) : PrintLine(w.pending[k]);
      int wstatus = 0;
      while (waitpid(it->first, &wstatus, 0) < 0 && errno == EINTR) {
      }
      const Job& job = jobs[w.index];
      w.percent = 0;  // counted as finished from here on
      if (!w.pending[2].empty()) {
        finish(w.index, static_cast<Result>(w.pending[2][0]), w.pending[2].substr(1));
      } else if (WIFSIGNALED(wstatus) && InterruptSignal() && WTERMSIG(wstatus) == InterruptSignal()) {
        finish(w.index, Result::interrupted, LostEntry(job, "interrupted"));
      } else {
        const std::string reason = WIFSIGNALED(wstatus)
                                       ? "the worker process died (" + std::string(strsignal(WTERMSIG(wstatus))) + ")"
                                       : "the worker process ended without a result";
        Fail(job.input, reason);
        finish(w.index, Result::failed, LostEntry(job, reason));
      }
      it = running.erase(it);
    }
  }
  EndProgress();
  std::vector<std::string> kept;
  for (std::string& e : entries)
    if (!e.empty()) kept.push_back(std::move(e));
  entries = std::move(kept);
}

// The cores this process may use (affinity, control-group quota), not the machine's.
int Cores() { return static_cast<int>(std::min<uint32_t>(platform::UsableProcessors(), 256)); }

}  // namespace

int RunTool(int argc, const char* const* argv) {
  Options o;
  std::string message;
  switch (ParseOptions(argc, argv, o, message)) {
    case ParseOutcome::exitOk:
      std::fputs(message.c_str(), stdout);
      std::fflush(stdout);
      return kExitOk;
    case ParseOutcome::usageError:
      PrintLine("lustrado: " + message);
      PrintLine("try 'lustrado --help'");
      return kExitUsage;
    case ParseOutcome::run: break;
  }
  InstallInterruptHandlers();
  EnableProgressBar(!o.quiet);
  SendOutToStderr(o.output == "-" || o.report == "-" || o.compare == "-");
  // The module's message boxes become lines on stderr, answered with their default button.
  platform::SetMessageResponder([](const platform::MessageRequest& request) {
    PrintLine(std::string("lustrado: ") + (request.text ? request.text : ""));
    return platform::DefaultAnswer(request.buttons);
  });

  std::vector<std::string> settingWarnings;
  const SettingsInEffect settings = ResolveSettings(o.settings, o.noConfig, settingWarnings);
  for (const std::string& w : settingWarnings) PrintLine("lustrado: warning: " + w);
  Step("settings");
  // Nothing is saved or corrected after an interrupt during the settings read.
  if (InterruptSignal()) {
    PrintLine("lustrado: interrupted");
    return InterruptCode();
  }
  Context ctx;
  ctx.options = &o;
  ctx.settings = settings.values;
  if (o.showSettings) {
    const std::string text = DescribeSettings(settings);
    if (o.inputs.empty()) {
      std::fputs(text.c_str(), stdout);
      std::fflush(stdout);
    } else {
      PrintLine(text.substr(0, text.size() - 1));
    }
  }

  int code = kExitOk;
  if (o.saveSettings) {
    std::string reason;
    if (!SaveSettingsThroughModule(ctx.settings, reason)) {
      PrintLine("lustrado: " + (reason.empty() ? "the settings could not be saved to " + SettingsFilePath() : reason));
      code = kExitSomeFailed;
    } else if (!o.quiet) {
      PrintLine("lustrado: settings saved to " + SettingsFilePath());
    }
  }
  if (o.inputs.empty()) return code;

  // The output folder is made when the first file is written into it: a
  // refused or failed run leaves none behind.
  struct stat dirStat {};
  if (!o.outputDir.empty() && stat(o.outputDir.c_str(), &dirStat) == 0 && !S_ISDIR(dirStat.st_mode)) {
    PrintLine("lustrado: " + o.outputDir + " is not a directory");
    return kExitSomeFailed;
  }
  std::vector<Job> jobs;
  std::string clash;
  if (!PlanJobs(o, jobs, clash)) {
    PrintLine("lustrado: " + clash);
    return kExitUsage;
  }
  // Temporary files of runs that were killed, in the directories this run writes to.
  std::set<std::string> directories;
  for (const Job& job : jobs) {
    if (!job.skipped.empty() || !job.problem.empty()) continue;
    if (job.output != "-") directories.insert(DirectoryOf(job.output));
    if (!job.compare.empty() && job.compare != "-") directories.insert(DirectoryOf(job.compare));
  }
  if (!o.report.empty() && o.report != "-") directories.insert(DirectoryOf(o.report));
  for (const std::string& dir : directories) RemoveStaleTemporaries(dir);

  std::vector<std::string> entries;
  Counts counts;
  int workers = o.jobs > 0 ? o.jobs : Cores();
  workers = std::min<int>(workers, static_cast<int>(jobs.size()));
  // Files corrected side by side share the cores rather than each taking all.
  SetWorkerThreads(static_cast<uint32_t>(o.threads > 0 ? o.threads : std::max(1, Cores() / std::max(workers, 1))));
  if (workers > 1) {
    RunParallel(jobs, ctx, workers, entries, counts);
  } else {
    for (const Job& job : jobs) {
      if (InterruptSignal()) break;
      Outcome outcome = CorrectOne(job, ctx);
      counts.Add(outcome.result);
      entries.push_back(std::move(outcome.entry));
      if (outcome.result == Result::interrupted) break;
    }
  }
  if (InterruptSignal() || counts.interrupted) {
    PrintLine("lustrado: interrupted");
    return InterruptCode();
  }
  if (counts.failed) code = kExitSomeFailed;
  if (!o.report.empty()) {
    std::string error;
    bool stopped = false;
    if (!WriteTextFile(o.report, ReportDocument(entries), error, stopped)) {
      if (stopped || InterruptSignal()) {
        PrintLine("lustrado: interrupted");
        return InterruptCode();
      }
      PrintLine("lustrado: report " + Shown(o.report) + ": " + error);
      code = kExitSomeFailed;
    }
  }
  if (jobs.size() > 1 && !o.quiet)
    PrintLine("lustrado: " + std::to_string(counts.corrected) + " corrected, " + std::to_string(counts.skipped) +
              " skipped, " + std::to_string(counts.failed) + " failed");
  return code;
}

}  // namespace lustrado::cli
