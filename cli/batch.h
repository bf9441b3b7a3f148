// The batch of files: one job per input as the plan names it, and what
// became of each.
#pragma once
#include <cstddef>
#include <string>

#include "cli/options.h"
#include "host/settings.h"
#include "photo/image_io.h"

namespace lustrado::cli {

struct Job {
  std::string input;
  std::string output;
  photo::FileFormat outputFormat = photo::FileFormat::unknown;
  int pnmType = 0;
  bool derived = false;  // the name was made by the tool
  std::string compare;   // its before/after image, empty for none
  std::string makeDirs;  // folders to create before its outputs are written
  std::string skipped;   // a note: the file is left alone, which is no failure
  std::string problem;   // found while planning: the file fails
};

// What every file of the run is corrected with.
struct Context {
  const Options* options;
  AdjustmentSettings settings;
};

// Sent by a worker as the first byte of its result.
enum class Result : char { corrected = 'c', skipped = 's', failed = 'f', interrupted = 'i' };

struct Outcome {
  Result result = Result::corrected;
  std::string entry;  // the report's entry for this file
};

struct Counts {
  size_t corrected = 0, skipped = 0, failed = 0;
  bool interrupted = false;
  void Add(Result r);
};

// 128 + the signal that interrupted the run (SIGINT when none is known).
int InterruptCode();
// "lustrado: FILE: REASON" on standard error.
void Fail(const std::string& file, const std::string& reason);
// A path as messages name it: "-" is standard output.
std::string Shown(const std::string& path);

}  // namespace lustrado::cli
