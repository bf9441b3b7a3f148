/*
 * Runs the whole tool from arguments to exit code. Options are parsed first, then settings are
 * resolved, shown and saved as asked; without inputs the run ends there. Otherwise the jobs are
 * planned, stale temporaries removed and the files corrected, in this process or in workers,
 * before the report and the closing count are written. An interrupt noticed between these stages
 * ends the run with its own exit code, while a failed file or save lets the rest go on and shows
 * in the final code.
 */
#include "cli/tool.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/parallel.h"
#include "cli/batch.h"
#include "cli/correct_one.h"
#include "cli/options.h"
#include "cli/output_plan.h"
#include "cli/process_pool.h"
#include "cli/settings_in_effect.h"
#include "cli/terminal.h"
#include "hosting/report.h"
#include "photo/output_file.h"
#include "platform/platform.h"
#include "platform/processors.h"

namespace lustrado::cli {

using namespace photo;

namespace {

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
  // Once an output, report or comparison goes to standard output, the tool's own lines must stay
  // out of that stream.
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
  // The context keeps a pointer, so `o` must outlive all use of `ctx`.
  ctx.options = &o;
  ctx.settings = settings.values;
  if (o.showSettings) {
    const std::string text = DescribeSettings(settings);
    if (o.inputs.empty()) {
      std::fputs(text.c_str(), stdout);
      std::fflush(stdout);
    } else {
      // The text already ends in a newline and PrintLine adds one, so the last character is cut.
      PrintLine(text.substr(0, text.size() - 1));
    }
  }

  int code = kExitOk;
  if (o.saveSettings) {
    std::string reason;
    if (!SaveSettingsThroughModule(ctx.settings, reason)) {
      PrintLine("lustrado: " + (reason.empty() ? "the settings could not be saved to " + SettingsFilePath() : reason));
      // A failed save does not stop the corrections; the code is kept and returned at the end even
      // if every file succeeds.
      code = kExitSomeFailed;
    } else if (!o.quiet) {
      PrintLine("lustrado: settings saved to " + SettingsFilePath());
    }
  }
  if (o.inputs.empty()) return code;

  // The output folder is made when the first file is written into it: a
  // refused or failed run leaves none behind.
  struct stat dirStat {};
  // A path that does not exist yet passes; just an existing one of another kind is refused.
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
    // Jobs already marked as skipped or faulty in planning add no directories to clean.
    if (!job.skipped.empty() || !job.problem.empty()) continue;
    if (job.output != "-") directories.insert(DirectoryOf(job.output));
    if (!job.compare.empty() && job.compare != "-") directories.insert(DirectoryOf(job.compare));
  }
  if (!o.report.empty() && o.report != "-") directories.insert(DirectoryOf(o.report));
  // Done before any worker starts, while this run has no temporary files of its own there.
  for (const std::string& dir : directories) RemoveStaleTemporaries(dir);

  std::vector<std::string> entries;
  Counts counts;
  int workers = o.jobs > 0 ? o.jobs : Cores();
  // No more workers than jobs, so a single file is corrected in this process.
  workers = std::min<int>(workers, static_cast<int>(jobs.size()));
  // Files corrected side by side share the cores rather than each taking all.
  SetWorkerThreads(static_cast<uint32_t>(o.threads > 0 ? o.threads : std::max(1, Cores() / std::max(workers, 1))));
  if (workers > 1) {
    RunParallel(jobs, ctx, workers, entries, counts);
  } else {
    for (const Job& job : jobs) {
      if (InterruptSignal()) break;
      Outcome outcome = CorrectOne(job, ctx);
      // Counted before the loop is left, so that an interrupted file is seen by the check below
      // even if no signal is pending.
      counts.Add(outcome.result);
      entries.push_back(std::move(outcome.entry));
      if (outcome.result == Result::interrupted) break;
    }
  }
  // An interrupted batch writes no report and prints no totals.
  if (InterruptSignal() || counts.interrupted) {
    PrintLine("lustrado: interrupted");
    return InterruptCode();
  }
  if (counts.failed) code = kExitSomeFailed;
  if (!o.report.empty()) {
    std::string error;
    bool stopped = false;
    if (!WriteTextFile(o.report, hosting::ReportDocument(entries), error, stopped)) {
      // A write that was stopped counts as an interrupt, not as a failed report.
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
