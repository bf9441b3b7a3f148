// An output file that appears only when it is complete: written to a short,
// hidden temporary file in the destination's directory and renamed over the
// destination. Until Commit, an existing destination stays as it was.
// Standard output ("-") and existing files that are not regular files
// (FIFOs, devices) are written directly instead: they cannot be replaced.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <sys/stat.h>

namespace lustrado::photo {

struct OutputAttributes {
  bool haveMode = false;  // else the existing destination's, or a new file's usual ones
  mode_t mode = 0;
  bool haveTimes = false;  // --preserve: the input's access and modification times
  struct timespec times[2] = {};
  // A name the tool made up (NAME-corrected.EXT): a symbolic link there is
  // replaced itself, never followed to whatever it points at.
  bool replaceLink = false;
};

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { Discard(); }

  // A symbolic link is followed, its target is what gets replaced, unless
  // the attributes say replaceLink.
  bool Open(const std::string& destination, const OutputAttributes& attributes, std::string& error);
  // Writes in pieces, polling for an interrupt between them.
  bool Write(const uint8_t* data, size_t size, const std::function<void(uint64_t, uint64_t)>& progress,
             std::string& error, bool& interrupted);
  // Flushes and renames into place with the handled signals blocked; an
  // interrupt that came before leaves the destination untouched.
  bool Commit(std::string& error, bool& interrupted);
  // Removes the temporary file (also done by the destructor).
  void Discard();
  bool Direct() const { return direct_; }

 private:
  std::string destination_;
  std::string temporary_;
  int fd_ = -1;
  bool direct_ = false;
  OutputAttributes attributes_;
};

// Writes a whole text file the same way.
bool WriteTextFile(const std::string& path, const std::string& text, std::string& error, bool& interrupted);

// The prefix of our temporary files, and the removal of those a killed run
// left in a directory (their process no longer exists).
inline constexpr const char* kTemporaryPrefix = ".lustrado-";
void RemoveStaleTemporaries(const std::string& directory);

// The directory part of a path ("." when it has none).
std::string DirectoryOf(const std::string& path);
// The last component of a path.
std::string BaseName(const std::string& path);
// True when both paths name the same existing file.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace lustrado::photo
