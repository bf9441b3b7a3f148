// The lustrado command: options, the batch of files, the exit status.
#pragma once
#include <string>
#include <vector>

#include "cli/options.h"
#include "host/settings.h"

namespace lustrado::cli {

// Runs the tool as main() would; returns the exit status.
int RunTool(int argc, const char* const* argv);

}  // namespace lustrado::cli
