// The batch run side by side in worker processes.
#pragma once
#include <string>
#include <vector>

#include "cli/batch.h"

namespace lustrado::cli {

// At most `workers` worker processes, each correcting one file after another
// as they are handed out, so that a worker's tables, threads and mapped
// memory serve all its files. The module's state lives in each process, so
// workers never share it; a worker that dies costs only the file it had. What workers print
// comes through pipes and is printed here, so that their lines and the one
// batch bar never interleave. `entries` receives the report's entries in the
// order of `jobs`.
void RunParallel(const std::vector<Job>& jobs, const Context& context, int workers,
                 std::vector<std::string>& entries, Counts& counts);

}  // namespace lustrado::cli
