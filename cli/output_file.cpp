/*
 * Path helpers and the life of one output file. Create makes an empty file under a unique hidden
 * name beside the destination and closes it again, to be filled through its path; Commit then
 * syncs and renames it. While temporary_ holds a name, that file is still to be renamed or
 * removed, and Discard acts on that alone.
 */
#include "cli/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lustrado::cli {

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // For "/a.jpg" the slash is at 0, and substr would give an empty string instead of the root.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool PendingFile::Create(const std::string& destination, std::string& error) {
  Discard();
  destination_ = destination;
  // Hidden, in the destination's directory, so that the rename stays on one file system.
  std::string pattern = DirectoryOf(destination) + "/." + BaseName(destination) + ".XXXXXX";
  // mkstemp writes the name it picks over the X's, so it needs a writable, null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = mkstemp(buffer.data());
  if (fd < 0) {
    error = "cannot create a file in " + DirectoryOf(destination) + ": " + std::strerror(errno);
    return false;
  }
  temporary_ = buffer.data();
  // The finished file gets the permissions of the file it replaces, or the
  // usual ones of a new file.
  struct stat existing {};
  mode_t mode;
  if (stat(destination.c_str(), &existing) == 0) {
    mode = existing.st_mode & 07777;
  } else {
    // The mask can be read only by setting it, so it is put back at once; 022 gives 0644.
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  fchmod(fd, mode);
  close(fd);
  return true;
}

bool PendingFile::Commit(std::string& error) {
  if (temporary_.empty()) {
    error = "nothing to write";
    return false;
  }
  const int fd = open(temporary_.c_str(), O_RDONLY);
  if (fd < 0 || fsync(fd) != 0) {
    error = std::string("cannot flush the output: ") + std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  close(fd);
  if (rename(temporary_.c_str(), destination_.c_str()) != 0) {
    error = "cannot write " + destination_ + ": " + std::strerror(errno);
    return false;
  }
  // The temporary name is gone now. After a failure it stays set, so that Discard removes the
  // file.
  temporary_.clear();
  return true;
}

void PendingFile::Discard() {
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    temporary_.clear();
  }
}

}  // namespace lustrado::cli
