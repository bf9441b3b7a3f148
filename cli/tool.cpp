#include "cli/tool.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/parallel.h"
#include "cli/image_io.h"
#include "cli/module_host.h"
#include "cli/options.h"
#include "cli/output_file.h"
#include "cli/report.h"
#include "cli/terminal.h"
#include "platform/platform.h"

namespace lustrado::cli {
namespace {

struct Job {
  std::string input;
  std::string output;
  FileFormat outputFormat = FileFormat::unknown;
  std::string problem;  // found while planning: the file is not attempted
};

struct Context {
  const Options* options;
  AdjustmentSettings settings;
};

struct Outcome {
  int code = kExitOk;  // kExitOk, kExitSomeFailed or kExitInterrupted
  std::string entry;   // the report's entry for this file
};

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
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return FileFormat::unknown;
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return FormatFromSignature(head, n);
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

std::vector<Job> PlanJobs(const Options& o) {
  std::vector<Job> jobs;
  std::map<std::string, std::string> taken;  // output -> input
  for (const std::string& input : o.inputs) {
    Job job;
    job.input = input;
    FileFormat inputFormat = FormatFromExtension(input);
    if (inputFormat == FileFormat::unknown) inputFormat = SniffFormat(input);
    if (o.inPlace) {
      job.output = input;
      job.outputFormat = inputFormat;
    } else if (!o.output.empty()) {
      job.output = o.output;
      job.outputFormat = FormatFromExtension(o.output);
    } else {
      const std::string dir = o.outputDir.empty() ? DirectoryOf(input) : o.outputDir;
      std::string ext = FormatFromExtension(input) != FileFormat::unknown ? ExtensionAsWritten(input)
                                                                          : DefaultExtension(inputFormat);
      job.output = (dir == "/" ? "" : dir) + "/" + StemOf(input) + "-corrected" + ext;
      if (dir == "." && o.outputDir.empty()) job.output = StemOf(input) + "-corrected" + ext;
      job.outputFormat = inputFormat;
    }
    if (!o.inPlace && SameFile(input, job.output))
      job.problem = "the output " + job.output + " is the input itself (use --in-place to replace it)";
    else if (taken.count(job.output))
      job.problem = "its output " + job.output + " would also be the output of " + taken[job.output];
    taken.emplace(job.output, input);
    jobs.push_back(job);
  }
  return jobs;
}

std::string SettingsJson(const AdjustmentSettings& s) {
  JsonObject o;
  o.Set("contrast", std::to_string(s.contrastEnhancement));
  o.Set("color", std::to_string(s.colorCorrection));
  o.Set("sharpen", std::to_string(s.sharpening));
  o.Set("noise", std::to_string(s.noiseSuppression));
  o.Set("imageGamma", JsonNumber(s.imageGamma));
  o.Set("monitorGamma", JsonNumber(s.monitorGamma));
  o.Set("skin", "[" + std::to_string(s.prefSkinR) + ", " + std::to_string(s.prefSkinG) + ", " +
                    std::to_string(s.prefSkinB) + "]");
  return o.Text(6);
}

std::string SkippedJson(const SkipSet& k) {
  std::vector<const char*> names;
  if (k.levels) names.push_back("levels");
  if (k.gamma) names.push_back("gamma");
  if (k.contrast) names.push_back("contrast");
  if (k.skin) names.push_back("skin");
  if (k.sharpen) names.push_back("sharpen");
  if (k.borders) names.push_back("borders");
  if (k.displayGamma) names.push_back("display-gamma");
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + JsonString(names[i]);
  return out + "]";
}

// Before and after side by side, with a narrow dark gap.
Photo SideBySide(const Photo& before, const Photo& after) {
  constexpr uint32_t kGap = 8;
  Photo out;
  out.width = before.width * 2 + kGap;
  out.height = before.height;
  out.grey = before.grey;
  out.icc = before.icc;
  out.rgb.assign(static_cast<size_t>(out.width) * out.height * 3, 32);
  const size_t row = static_cast<size_t>(before.width) * 3;
  for (uint32_t y = 0; y < before.height; ++y) {
    uint8_t* d = out.rgb.data() + static_cast<size_t>(y) * out.width * 3;
    std::memcpy(d, before.rgb.data() + y * row, row);
    std::memcpy(d + row + kGap * 3, after.rgb.data() + y * row, row);
  }
  return out;
}

// Writes through a temporary file; a pending interrupt discards it.
bool WriteAtomically(const std::string& path, FileFormat format, const Photo& photo, const Options& o,
                     std::string& error, std::vector<std::string>& warnings, bool& interrupted) {
  PendingFile pending;
  if (!pending.Create(path, error)) return false;
  WriteOptions wo;
  wo.jpegQuality = o.quality;
  if (!WritePhoto(pending.TemporaryPath(), format, photo, wo, error, warnings)) return false;
  if (InterruptSignal()) {
    interrupted = true;
    return false;
  }
  return pending.Commit(error);
}

bool WriteTextAtomically(const std::string& path, const std::string& text, std::string& error) {
  PendingFile pending;
  if (!pending.Create(path, error)) return false;
  FILE* f = std::fopen(pending.TemporaryPath().c_str(), "wb");
  if (!f) {
    error = std::strerror(errno);
    return false;
  }
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !ok) {
    error = std::string("writing failed: ") + std::strerror(errno);
    return false;
  }
  return pending.Commit(error);
}

Outcome CorrectOne(const Job& job, const Context& ctx) {
  const Options& o = *ctx.options;
  Outcome out;
  JsonObject entry;
  entry.Set("input", JsonString(job.input));
  entry.Set("output", JsonString(job.output));
  auto failed = [&](const std::string& reason) {
    Fail(job.input, reason);
    entry.Set("error", JsonString(reason));
    out.code = kExitSomeFailed;
    out.entry = entry.Text(4);
    return out;
  };
  auto interrupted = [&]() {
    out.code = kExitInterrupted;
    entry.Set("error", JsonString("interrupted"));
    out.entry = entry.Text(4);
    return out;
  };
  if (!job.problem.empty()) return failed(job.problem);
  Photo photo;
  std::string error;
  std::vector<std::string> warnings;
  if (!ReadPhoto(job.input, photo, error, warnings)) return failed(error);
  if (job.outputFormat == FileFormat::unknown) return failed("cannot tell which format to write " + job.output + " in");
  auto warn = [&]() {
    if (!o.quiet)
      for (const std::string& w : warnings) PrintLine("lustrado: " + job.input + ": warning: " + w);
    warnings.clear();
  };
  warn();
  entry.Set("width", std::to_string(photo.width));
  entry.Set("height", std::to_string(photo.height));
  entry.Set("settings", SettingsJson(ctx.settings));
  entry.Set("skipped", SkippedJson(o.skip));
  if (InterruptSignal()) return interrupted();

  Photo before;
  if (!o.compare.empty()) before = photo;
  Status status;
  JsonObject decisions;
  {
    DecisionRecorder recorder(photo.height, photo.width);
    BeginProgress(BaseName(job.input));
    status = CorrectThroughModule(photo.rgb.data(), photo.height, photo.width, static_cast<int32_t>(photo.width * 3),
                                  ctx.settings, o.skip);
    EndProgress();
    decisions = recorder.Decisions();
  }
  entry.Set("decisions", decisions.Text(6));
  if (status == userAbortStatus || InterruptSignal()) return interrupted();
  if (status != noErr) return failed(DescribeStatus(status));

  bool stopped = false;
  if (!WriteAtomically(job.output, job.outputFormat, photo, o, error, warnings, stopped)) {
    if (stopped) return interrupted();
    return failed(error);
  }
  warn();
  if (!o.compare.empty()) {
    const FileFormat f = FormatFromExtension(o.compare);
    if (!WriteAtomically(o.compare, f, SideBySide(before, photo), o, error, warnings, stopped)) {
      if (stopped) return interrupted();
      return failed("before/after image " + o.compare + ": " + error);
    }
    entry.Set("compare", JsonString(o.compare));
  }
  if (!o.quiet) {
    std::printf("%s -> %s\n", job.input.c_str(), job.output.c_str());
    std::fflush(stdout);
  }
  out.entry = entry.Text(4);
  return out;
}

int Combine(int a, int b) {
  if (a == kExitInterrupted || b == kExitInterrupted) return kExitInterrupted;
  return a != kExitOk ? a : b;
}

// One worker process per file, at most `jobs` at a time. The module's state
// lives in each process, so workers never share it.
int RunParallel(const std::vector<Job>& jobs, const Context& ctx, std::vector<std::string>& entries) {
  struct Running {
    size_t index;
    std::string fragment;
  };
  std::map<pid_t, Running> running;
  std::vector<std::string> fragmentOf(jobs.size());
  entries.assign(jobs.size(), std::string());
  int code = kExitOk;
  size_t next = 0, finished = 0;
  const bool wantReport = !ctx.options->report.empty();
  BeginProgress("files");
  while (finished < jobs.size()) {
    while (!InterruptSignal() && next < jobs.size() && static_cast<int>(running.size()) < ctx.options->jobs) {
      std::string fragment;
      if (wantReport) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lustrado-report.XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        const int fd = mkstemp(buffer.data());
        if (fd >= 0) {
          close(fd);
          fragment = buffer.data();
        }
      }
      std::fflush(stdout);
      const pid_t pid = fork();
      if (pid == 0) {
        EnableProgressBar(false);
        const Outcome outcome = CorrectOne(jobs[next], ctx);
        if (!fragment.empty()) {
          FILE* f = std::fopen(fragment.c_str(), "wb");
          if (f) {
            std::fwrite(outcome.entry.data(), 1, outcome.entry.size(), f);
            std::fclose(f);
          }
        }
        std::fflush(stdout);
        _exit(outcome.code);
      }
      if (pid < 0) {
        Fail(jobs[next].input, std::string("cannot start a worker: ") + std::strerror(errno));
        if (!fragment.empty()) unlink(fragment.c_str());
        code = Combine(code, kExitSomeFailed);
        ++next;
        ++finished;
        continue;
      }
      running.emplace(pid, Running{next, fragment});
      ++next;
    }
    if (running.empty()) {
      // Interrupted before the rest could start.
      finished = jobs.size();
      break;
    }
    int wstatus = 0;
    const pid_t pid = waitpid(-1, &wstatus, 0);
    if (pid < 0) {
      if (errno == EINTR) {
        // Pass the interrupt on to workers that did not see it.
        for (const auto& r : running) kill(r.first, SIGINT);
        continue;
      }
      break;
    }
    auto it = running.find(pid);
    if (it == running.end()) continue;
    int childCode = kExitSomeFailed;
    if (WIFEXITED(wstatus)) childCode = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus)) {
      childCode = WTERMSIG(wstatus) == SIGINT ? kExitInterrupted : kExitSomeFailed;
      if (childCode != kExitInterrupted) Fail(jobs[it->second.index].input, "the worker process crashed");
    }
    code = Combine(code, childCode);
    if (!it->second.fragment.empty()) {
      FILE* f = std::fopen(it->second.fragment.c_str(), "rb");
      if (f) {
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) entries[it->second.index].append(buffer, got);
        std::fclose(f);
      }
      unlink(it->second.fragment.c_str());
    }
    running.erase(it);
    ++finished;
    HostProgress(static_cast<int32_t>(finished), static_cast<int32_t>(jobs.size()));
  }
  EndProgress();
  if (InterruptSignal()) code = kExitInterrupted;
  std::vector<std::string> kept;
  for (std::string& e : entries)
    if (!e.empty()) kept.push_back(std::move(e));
  entries = std::move(kept);
  return code;
}

}  // namespace

int RunTool(int argc, const char* const* argv) {
  Options o;
  std::string message;
  switch (ParseOptions(argc, argv, o, message)) {
    case ParseOutcome::exitOk:
      std::fputs(message.c_str(), stdout);
      return kExitOk;
    case ParseOutcome::usageError:
      PrintLine("lustrado: " + message);
      return kExitUsage;
    case ParseOutcome::run: break;
  }
  InstallInterruptHandlers();
  EnableProgressBar(!o.quiet);
  SetWorkerThreads(static_cast<uint32_t>(o.threads));
  // The module's message boxes become lines on stderr, answered with their default button.
  platform::SetMessageResponder([](const platform::MessageRequest& request) {
    PrintLine(std::string("lustrado: ") + (request.text ? request.text : ""));
    return platform::DefaultAnswer(request.buttons);
  });

  Context ctx;
  ctx.options = &o;
  ctx.settings = LoadSavedSettings();
  ApplyOverrides(o.settings, ctx.settings);

  int code = kExitOk;
  if (o.saveSettings) {
    if (!SaveSettingsThroughModule(ctx.settings)) {
      PrintLine("lustrado: the settings could not be saved to " + SettingsFilePath());
      code = kExitSomeFailed;
    } else if (!o.quiet) {
      PrintLine("lustrado: settings saved to " + SettingsFilePath());
    }
  }
  if (o.inputs.empty()) return code;

  if (!o.outputDir.empty()) {
    std::string error;
    if (!MakeDirectories(o.outputDir, error)) {
      PrintLine("lustrado: " + error);
      return kExitSomeFailed;
    }
  }
  const std::vector<Job> jobs = PlanJobs(o);
  std::vector<std::string> entries;
  if (o.jobs > 1 && jobs.size() > 1) {
    code = Combine(code, RunParallel(jobs, ctx, entries));
  } else {
    for (const Job& job : jobs) {
      if (InterruptSignal()) break;
      Outcome outcome = CorrectOne(job, ctx);
      code = Combine(code, outcome.code);
      entries.push_back(std::move(outcome.entry));
      if (outcome.code == kExitInterrupted) break;
    }
  }
  if (InterruptSignal()) {
    PrintLine("lustrado: interrupted");
    return kExitInterrupted;
  }
  if (!o.report.empty()) {
    std::string error;
    if (!WriteTextAtomically(o.report, ReportDocument(entries), error)) {
      PrintLine("lustrado: report " + o.report + ": " + error);
      code = Combine(code, kExitSomeFailed);
    }
  }
  return code;
}

}  // namespace lustrado::cli
