/*
 * Keeps one progress bar on standard error and lets ordinary lines pass through it. BeginProgress
 * resets the run, then phase and module progress are mapped to one overall percentage that Draw
 * records, sends to a parent process if a pipe is set, and paints if the bar is enabled. The
 * printing functions wipe a visible bar, write their line and repaint it. This state is shared by
 * the whole process, one run at a time.
 */
#include "cli/terminal.h"

#include <atomic>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace lustrado::cli {
namespace {

// Shares of the bar: reading with decoding, the module's correction,
// encoding, writing the file out.
constexpr int kPhaseStart[] = {0, 15, 70, 95};
// Each phase ends where the next begins, and both tables are indexed by the Phase value, so they
// must follow the enum's order.
constexpr int kPhaseEnd[] = {15, 70, 95, 100};

struct Bar {
  bool enabled = false;
  bool drawn = false;
  std::string label;
  Phase phase = Phase::reading;
  int lastPercent = -1;
  std::string lastLine;
  bool stdoutToStderr = false;
} bar;

std::vector<int> history;
int progressPipe = -1;
std::atomic<int32_t> lastDone{0}, lastTotal{0};

int TerminalWidth() {
  winsize ws{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) return ws.ws_col;
  return 80;
}

// Continues after a partial write; on an error the rest of the text is dropped silently.
void WriteAll(int fd, const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

void Draw(int percent) {
  // The bar never runs backwards within a run, and a repeated percentage costs no output.
  // BeginProgress sets -1 so that 0 % still counts as new.
  if (percent < bar.lastPercent) percent = bar.lastPercent;
  if (percent == bar.lastPercent) return;
  bar.lastPercent = percent;
  history.push_back(percent);
  // History and pipe come before the enabled test, so a worker with its bar switched off still
  // reports to its parent.
  if (progressPipe >= 0) {
    const unsigned char byte = static_cast<unsigned char>(percent);
    ssize_t ignored = write(progressPipe, &byte, 1);
    (void)ignored;
  }
  if (!bar.enabled) return;
  const int width = TerminalWidth();
  const int cells = 30;
  std::string label = bar.label;
  // Ten columns cover the brackets, the percentage and a margin. At width 80 the label has 40; a
  // longer one keeps its last 37 characters after "...", so the end of a path stays readable.
  const int room = width - cells - 10;
  if (room < 4) label.clear();
  else if (static_cast<int>(label.size()) > room) label = "..." + label.substr(label.size() - (room - 3));
  std::string line = label + " [";
  const int filled = percent * cells / 100;
  line.append(filled, '#');
  line.append(cells - filled, ' ');
  char tail[16];
  std::snprintf(tail, sizeof tail, "] %3d%%", percent);
  line += tail;
  bar.lastLine = line;
  WriteAll(STDERR_FILENO, "\r" + line);
  bar.drawn = true;
}

void Clear() {
  if (bar.drawn) WriteAll(STDERR_FILENO, "\r\033[K");
  bar.drawn = false;
}

}  // namespace

uint8_t HostAbort() { return InterruptSignal() != 0 ? 1 : 0; }

void EnableProgressBar(bool enabled) {
  bar.enabled = enabled && isatty(STDERR_FILENO);
  // A worker process starts with its parent's bar on the screen: not its own.
  if (!enabled) {
    bar.drawn = false;
    bar.lastLine.clear();
  }
}

void BeginProgress(const std::string& label) {
  bar.label = label;
  bar.phase = Phase::reading;
  bar.lastPercent = -1;
  history.clear();
  lastDone = 0;
  lastTotal = 0;
}

void SetPhase(Phase phase) {
  bar.phase = phase;
  Draw(kPhaseStart[static_cast<int>(phase)]);
}

void PhaseProgress(uint64_t done, uint64_t total) {
  if (total == 0) return;
  if (done > total) done = total;
  const int i = static_cast<int>(bar.phase);
  // In the correcting phase, 50 of 200 gives 15 + 55 * 50 / 200 = 28, rounded down.
  Draw(kPhaseStart[i] + static_cast<int>((kPhaseEnd[i] - kPhaseStart[i]) * done / total));
}

void HostProgress(int32_t done, int32_t total) {
  lastDone = done;
  lastTotal = total;
  // The step hook runs even when the total is unusable and the bar cannot move.
  Step("correcting");
  if (total <= 0) return;
  PhaseProgress(done < 0 ? 0 : static_cast<uint64_t>(done), static_cast<uint64_t>(total));
}

void FinishProgress() {
  Draw(100);
  EndProgress();
}

void EndProgress() {
  Clear();
  bar.lastLine.clear();
}

void BatchProgress(size_t hundredths, size_t total) {
  if (total == 0) return;
  // Hundredths of a file divided by files is already a percentage: 250 over 4 files gives 62.
  Draw(static_cast<int>(hundredths / total));
}

void SendProgressTo(int fd) { progressPipe = fd; }

const std::vector<int>& ProgressHistory() { return history; }

void LastProgress(int32_t& done, int32_t& total) {
  done = lastDone;
  total = lastTotal;
}

void PrintLine(const std::string& line) {
  const bool redraw = bar.drawn;
  Clear();
  // One write, so that lines of parallel workers do not interleave.
  WriteAll(STDERR_FILENO, line + "\n");
  if (redraw && !bar.lastLine.empty()) {
    WriteAll(STDERR_FILENO, "\r" + bar.lastLine);
    bar.drawn = true;
  }
}

void PrintOut(const std::string& line) {
  if (bar.stdoutToStderr) {
    PrintLine(line);
    return;
  }
  const bool redraw = bar.drawn;
  Clear();
  // The line below bypasses stdio, so buffered text must go out first or it would appear after it.
  std::fflush(stdout);
  WriteAll(STDOUT_FILENO, line + "\n");
  if (redraw && !bar.lastLine.empty()) {
    WriteAll(STDERR_FILENO, "\r" + bar.lastLine);
    bar.drawn = true;
  }
}

void SendOutToStderr(bool toStderr) { bar.stdoutToStderr = toStderr; }

}  // namespace lustrado::cli
