// An output file that appears only when it is complete: written to a
// temporary file in the destination directory, then renamed over the
// destination. Until Commit, an existing destination stays as it was.
#pragma once
#include <string>

namespace lustrado::cli {

class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() { Discard(); }

  // Creates the temporary file next to `destination`.
  bool Create(const std::string& destination, std::string& error);
  const std::string& TemporaryPath() const { return temporary_; }
  // Flushes the temporary file to disk and renames it to the destination.
  bool Commit(std::string& error);
  // Removes the temporary file (also done by the destructor).
  void Discard();

 private:
  std::string destination_;
  std::string temporary_;
};

// The directory part of a path ("." when it has none).
std::string DirectoryOf(const std::string& path);
// The last component of a path.
std::string BaseName(const std::string& path);
// True when both paths name the same existing file.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace lustrado::cli
