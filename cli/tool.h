// The lustrado command: options, the batch of files, the exit status.
#pragma once
#include <string>
#include <vector>

#include "cli/options.h"
#include "host/settings.h"

namespace lustrado::cli {

// The parts left out, by the names --skip takes, in its order.
std::vector<const char*> SkippedNames(const SkipSet& skip);
// The settings a corrected photograph is marked with, as the options that give them.
std::string MarkSettings(const AdjustmentSettings& settings, const SkipSet& skip);

// Runs the tool as main() would; returns the exit status.
int RunTool(int argc, const char* const* argv);

}  // namespace lustrado::cli
