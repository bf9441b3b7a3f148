// The tool's side of the host procedures and of the terminal: the signals
// that stop a run, the progress bar and the lines on standard error.
#pragma once
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "photo/interrupt.h"

namespace lustrado::cli {

// The signals that stop a run and the test hooks, shared with photo/.
using photo::HandledSignals;
using photo::InstallInterruptHandlers;
using photo::InterruptSignal;
using photo::SetInterruptForTests;
using photo::SetStepHookForTests;
using photo::Step;

// The host's abortProc: non-zero once an interrupt arrived.
uint8_t HostAbort();

// The parts of one file's run, in order, each a share of the bar.
enum class Phase { reading, correcting, encoding, writing };

// The progress bar. Drawn only when enabled and stderr is a terminal.
void EnableProgressBar(bool enabled);
void BeginProgress(const std::string& label);
void SetPhase(Phase phase);
// done of total within the current phase.
void PhaseProgress(uint64_t done, uint64_t total);
// The host's progressProc: the module's progress, within the correcting phase.
void HostProgress(int32_t done, int32_t total);
// The bar at 100 %, then its line cleared.
void FinishProgress();
// Clears the bar's line without completing it.
void EndProgress();
// Draws the batch bar of a parallel run: hundredths of files done of total.
void BatchProgress(size_t hundredths, size_t total);
// In a worker process: each new percentage of its file also goes to `fd`,
// one byte each, for the parent's batch bar (-1: none).
void SendProgressTo(int fd);
// The overall percentages of the current run so far, for tests.
const std::vector<int>& ProgressHistory();
// The last (done, total) the module reported, for tests.
void LastProgress(int32_t& done, int32_t& total);

// Prints a line on stderr, clearing the progress bar's line first and
// drawing the bar again after it.
void PrintLine(const std::string& line);
// The same for standard output (or stderr when stdout carries data).
void PrintOut(const std::string& line);
void SendOutToStderr(bool toStderr);

}  // namespace lustrado::cli
