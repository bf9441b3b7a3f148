#include "cli/process_pool.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/correct_one.h"
#include "cli/report.h"
#include "cli/terminal.h"

namespace lustrado::cli {

void RunParallel(const std::vector<Job>& jobs, const Context& ctx, int workers, std::vector<std::string>& entries,
                 Counts& counts) {
  struct Worker {
    size_t index;
    int fds[4];  // standard output, standard error, result, progress
    std::string pending[4];
    bool open[4] = {true, true, true, true};
    int percent = 0;
  };
  std::map<pid_t, Worker> running;
  entries.assign(jobs.size(), std::string());
  size_t next = 0, finished = 0;
  // The bar: finished files and the running ones' own percentages.
  auto drawBar = [&]() {
    size_t hundredths = finished * 100;
    for (const auto& r : running) hundredths += static_cast<size_t>(r.second.percent);
    BatchProgress(hundredths, jobs.size());
  };
  auto finish = [&](size_t index, Result r, std::string entry) {
    entries[index] = std::move(entry);
    counts.Add(r);
    ++finished;
    drawBar();
  };
  BeginProgress(std::to_string(jobs.size()) + " files");
  drawBar();
  while (finished < jobs.size()) {
    while (!InterruptSignal() && next < jobs.size() && static_cast<int>(running.size()) < workers) {
      if (!jobs[next].skipped.empty()) {
        const Outcome outcome = CorrectOne(jobs[next], ctx);
        finish(next++, outcome.result, outcome.entry);
        continue;
      }
      int pipes[4][2];
      bool made = true;
      for (auto& p : pipes) made = made && pipe2(p, O_CLOEXEC) == 0;
      std::fflush(stdout);
      const pid_t parent = getpid();
      const pid_t pid = made ? fork() : -1;
      if (pid == 0) {
        // A worker ends with the batch: when the parent dies (killed outright,
        // say) it is interrupted as by SIGTERM, so it writes nothing more and
        // removes its temporary file. A parent already gone before the request
        // took effect has another process as parent now.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(128 + SIGTERM);
        dup2(pipes[0][1], STDOUT_FILENO);
        dup2(pipes[1][1], STDERR_FILENO);
        EnableProgressBar(false);
        SendOutToStderr(false);
        SendProgressTo(pipes[3][1]);
        const Outcome outcome = CorrectOne(jobs[next], ctx);
        const std::string message = std::string(1, static_cast<char>(outcome.result)) + outcome.entry;
        size_t at = 0;
        while (at < message.size()) {
          const ssize_t n = write(pipes[2][1], message.data() + at, message.size() - at);
          if (n <= 0) break;
          at += static_cast<size_t>(n);
        }
        std::fflush(stdout);
        _exit(outcome.result == Result::interrupted ? InterruptCode()
              : outcome.result == Result::failed    ? kExitSomeFailed
                                                    : kExitOk);
      }
      if (pid < 0) {
        const std::string reason = std::string("cannot start a worker: ") + std::strerror(errno);
        Fail(jobs[next].input, reason);
        finish(next, Result::failed, LostEntry(jobs[next], reason));
        ++next;
        continue;
      }
      Worker w;
      w.index = next;
      for (int k = 0; k < 4; ++k) {
        close(pipes[k][1]);
        w.fds[k] = pipes[k][0];
      }
      running.emplace(pid, std::move(w));
      ++next;
    }
    if (running.empty()) {
      // Interrupted before the rest could start.
      break;
    }
    std::vector<pollfd> polled;
    std::vector<std::pair<pid_t, int>> owner;
    for (auto& [pid, w] : running)
      for (int k = 0; k < 4; ++k)
        if (w.open[k]) {
          polled.push_back({w.fds[k], POLLIN, 0});
          owner.emplace_back(pid, k);
        }
    if (poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR && InterruptSignal())
        for (const auto& r : running) kill(r.first, InterruptSignal());
      continue;
    }
    for (size_t i = 0; i < polled.size(); ++i) {
      if (!(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Worker& w = running.at(owner[i].first);
      const int k = owner[i].second;
      char buffer[4096];
      const ssize_t n = read(w.fds[k], buffer, sizeof buffer);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        w.open[k] = false;
        close(w.fds[k]);
        continue;
      }
      if (k == 3) {
        w.percent = static_cast<unsigned char>(buffer[n - 1]);
        drawBar();
        continue;
      }
      w.pending[k].append(buffer, static_cast<size_t>(n));
      if (k == 2) continue;
      size_t line;
      while ((line = w.pending[k].find('\n')) != std::string::npos) {
        const std::string text = w.pending[k].substr(0, line);
        w.pending[k].erase(0, line + 1);
        if (k == 0) PrintOut(text);
        else PrintLine(text);
      }
    }
    for (auto it = running.begin(); it != running.end();) {
      Worker& w = it->second;
      if (w.open[0] || w.open[1] || w.open[2] || w.open[3]) {
        ++it;
        continue;
      }
      for (int k = 0; k < 2; ++k)
        if (!w.pending[k].empty()) k == 0 ? PrintOut(w.pending[k]) : PrintLine(w.pending[k]);
      int wstatus = 0;
      while (waitpid(it->first, &wstatus, 0) < 0 && errno == EINTR) {
      }
      const Job& job = jobs[w.index];
      w.percent = 0;  // counted as finished from here on
      if (!w.pending[2].empty()) {
        finish(w.index, static_cast<Result>(w.pending[2][0]), w.pending[2].substr(1));
      } else if (WIFSIGNALED(wstatus) && InterruptSignal() && WTERMSIG(wstatus) == InterruptSignal()) {
        finish(w.index, Result::interrupted, LostEntry(job, "interrupted"));
      } else {
        const std::string reason = WIFSIGNALED(wstatus)
                                       ? "the worker process died (" + std::string(strsignal(WTERMSIG(wstatus))) + ")"
                                       : "the worker process ended without a result";
        Fail(job.input, reason);
        finish(w.index, Result::failed, LostEntry(job, reason));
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
