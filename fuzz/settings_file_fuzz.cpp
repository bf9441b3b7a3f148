// The settings reader on any file: it must never fail to give settings every
// stage can take, and what it writes must read back to the same settings.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/settings.h"

namespace {

std::string ScratchDirectory() {
  // Memory-backed where there is such a folder: each input is several file writes.
  std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  pattern += "/lustrado_fuzz_settings_XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

bool Usable(const lustrado::AdjustmentSettings& s) {
  for (int16_t v : {s.contrastEnhancement, s.colorCorrection, s.sharpening, s.noiseSuppression})
    if (v < lustrado::kWeakest || v > lustrado::kStrongest) return false;
  return std::isfinite(s.imageGamma) && s.imageGamma > 0 && std::isfinite(s.monitorGamma) && s.monitorGamma > 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lustrado;
  static const std::string dir = ScratchDirectory();
  const std::string input = dir + "/LUSTRADO.INI", first = dir + "/first.ini";
  FILE* f = std::fopen(input.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  const char* section = "Lustrado.8BIM";
  AdjustmentSettings settings = FixedDefaults();
  (void)ReadSettings(settings, input.c_str(), section);
  Check(Usable(settings), "settings read from a file are usable");

  // Written once, the values are in the file's own notation: from then on a
  // write and a read change nothing.
  std::remove(first.c_str());
  Check(WriteSettings(settings, first.c_str(), section) == noErr, "settings can be written");
  AdjustmentSettings once = FixedDefaults();
  Check(ReadSettings(once, first.c_str(), section) == noErr, "written settings can be read");
  std::remove(first.c_str());
  Check(WriteSettings(once, first.c_str(), section) == noErr, "settings can be written again");
  AdjustmentSettings twice = FixedDefaults();
  Check(ReadSettings(twice, first.c_str(), section) == noErr, "written settings can be read again");
  Check(std::memcmp(&once, &twice, sizeof once) == 0, "a write and a read keep the settings");
  return 0;
}
