// The lustrado command: options, the batch of files, the exit status.
#pragma once

namespace lustrado::cli {

// Runs the tool as main() would; returns the exit status.
int RunTool(int argc, const char* const* argv);

}  // namespace lustrado::cli
