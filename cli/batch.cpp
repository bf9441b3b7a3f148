/*
 * Keeps the tally of finished files and supplies the exit code and the message forms that the
 * batch shares.
 */
#include "cli/batch.h"

#include <csignal>

#include "cli/terminal.h"

namespace lustrado::cli {

void Counts::Add(Result r) {
  switch (r) {
    case Result::corrected: ++corrected; break;
    case Result::skipped: ++skipped; break;
    case Result::failed: ++failed; break;
    // An interrupt is a flag for the whole run, not a count of files.
    case Result::interrupted: interrupted = true; break;
  }
}

int InterruptCode() {
  const int s = InterruptSignal();
  return kExitSignalBase + (s ? s : SIGINT);
}

void Fail(const std::string& file, const std::string& reason) { PrintLine("lustrado: " + file + ": " + reason); }

std::string Shown(const std::string& path) { return path == "-" ? "standard output" : path; }

}  // namespace lustrado::cli
