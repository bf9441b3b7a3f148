/*
 * Writes an output either straight to a descriptor or into a locked temporary that is renamed over
 * the destination. Open picks the route and leaves it in fd_, temporary_ and direct_; Write fills
 * the descriptor; Commit flushes, closes and renames. A failure on the temporary route leaves
 * temporary_ set, and Discard, run at the start of Open and by the destructor, deletes that file.
 * RemoveStaleTemporaries depends on the name pattern and the lock that Open gives its temporaries,
 * so these must change together.
 */
#include "photo/output_file.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "photo/interrupt.h"

namespace lustrado::photo {

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Compares device and inode, so hard links, symbolic links and different spellings of one path
// count as the same file. When either path cannot be examined the answer is false.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void RemoveStaleTemporaries(const std::string& directory) {
  DIR* d = opendir(directory.c_str());
  if (!d) return;
  const size_t prefix = std::strlen(kTemporaryPrefix);
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.compare(0, prefix, kTemporaryPrefix) != 0) continue;
    // .lustrado-PID.XXXXXX
    const size_t dot = name.find('.', prefix);
    // The name must end six characters after the dot: in ".lustrado-12.abcdef" the prefix takes 10
    // characters, the dot is at 12 and the size is 19 = 12 + 7.
    if (dot == std::string::npos || dot == prefix || name.size() != dot + 7) continue;
    bool digits = true;
    for (size_t i = prefix; i < dot; ++i) digits = digits && name[i] >= '0' && name[i] <= '9';
    // Nine digits at most keep the number within a 32-bit pid_t.
    if (!digits || dot - prefix > 9) continue;
    const pid_t pid = static_cast<pid_t>(std::atol(name.substr(prefix, dot - prefix).c_str()));
    // Signal 0 sends nothing and only tests for the process. Just ESRCH proves it gone: EPERM, for
    // one, means that it runs under another user.
    if (pid <= 0 || pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH) continue;
    // The number names a process of this machine only: in a folder shared
    // between machines a writer elsewhere holds its file's lock instead.
    const std::string path = directory + "/" + name;
    // O_NOFOLLOW refuses a symbolic link planted under the name, and O_NONBLOCK keeps a FIFO
    // without a reader from hanging the open.
    const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // The lock is tried last and is still held during the unlink; a writer that holds it makes
    // flock fail at once and keeps its file.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && flock(fd, LOCK_EX | LOCK_NB) == 0)
      unlink(path.c_str());
    close(fd);
  }
  closedir(d);
}

bool OutputFile::Open(const std::string& destination, const OutputAttributes& attributes, std::string& error) {
  // A reused object first drops the unfinished output of its previous Open.
  Discard();
  attributes_ = attributes;
  destination_ = destination;
  direct_ = false;
  if (destination == "-") {
    // A duplicate, so that closing fd_ later leaves the process's own standard output open.
    fd_ = dup(STDOUT_FILENO);
    direct_ = true;
    if (fd_ < 0) error = std::string("cannot write to standard output: ") + std::strerror(errno);
    return fd_ >= 0;
  }
  struct stat link {};
  const bool isLink = lstat(destination.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  if (isLink && !attributes.replaceLink) {
    // With the link resolved, the temporary goes into the target's directory and the rename
    // replaces the target, leaving the link in place.
    if (char* real = realpath(destination.c_str(), nullptr)) {
      destination_ = real;
      std::free(real);
    }
  }
  // A link to be replaced counts as no file: the rename puts a new one there.
  struct stat existing {};
  const bool exists = !(isLink && attributes.replaceLink) && stat(destination_.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) {
    error = "cannot write " + destination + ": it is a directory";
    return false;
  }
  if (exists && !S_ISREG(existing.st_mode)) {
    fd_ = open(destination_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    direct_ = true;
    if (fd_ < 0) error = "cannot write " + destination + ": " + std::strerror(errno);
    return fd_ >= 0;
  }
  // Short, so that a destination name near the longest allowed still works,
  // and hidden, in the destination's directory, so that the rename stays on
  // one file system.
  std::string pattern = DirectoryOf(destination_) + "/" + kTemporaryPrefix + std::to_string(getpid()) + ".XXXXXX";
  // mkostemp writes the chosen name over the X's, so it needs a writable buffer ending in NUL.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  fd_ = mkostemp(buffer.data(), O_CLOEXEC);
  if (fd_ < 0) {
    error = "cannot create a file in " + DirectoryOf(destination_) + ": " + std::strerror(errno);
    return false;
  }
  // Held until the file is closed, so that a run on another machine sharing
  // the folder does not take it for a killed run's leftover.
  (void)flock(fd_, LOCK_EX | LOCK_NB);
  temporary_ = buffer.data();
  mode_t mode;
  if (exists) {
    mode = existing.st_mode & 07777;
    // Replacing someone else's file (as root) keeps its owner.
    if (existing.st_uid != geteuid() || existing.st_gid != getegid()) {
      if (fchown(fd_, existing.st_uid, existing.st_gid) != 0) { /* not ours to keep */ }
    }
  } else if (attributes_.haveMode) {
    mode = attributes_.mode & 0777;
  } else {
    // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives a
    // new file 0644.
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  // Must follow fchown, which can clear the set-user-ID and set-group-ID bits. It is also needed
  // for plain files, since mkostemp creates them as 0600.
  fchmod(fd_, mode);
  return true;
}

bool OutputFile::Write(const uint8_t* data, size_t size, const std::function<void(uint64_t, uint64_t)>& progress,
                       std::string& error, bool& interrupted) {
  // One mebibyte a call bounds the time between two interrupt checks.
  constexpr size_t kPiece = 1 << 20;
  size_t at = 0;
  while (at < size) {
    if (InterruptSignal()) {
      interrupted = true;
      return false;
    }
    const ssize_t n = write(fd_, data + at, std::min(kPiece, size - at));
    if (n < 0) {
      // The retry passes the check at the head of the loop, so a handled signal still ends the
      // writing.
      if (errno == EINTR) continue;
      // SIGPIPE and SIGXFSZ arrive with EPIPE and EFBIG: they are interrupts.
      if (InterruptSignal()) {
        interrupted = true;
        return false;
      }
      error = "cannot write " + destination_ + ": " + std::strerror(errno);
      return false;
    }
    // A write may take fewer bytes than asked; the next round goes on from there.
    at += static_cast<size_t>(n);
    if (progress) progress(at, size);
    if (at > 0 && at >= std::min(kPiece, size)) Step("writing");
  }
  return true;
}

bool OutputFile::Commit(std::string& error, bool& interrupted) {
  if (fd_ < 0) {
    error = "nothing to write";
    return false;
  }
  if (direct_) {
    const int fd = fd_;
    // Cleared before the close, so that Discard cannot close the same number again.
    fd_ = -1;
    if (close(fd) != 0 && errno != EINTR) {
      error = "cannot write " + destination_ + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  // Set after the last write, which would otherwise move the modification time again.
  if (attributes_.haveTimes) futimens(fd_, attributes_.times);
  // The data must reach the disk before the rename, or a crash could leave the destination's name
  // on incomplete contents.
  if (fsync(fd_) != 0) {
    error = "cannot write " + destination_ + ": " + std::strerror(errno);
    return false;
  }
  if (close(fd_) != 0) {
    fd_ = -1;
    error = "cannot write " + destination_ + ": " + std::strerror(errno);
    return false;
  }
  fd_ = -1;
  Step("flushed");
  const sigset_t handled = HandledSignals();
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &handled, &previous);
  // Checked only once the signals are blocked, so that none of them can slip in between this check
  // and the rename.
  if (InterruptSignal()) {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    interrupted = true;
    return false;
  }
  const bool renamed = rename(temporary_.c_str(), destination_.c_str()) == 0;
  // Kept because restoring the mask can let a pending signal's handler run and change errno.
  const int saved = errno;
  // The temporary name no longer exists; clearing it leaves Discard nothing to unlink.
  if (renamed) temporary_.clear();
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (!renamed) {
    error = "cannot write " + destination_ + ": " + std::strerror(saved);
    return false;
  }
  return true;
}

void OutputFile::Discard() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    temporary_.clear();
  }
}

// The first step that fails skips the rest, and the destructor of the local object then removes
// the temporary.
bool WriteTextFile(const std::string& path, const std::string& text, std::string& error, bool& interrupted) {
  OutputFile out;
  return out.Open(path, OutputAttributes{}, error) &&
         out.Write(reinterpret_cast<const uint8_t*>(text.data()), text.size(), {}, error, interrupted) &&
         out.Commit(error, interrupted);
}

}  // namespace lustrado::photo
