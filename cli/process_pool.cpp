#include "cli/process_pool.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/correct_one.h"
#include "cli/report.h"
#include "cli/terminal.h"

namespace lustrado::cli {

namespace {

// A command to a worker: the index of its next file, or this to end.
constexpr uint64_t kQuit = UINT64_MAX;

bool WriteAll(int fd, const void* data, size_t size) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A worker's life: a file at a time as the batch sends them, each followed
// by its outcome (length, result, report entry), until told to end. Without
// that word the batch has gone, and the worker ends as the signal it asked
// for at its parent's death would end it.
[[noreturn]] void ServeFiles(const std::vector<Job>& jobs, const Context& ctx, int commands, int results) {
  for (;;) {
    uint64_t index = 0;
    size_t got = 0;
    while (got < sizeof index) {
      const ssize_t n = read(commands, reinterpret_cast<char*>(&index) + got, sizeof index - got);
      if (n < 0 && errno == EINTR && !InterruptSignal()) continue;
      if (n < 0 && errno == EINTR) _exit(InterruptCode());
      if (n <= 0) _exit(kExitSignalBase + SIGTERM);
      got += static_cast<size_t>(n);
    }
    if (index == kQuit || index >= jobs.size()) _exit(kExitOk);
    const Outcome outcome = CorrectOne(jobs[index], ctx);
    std::fflush(stdout);
    std::string message(4, '\0');
    message += static_cast<char>(outcome.result);
    message += outcome.entry;
    const auto length = static_cast<uint32_t>(message.size() - 4);
    std::memcpy(message.data(), &length, 4);
    if (!WriteAll(results, message.data(), message.size())) _exit(kExitSignalBase + SIGTERM);
    if (outcome.result == Result::interrupted) _exit(InterruptCode());
  }
}

struct Worker {
  pid_t pid = -1;
  int fds[4] = {-1, -1, -1, -1};  // standard output, standard error, outcomes, progress
  int commands = -1;              // where its files are sent; -1 once told to end
  std::string pending[4];
  bool open[4] = {true, true, true, true};
  bool busy = false;
  size_t index = 0;
  int percent = 0;
};

}  // namespace

void RunParallel(const std::vector<Job>& jobs, const Context& ctx, int workers, std::vector<std::string>& entries,
                 Counts& counts) {
  std::list<Worker> running;
  entries.assign(jobs.size(), std::string());
  size_t next = 0, finished = 0;
  std::vector<size_t> returned;  // files sent to a worker that was gone already
  // The bar: finished files and the running ones' own percentages.
  auto drawBar = [&]() {
    size_t hundredths = finished * 100;
    for (const Worker& w : running) hundredths += static_cast<size_t>(w.percent);
    BatchProgress(hundredths, jobs.size());
  };
  auto finish = [&](size_t index, Result r, std::string entry) {
    entries[index] = std::move(entry);
    counts.Add(r);
    ++finished;
    drawBar();
  };
  // The next file for a worker, after the ones left alone (done here, as
  // they need no correcting); false when there is none.
  auto takeJob = [&](size_t& index) {
    if (InterruptSignal()) return false;
    if (!returned.empty()) {
      index = returned.back();
      returned.pop_back();
      return true;
    }
    while (!InterruptSignal() && next < jobs.size()) {
      if (jobs[next].skipped.empty()) {
        index = next++;
        return true;
      }
      const Outcome outcome = CorrectOne(jobs[next], ctx);
      finish(next++, outcome.result, outcome.entry);
    }
    return false;
  };
  auto endWorker = [](Worker& w) {
    if (w.commands < 0) return;
    const uint64_t quit = kQuit;
    (void)WriteAll(w.commands, &quit, sizeof quit);
    close(w.commands);
    w.commands = -1;
  };
  // Sends a worker its next file. A worker already gone leaves the file
  // for the next one.
  auto send = [&](Worker& w, size_t index) {
    const uint64_t command = index;
    if (!WriteAll(w.commands, &command, sizeof command)) {
      returned.push_back(index);
      close(w.commands);
      w.commands = -1;
      return;
    }
    w.busy = true;
    w.index = index;
    w.percent = 0;
  };
  // Starts a worker for the file `index`; when none can be started, that is
  // the file's error.
  auto start = [&](size_t index) {
    int pipes[5][2];
    int made = 0;
    while (made < 5 && pipe2(pipes[made], O_CLOEXEC) == 0) ++made;
    const pid_t parent = getpid();
    std::fflush(stdout);
    const pid_t pid = made == 5 ? fork() : -1;
    if (pid == 0) {
      // A worker ends with the batch: when the parent dies (killed outright,
      // say) it is interrupted as by SIGTERM, so it writes nothing more and
      // removes its temporary file. A parent already gone before the request
      // took effect has another process as parent now.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(kExitSignalBase + SIGTERM);
      // The other workers' pipes are theirs and the batch's alone.
      for (const Worker& other : running) {
        for (int fd : other.fds)
          if (fd >= 0) close(fd);
        if (other.commands >= 0) close(other.commands);
      }
      dup2(pipes[0][1], STDOUT_FILENO);
      dup2(pipes[1][1], STDERR_FILENO);
      for (int k = 0; k < 4; ++k) close(pipes[k][0]);
      close(pipes[0][1]);
      close(pipes[1][1]);
      close(pipes[4][1]);
      EnableProgressBar(false);
      SendOutToStderr(false);
      SendProgressTo(pipes[3][1]);
      ServeFiles(jobs, ctx, pipes[4][0], pipes[2][1]);
    }
    const int error = errno;
    if (pid < 0) {
      for (int k = 0; k < made; ++k) {
        close(pipes[k][0]);
        close(pipes[k][1]);
      }
      const std::string reason = std::string("cannot start a worker: ") + std::strerror(error);
      Fail(jobs[index].input, reason);
      finish(index, Result::failed, LostEntry(jobs[index], reason));
      return;
    }
    Worker& w = running.emplace_back();
    w.pid = pid;
    for (int k = 0; k < 4; ++k) {
      close(pipes[k][1]);
      w.fds[k] = pipes[k][0];
      // Drained without waiting once a file's outcome is in.
      fcntl(w.fds[k], F_SETFL, fcntl(w.fds[k], F_GETFL) | O_NONBLOCK);
    }
    close(pipes[4][0]);
    w.commands = pipes[4][1];
    send(w, index);
  };
  // Reads what a worker has sent on pipe k; false when nothing more is
  // there for now, or ever.
  auto readFrom = [&](Worker& w, int k) {
    char buffer[4096];
    const ssize_t n = read(w.fds[k], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return true;
    if (n < 0 && errno == EAGAIN) return false;
    if (n <= 0) {
      w.open[k] = false;
      close(w.fds[k]);
      w.fds[k] = -1;
      return false;
    }
    if (k == 3) {
      if (w.busy) w.percent = static_cast<unsigned char>(buffer[n - 1]);
      return true;
    }
    w.pending[k].append(buffer, static_cast<size_t>(n));
    if (k == 2) return true;
    size_t line;
    while ((line = w.pending[k].find('\n')) != std::string::npos) {
      const std::string text = w.pending[k].substr(0, line);
      w.pending[k].erase(0, line + 1);
      if (k == 0) PrintOut(text);
      else PrintLine(text);
    }
    return true;
  };
  // What the worker printed is all in its pipes before its outcome is: print
  // it first, and the rest of an unfinished line.
  auto drain = [&](Worker& w) {
    for (int k : {0, 1, 3})
      while (w.open[k] && readFrom(w, k)) {
      }
    for (int k = 0; k < 2; ++k)
      if (!w.pending[k].empty()) {
        k == 0 ? PrintOut(w.pending[k]) : PrintLine(w.pending[k]);
        w.pending[k].clear();
      }
  };
  // A whole outcome at the front of the worker's outcomes: its file is done.
  auto takeOutcome = [&](Worker& w) {
    std::string& in = w.pending[2];
    uint32_t length = 0;
    if (in.size() < 4) return false;
    std::memcpy(&length, in.data(), 4);
    if (length == 0 || in.size() - 4 < length) return false;
    drain(w);
    const auto result = static_cast<Result>(in[4]);
    std::string entry = in.substr(5, length - 1);
    in.erase(0, size_t{4} + length);
    w.busy = false;
    w.percent = 0;
    finish(w.index, result, std::move(entry));
    return true;
  };

  BeginProgress(std::to_string(jobs.size()) + " files");
  drawBar();
  for (;;) {
    // Idle workers get their next file or are told to end; new ones start
    // while there are more files than workers.
    size_t index = 0;
    for (Worker& w : running) {
      if (w.busy || w.commands < 0) continue;
      if (takeJob(index)) send(w, index);
      else endWorker(w);
    }
    while (static_cast<int>(running.size()) < workers && takeJob(index)) start(index);
    if (running.empty()) break;  // all done, or interrupted before the rest could start

    std::vector<pollfd> polled;
    std::vector<std::pair<Worker*, int>> owner;
    for (Worker& w : running)
      for (int k = 0; k < 4; ++k)
        if (w.open[k]) {
          polled.push_back({w.fds[k], POLLIN, 0});
          owner.emplace_back(&w, k);
        }
    if (poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR && InterruptSignal())
        for (Worker& w : running) {
          kill(w.pid, InterruptSignal());
          if (!w.busy) endWorker(w);
        }
      continue;
    }
    for (size_t i = 0; i < polled.size(); ++i) {
      if (!(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Worker& w = *owner[i].first;
      const int k = owner[i].second;
      if (!w.open[k]) continue;
      readFrom(w, k);
      if (k == 3 && w.busy) drawBar();
      if (k == 2 && w.busy) takeOutcome(w);  // a worker has one file at a time
    }
    for (auto it = running.begin(); it != running.end();) {
      Worker& w = *it;
      if (w.open[0] || w.open[1] || w.open[2] || w.open[3]) {
        ++it;
        continue;
      }
      drain(w);
      if (w.commands >= 0) close(w.commands);
      int wstatus = 0;
      while (waitpid(w.pid, &wstatus, 0) < 0 && errno == EINTR) {
      }
      if (w.busy) {
        const Job& job = jobs[w.index];
        w.percent = 0;  // counted as finished from here on
        if (WIFSIGNALED(wstatus) && InterruptSignal() && WTERMSIG(wstatus) == InterruptSignal()) {
          finish(w.index, Result::interrupted, LostEntry(job, "interrupted"));
        } else {
          const std::string reason = WIFSIGNALED(wstatus)
                                         ? "the worker process died (" + std::string(strsignal(WTERMSIG(wstatus))) +
                                               ")"
                                         : "the worker process ended without a result";
          Fail(job.input, reason);
          finish(w.index, Result::failed, LostEntry(job, reason));
        }
      }
      it = running.erase(it);
    }
  }
  EndProgress();
  std::vector<std::string> kept;
  for (std::string& e : entries)
    if (!e.empty()) kept.push_back(std::move(e));
  entries = std::move(kept);
}

}  // namespace lustrado::cli
