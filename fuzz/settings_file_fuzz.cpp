// The settings reader on any file: it must never fail to give settings every
// stage can take, and what it writes must read back to the same settings.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "host/settings.h"
#include "platform/platform.h"

namespace {

using lustrado::fuzzing::Check;

bool Usable(const lustrado::AdjustmentSettings& s) {
  for (int16_t v : {s.contrastEnhancement, s.colorCorrection, s.sharpening, s.noiseSuppression})
    if (v < lustrado::kWeakest || v > lustrado::kStrongest) return false;
  return std::isfinite(s.imageGamma) && s.imageGamma > 0 && std::isfinite(s.monitorGamma) && s.monitorGamma > 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lustrado;
  static const std::string dir = fuzzing::ScratchDirectory("settings");
  const std::string input = dir + "/LUSTRADO.INI", first = dir + "/first.ini";
  fuzzing::WriteScratch(input, data, size);

  const char* section = "Lustrado.8BIM";
  // The reader the tool and the module use, bounded: this file is well within.
  Check(platform::InspectProfileFile(input.c_str()) == platform::ProfileFileState::ok,
        "a small regular file is read");
  AdjustmentSettings settings = FixedDefaults();
  (void)ReadSettings(settings, input.c_str(), section);
  Check(Usable(settings), "settings read from a file are usable");

  // A byte-order mark in front changes nothing.
  static const std::string kMark = "\xEF\xBB\xBF";
  if (size < kMark.size() || std::memcmp(data, kMark.data(), kMark.size()) != 0) {
    const std::string marked = dir + "/marked.ini";
    std::string bytes = kMark + std::string(reinterpret_cast<const char*>(data), size);
    fuzzing::WriteScratch(marked, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    AdjustmentSettings withMark = FixedDefaults();
    (void)ReadSettings(withMark, marked.c_str(), section);
    Check(std::memcmp(&withMark, &settings, sizeof settings) == 0, "a byte-order mark changes no setting");
  }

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
