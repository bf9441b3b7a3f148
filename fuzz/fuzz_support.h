// What the fuzz targets share: a failed property aborts with its name, and
// files the loaders read are written to a memory-backed scratch folder.
#pragma once
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace lustrado::fuzzing {

inline void Check(bool ok, const char* what, const std::string& detail = {}) {
  if (!ok) {
    std::fprintf(stderr, "broken: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    std::abort();
  }
}

// A folder of its own per process (libFuzzer's -jobs run several at once),
// removed with what is in it when the process ends normally.
inline std::string ScratchDirectory(const char* name) {
  static std::string made;
  if (!made.empty()) std::abort();  // one per process
  std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  pattern += std::string("/lustrado_fuzz_") + name + "_XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  made = pattern;
  std::atexit([] {
    if (DIR* d = opendir(made.c_str())) {
      while (const dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") unlink((made + "/" + e->d_name).c_str());
      closedir(d);
    }
    rmdir(made.c_str());
  });
  return pattern;
}

inline void WriteScratch(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  if (std::fclose(f) != 0) std::abort();
}

// The skin loaders' message boxes: each must be captioned "Skin"; counts them.
inline void CountSkinMessages(int& counter) {
  platform::SetMessageResponder([&counter](const platform::MessageRequest& r) {
    Check(std::strcmp(r.caption, "Skin") == 0, "the loader's messages are captioned Skin");
    ++counter;
    return platform::DefaultAnswer(r.buttons);
  });
}

}  // namespace lustrado::fuzzing
