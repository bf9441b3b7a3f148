// The batch run side by side: one worker process per file.
#pragma once
#include <string>
#include <vector>

#include "cli/batch.h"

namespace lustrado::cli {

// One worker process per file, at most `workers` at a time. The module's
// state lives in each process, so workers never share it. What workers print
// comes through pipes and is printed here, so that their lines and the one
// batch bar never interleave. `entries` receives the report's entries in the
// order of `jobs`.
void RunParallel(const std::vector<Job>& jobs, const Context& context, int workers,
                 std::vector<std::string>& entries, Counts& counts);

}  // namespace lustrado::cli
