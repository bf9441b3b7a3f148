// The signals that stop a run and the points where tests step into one:
// process-wide, shared by the reading, the writing of output files and the
// hosts that drive them.
#pragma once
#include <csignal>
#include <functional>

namespace lustrado::photo {

// SIGINT, SIGTERM, SIGHUP, SIGPIPE and SIGXFSZ set the interrupt flag instead
// of ending the process, so that the work stops at its next poll, no
// temporary file stays and the exit status is 128 + the signal.
void InstallInterruptHandlers();
// The signal that interrupted the run, 0 when none.
int InterruptSignal();
// For tests: sets or clears the flag as a signal would.
void SetInterruptForTests(int signal);
// The handled signals, blocked around a rename so that an interrupt either
// comes before it (nothing replaced) or after it (the file complete).
sigset_t HandledSignals();

// Points of a run where tests step in (raise a signal, kill the process):
// "settings" (the saved settings read), "decoding" (between pieces or rows read), "decoded", "correcting" (the
// module's progress calls), "corrected", "encoding" (between rows encoded;
// once for a PPM, whose pixels need none), "writing" (between pieces
// written), "flushed" (the temporary file complete, before the rename).
void SetStepHookForTests(std::function<void(const char* step)> hook);
void Step(const char* step);

}  // namespace lustrado::photo
