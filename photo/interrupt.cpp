/*
 * Turns signals that would end the process into a flag for the work to poll, and keeps a hook that
 * tests can run at named steps. The handler only stores a number, which leaves all cleaning up to
 * ordinary code.
 */
#include "photo/interrupt.h"

#include <utility>

namespace lustrado::photo {
namespace {

volatile std::sig_atomic_t interruptSignal = 0;

void OnInterrupt(int signal) {
  // The first signal stays: SIGTERM after SIGINT still reports SIGINT.
  if (interruptSignal == 0) interruptSignal = signal;
}

constexpr int kHandled[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};

std::function<void(const char*)> stepHook;

}  // namespace

void InstallInterruptHandlers() {
  // The zeroed flags leave out SA_RESTART, so a blocked read() returns with EINTR and ReadSome can
  // poll for a stop.
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  for (int s : kHandled) sigaction(s, &sa, nullptr);
}

int InterruptSignal() { return interruptSignal; }
void SetInterruptForTests(int signal) { interruptSignal = signal; }

sigset_t HandledSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kHandled) sigaddset(&set, s);
  return set;
}

void SetStepHookForTests(std::function<void(const char*)> hook) { stepHook = std::move(hook); }
void Step(const char* step) {
  if (stepHook) stepHook(step);
}

}  // namespace lustrado::photo
