/*
 * Turns the options into one job per input and checks the whole run, by names and file identities,
 * before any output is made. PlanJobs goes over the list several times: it names the outputs and
 * before/after images, then marks corrected copies and outputs that exist, and last looks for
 * clashes among what remains. A job with text in `skipped` or `problem` stays in the list, which
 * keeps jobs[i] and inputIds[i] in step, but has no part in the clash check. MakeDirectories
 * stands apart, since planning only records the folder a job needs.
 */
#include "cli/output_plan.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "photo/image_io.h"
#include "photo/output_file.h"

namespace lustrado::cli {

using namespace photo;

namespace {

// A dot at the start belongs to the name: ".photo" is returned whole, while "a.b.jpg" gives "a.b".
std::string StemOf(const std::string& path) {
  std::string base = BaseName(path);
  const size_t dot = base.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

// Keeps the dot and the case, so "IMG.JPG" gives ".JPG"; empty for a name without an extension.
std::string ExtensionAsWritten(const std::string& path) {
  const std::string base = BaseName(path);
  const size_t dot = base.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? std::string() : base.substr(dot);
}

FileFormat SniffFormat(const std::string& path) {
  uint8_t head[16] = {};
  // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer; the file's type is
  // known only afterwards.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return FileFormat::unknown;
  struct stat st {};
  ssize_t n = 0;
  // Only a regular file can be looked at twice; a pipe is decided when read.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = read(fd, head, sizeof head);
  close(fd);
  return n > 0 ? FormatFromSignature(head, static_cast<size_t>(n)) : FileFormat::unknown;
}

// A file as the system knows it: device and inode when it exists (through
// symbolic and hard links), else its directory's device and inode and its
// name. Standard input and output are what descriptors 0 and 1 are.
std::string Identity(const std::string& path, bool forWriting) {
  struct stat st {};
  if (path == "-") {
    // A stream redirected to a regular file gets that file's identity, so it compares equal to the
    // same file given by path.
    if (fstat(forWriting ? STDOUT_FILENO : STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode))
      return "f:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    // The two words differ, so reading one pipe and writing another is no clash.
    return forWriting ? "stdout" : "stdin";
  }
  if (stat(path.c_str(), &st) == 0) return "f:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  // An output still to be created: "out/a.jpg" and "./out/a.jpg" get the same identity once "out"
  // exists.
  if (stat(DirectoryOf(path).c_str(), &st) == 0)
    return "n:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" + BaseName(path);
  return "p:" + path;
}

// Writing to /dev/null twice harms nothing.
bool IsNullDevice(const std::string& path) {
  struct stat st {};
  return path != "-" && stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3);
}

// Why an input cannot be corrected, when its first bytes tell already (the
// reader's own words); empty when it may be. Pipes and devices are decided
// when read.
std::string Unreadable(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "it is a directory";
  if (!S_ISREG(st.st_mode)) return {};
  if (st.st_size == 0) return "the file is empty";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  uint8_t head[16] = {};
  const ssize_t n = read(fd, head, sizeof head);
  close(fd);
  if (n > 0 && FormatFromSignature(head, static_cast<size_t>(n)) == FileFormat::unknown)
    return NotAPhotoMessage();
  return {};
}

// The longest file name the file system holding `dir` takes (of the nearest
// folder that exists).
long NameMax(std::string dir) {
  for (;;) {
    // pathconf returns -1 both for an error and for no limit, and only errno tells them apart, so
    // it must be cleared first.
    errno = 0;
    const long n = pathconf(dir.c_str(), _PC_NAME_MAX);
    if (n > 0) return n;
    // Only a missing folder sends the search upwards, as from "new/sub" to "new" to ".".
    // DirectoryOf returns "." and "/" unchanged, so the loop has to stop there.
    if (dir == "." || dir == "/" || errno != ENOENT) return 255;
    dir = DirectoryOf(dir);
  }
}

// Why a file of this name cannot be created, found before any work.
std::string NameProblem(const std::string& path, const std::string& what) {
  if (path == "-") return {};
  const std::string name = BaseName(path);
  const long most = NameMax(DirectoryOf(path));
  if (static_cast<long>(name.size()) > most)
    return "the name of " + what + " is too long for the file system (" + std::to_string(name.size()) +
           " bytes, at most " + std::to_string(most) + "): " + path;
  // PATH_MAX counts the terminating null, so a path of exactly that length is already too long.
  if (path.size() >= PATH_MAX) return "the path of " + what + " is too long: " + path;
  return {};
}

// The input's folder as it lies under -d with --parents: without "." parts
// and the leading "/"; false when it climbs out with "..".
bool FolderUnder(const std::string& input, std::string& folder) {
  folder.clear();
  const std::string dir = DirectoryOf(input);
  size_t at = 0;
  // For "/photos/./2020/a.jpg" the parts are "", "photos", "." and "2020", which leaves
  // "photos/2020". The last part sets `at` one past the size, and that ends the loop. A bare
  // "a.jpg" has the folder "." and leaves `folder` empty.
  while (at <= dir.size()) {
    size_t end = dir.find('/', at);
    if (end == std::string::npos) end = dir.size();
    const std::string part = dir.substr(at, end - at);
    if (part == "..") return false;
    if (!part.empty() && part != ".") folder += (folder.empty() ? "" : "/") + part;
    at = end + 1;
  }
  return true;
}

std::string Joined(const std::string& dir, const std::string& name) {
  // An input without a folder of its own goes straight into `dir`, with no slash added.
  if (name.empty()) return dir;
  if (dir.empty() || dir == ".") return name;
  return (dir.back() == '/' ? dir : dir + "/") + name;
}

// For a PNM input named NAME-corrected.EXT (the suffix in effect), the
// photograph beside it it was made from, NAME with an image extension.
std::string OriginalBeside(const std::string& input, const std::string& suffix) {
  const std::string stem = StemOf(input);
  // The stem must be longer than the suffix, or no name would be left for the original; an empty
  // suffix would match every file.
  if (suffix.empty() || stem.size() <= suffix.size() || stem.compare(stem.size() - suffix.size(), suffix.size(), suffix) != 0)
    return {};
  FileFormat format = FormatFromExtension(input);
  if (format == FileFormat::unknown) format = SniffFormat(input);
  if (format != FileFormat::pnm) return {};
  const std::string dir = DirectoryOf(input);
  // Keeps the user's spelling for the message: "a-corrected.ppm" leads to "a", "./a-corrected.ppm"
  // to "./a".
  const std::string base = (dir == "." && input.find('/') == std::string::npos ? std::string() : dir + "/") +
                           stem.substr(0, stem.size() - suffix.size());
  // The input's own extension is tried first, then each known one in lower and upper case; the
  // first regular file found is taken.
  std::vector<std::string> extensions = {ExtensionAsWritten(input)};
  for (const char* e : {".ppm", ".pgm", ".pnm", ".jpg", ".jpeg", ".png", ".tif", ".tiff"}) {
    std::string upper = e;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    extensions.push_back(e);
    extensions.push_back(upper);
  }
  for (const std::string& e : extensions) {
    struct stat st {};
    if (!e.empty() && stat((base + e).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return base + e;
  }
  return {};
}

}  // namespace

bool MakeDirectories(const std::string& dir, std::string& error) {
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Starting one past the last slash skips a leading "/", so "/a/b" gives "/a" and then "/a/b".
    // At the end `pos` is npos and substr takes the whole path.
    pos = dir.find('/', pos + 1);
    partial = dir.substr(0, pos);
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) {
      error = "cannot create directory " + partial + ": " + std::strerror(errno);
      return false;
    }
  }
  // mkdir reports EEXIST for a plain file of that name too, so the result is checked to be a
  // folder.
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = dir + " is not a directory";
    return false;
  }
  return true;
}

bool PlanJobs(const Options& o, std::vector<Job>& jobs, std::string& clash) {
  std::vector<std::string> inputIds;
  std::map<std::string, size_t> firstInput;
  for (const std::string& input : o.inputs) {
    Job job;
    job.input = input;
    const std::string id = Identity(input, false);
    // Identities are compared, not spellings, so a link to an earlier input counts as given twice.
    // The first one is kept.
    if (input != "-" && firstInput.count(id)) job.skipped = "it is given twice";
    firstInput.emplace(id, jobs.size());
    inputIds.push_back(id);
    FileFormat inputFormat = FormatFromExtension(input);
    // The name decides the format; the file is opened only when its extension says nothing.
    if (inputFormat == FileFormat::unknown && input != "-") inputFormat = SniffFormat(input);
    // Named one by one and left out of the plan: what could not be written
    // clashes with nothing.
    if (input != "-" && job.skipped.empty()) job.problem = Unreadable(input);
    std::string folder;
    // The first problem found stands: the checks from here on fill `problem` only while it is
    // empty.
    if (o.parents && !FolderUnder(input, folder) && job.problem.empty())
      job.problem = "--parents cannot keep its folder under " + o.outputDir +
                    ": it climbs out with '..' (name it from a folder above)";
    if (o.inPlace) {
      job.output = input;
      job.outputFormat = inputFormat;
      job.pnmType = PnmTypeFromExtension(input);
    } else if (!o.output.empty()) {
      job.output = o.output;
      job.outputFormat = o.format != FileFormat::unknown ? o.format : FormatFromExtension(o.output);
      job.pnmType = PnmTypeFromExtension(o.output);
    } else {
      const std::string dir = o.outputDir.empty() ? DirectoryOf(input) : Joined(o.outputDir, folder);
      const FileFormat format = o.format != FileFormat::unknown ? o.format : inputFormat;
      // An output in the input's own format keeps the extension as written: "A.JPEG" becomes
      // "A-corrected.JPEG". Another format takes its default extension.
      const bool ownExtension = FormatFromExtension(input) != FileFormat::unknown && FormatFromExtension(input) == format;
      const std::string ext = ownExtension ? ExtensionAsWritten(input) : DefaultExtension(format);
      const std::string name = StemOf(input) + o.suffix + ext;
      // Without -d, an input in the current folder gives a bare name. For the root, `dir` is
      // dropped because the added "/" already stands for it.
      job.output = dir == "." && o.outputDir.empty() ? name : (dir == "/" ? "" : dir) + "/" + name;
      job.outputFormat = format;
      job.pnmType = PnmTypeFromExtension(job.output);
      // Marks a name made up here. The checks for corrected copies and existing outputs below
      // apply to these alone, not to -o or in-place outputs.
      job.derived = true;
      if (!o.outputDir.empty()) job.makeDirs = dir;
    }
    const std::string ext = job.output == "-" ? std::string() : ExtensionAsWritten(job.output);
    if (!o.compareSuffix.empty())
      job.compare = Joined(DirectoryOf(job.output), StemOf(input) + o.compareSuffix + ext);
    else if (CompareIsFolder(o.compare))
      job.compare = Joined(o.compare, StemOf(input) + "-compare" + (ext.empty() ? DefaultExtension(inputFormat) : ext));
    else
      job.compare = o.compare;
    if (job.problem.empty()) job.problem = NameProblem(job.output, "the output");
    if (job.problem.empty() && !job.compare.empty()) job.problem = NameProblem(job.compare, "the before/after image");
    jobs.push_back(job);
  }

  // An input that is another input's corrected copy is not corrected again.
  std::map<std::string, size_t> derivedOf;
  // Given a.jpg and an existing a-corrected.jpg, the first job's output has the identity of the
  // second input, so the second is skipped. Only jobs still to be corrected count as makers of a
  // copy.
  for (size_t i = 0; i < jobs.size(); ++i)
    if (jobs[i].derived && jobs[i].skipped.empty() && jobs[i].problem.empty())
      derivedOf.emplace(Identity(jobs[i].output, true), i);
  for (size_t i = 0; i < jobs.size(); ++i) {
    auto it = derivedOf.find(inputIds[i]);
    // With an empty suffix a job's output can be its own input; that does not make it a copy of
    // itself.
    if (jobs[i].skipped.empty() && it != derivedOf.end() && it->second != i) {
      jobs[i].skipped = "it is the corrected copy of " + jobs[it->second].input;
      jobs[i].problem.clear();  // whatever it holds, it is not corrected
    }
  }
  // This must follow the pass above: were a.jpg skipped first because its output exists,
  // a-corrected.jpg would no longer be known as its copy. lstat also finds a symbolic link whose
  // target is missing.
  for (Job& job : jobs) {
    struct stat st {};
    if (job.skipped.empty() && job.problem.empty() && job.derived && !o.overwrite && lstat(job.output.c_str(), &st) == 0)
      job.skipped = job.output + " exists (--overwrite replaces it)";
  }
  // A PNM file carries no mark: its name tells, in this run as in any other.
  if (!o.again)
    for (Job& job : jobs)
      if (job.skipped.empty() && job.input != "-") {
        const std::string original = OriginalBeside(job.input, o.suffix);
        if (!original.empty())
          job.skipped = "it looks like the corrected copy of " + original + " (--again corrects it again)";
      }

  struct Target {
    std::string path, what, id;
    size_t job;  // the job whose in-place output it is, else npos
  };
  std::vector<Target> targets;
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (!jobs[i].skipped.empty() || !jobs[i].problem.empty()) continue;
    // An in-place output is meant to replace its own input, so that one pair is exempt; the same
    // output over another job's input is still refused.
    targets.push_back({jobs[i].output, "the output of " + jobs[i].input, Identity(jobs[i].output, true),
                       o.inPlace ? i : std::string::npos});
    if (!jobs[i].compare.empty())
      targets.push_back({jobs[i].compare, "the before/after image of " + jobs[i].input,
                         Identity(jobs[i].compare, true), std::string::npos});
  }
  if (!o.report.empty()) targets.push_back({o.report, "the report", Identity(o.report, true), std::string::npos});
  // A report path that already holds an image is refused even when that image is not an input of
  // this run.
  if (!o.report.empty() && o.report != "-" && SniffFormat(o.report) != FileFormat::unknown) {
    clash = "refusing to run: the report, " + o.report + ", would be written over a photograph";
    return false;
  }
  for (size_t t = 0; t < targets.size(); ++t) {
    for (size_t i = 0; i < jobs.size(); ++i) {
      if (!jobs[i].skipped.empty() || !jobs[i].problem.empty() || targets[t].job == i ||
          targets[t].id != inputIds[i])
        continue;
      clash = "refusing to run: " + targets[t].what + ", " + Shown(targets[t].path) + ", would be written over the input " +
              jobs[i].input;
      return false;
    }
    // Starting at t + 1 compares each pair of targets once and no target with itself.
    for (size_t u = t + 1; u < targets.size(); ++u) {
      if (targets[t].id != targets[u].id || IsNullDevice(targets[t].path)) continue;
      clash = "refusing to run: " + targets[t].what + " and " + targets[u].what + " would both be written to " +
              Shown(targets[t].path);
      // With -d out, x/a.jpg and y/a.jpg both become out/a-corrected.jpg; --parents would put them
      // in out/x and out/y.
      if (!o.outputDir.empty() && !o.parents) clash += " (--parents keeps each input's folders under " + o.outputDir + ")";
      return false;
    }
  }
  return true;
}

}  // namespace lustrado::cli
