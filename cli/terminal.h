// The tool's side of the host procedures: a progress bar on stderr and the
// interrupt flag that abortProc answers with.
#pragma once
#include <cstdint>
#include <string>

namespace lustrado::cli {

// SIGINT and SIGTERM set the interrupt flag instead of killing the process,
// so that the correction stops at its next poll and no partial file stays.
void InstallInterruptHandlers();
// The signal that interrupted the run, 0 when none.
int InterruptSignal();
// For tests: sets or clears the flag as a signal would.
void SetInterruptForTests(int signal);

// The host's abortProc: non-zero once an interrupt arrived.
uint8_t HostAbort();

// The progress bar. Drawn only when enabled and stderr is a terminal.
void EnableProgressBar(bool enabled);
void BeginProgress(const std::string& label);
// The host's progressProc.
void HostProgress(int32_t done, int32_t total);
// Clears the bar's line.
void EndProgress();
// The last (done, total) the module reported, for tests.
void LastProgress(int32_t& done, int32_t& total);

// Prints a line on stderr, clearing the progress bar's line first.
void PrintLine(const std::string& line);

}  // namespace lustrado::cli
