#include "cli/terminal.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace lustrado::cli {
namespace {

volatile std::sig_atomic_t interruptSignal = 0;

void OnInterrupt(int signal) { interruptSignal = signal; }

struct Bar {
  bool enabled = false;
  bool drawn = false;
  std::string label;
  int lastPercent = -1;
} bar;

// Read by tests from another thread while a run reports.
std::atomic<int32_t> lastDone{0}, lastTotal{0};

int TerminalWidth() {
  winsize ws{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) return ws.ws_col;
  return 80;
}

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

int InterruptSignal() { return interruptSignal; }
void SetInterruptForTests(int signal) { interruptSignal = signal; }

uint8_t HostAbort() { return interruptSignal != 0 ? 1 : 0; }

void EnableProgressBar(bool enabled) { bar.enabled = enabled && isatty(STDERR_FILENO); }

void BeginProgress(const std::string& label) {
  bar.label = label;
  bar.lastPercent = -1;
  lastDone = 0;
  lastTotal = 0;
}

void HostProgress(int32_t done, int32_t total) {
  lastDone = done;
  lastTotal = total;
  if (!bar.enabled || total <= 0) return;
  const int percent = static_cast<int>(100LL * (done < 0 ? 0 : done > total ? total : done) / total);
  if (percent == bar.lastPercent) return;
  bar.lastPercent = percent;
  const int width = TerminalWidth();
  const int cells = 30;
  std::string label = bar.label;
  const int room = width - cells - 10;
  if (room < 4) label.clear();
  else if (static_cast<int>(label.size()) > room) label = "..." + label.substr(label.size() - (room - 3));
  std::string line = "\r" + label + " [";
  const int filled = percent * cells / 100;
  line.append(filled, '#');
  line.append(cells - filled, ' ');
  char tail[16];
  std::snprintf(tail, sizeof tail, "] %3d%%", percent);
  line += tail;
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  bar.drawn = true;
}

void EndProgress() {
  if (bar.drawn) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    bar.drawn = false;
  }
  bar.lastPercent = -1;
}

void LastProgress(int32_t& done, int32_t& total) {
  done = lastDone;
  total = lastTotal;
}

void PrintLine(const std::string& line) {
  if (bar.drawn) std::fputs("\r\033[K", stderr);
  bar.drawn = false;
  bar.lastPercent = -1;
  const std::string text = line + "\n";
  // One write, so that lines of parallel workers do not interleave.
  ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
}

}  // namespace lustrado::cli
