// Output planning: the name of every output and before/after image, the
// inputs left alone, and the refusal of a run that would write over an input
// or one file twice.
#pragma once
#include <string>
#include <vector>

#include "cli/batch.h"
#include "cli/options.h"

namespace lustrado::cli {

// Names every output and decides which inputs are left alone. False (with
// the reason) when a file the run would write is one of the inputs or is
// written twice: then nothing at all is done.
bool PlanJobs(const Options& options, std::vector<Job>& jobs, std::string& clash);

// Creates `dir` and the folders above it that are missing; false with the reason.
bool MakeDirectories(const std::string& dir, std::string& error);

}  // namespace lustrado::cli
