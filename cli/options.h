// Command-line options of the lustrado tool.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hosting/parts.h"
#include "photo/formats.h"
#include "photo/mark.h"
#include "photo/photo.h"

namespace lustrado::cli {

// Exit codes, as documented in the usage text and the manual page; a run
// stopped by a signal exits with 128 + the signal (130 for Ctrl-C).
inline constexpr int kExitOk = 0;
inline constexpr int kExitSomeFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitSignalBase = 128;
inline constexpr int kExitInterrupted = kExitSignalBase + 2;

// The name and version the tool prints and marks its outputs with.
using photo::kToolVersion;

// Values given on the command line, laid over the saved settings.
struct SettingOverrides {
  std::optional<int> contrast, color, sharpen, noise;
  std::optional<double> imageGamma, monitorGamma;
  std::optional<std::array<int, 3>> skin;
};

// Parts of the correction to leave out, by the names of hosting/parts.h.
using SkipSet = hosting::PartSet;

struct Options {
  std::vector<std::string> inputs;  // "-" is standard input
  std::string output;     // -o: one input only; "-" is standard output
  std::string outputDir;  // -d: beside each input when empty
  bool parents = false;   // --parents: each input's folder kept under -d
  bool inPlace = false;
  bool overwrite = false;           // replace existing derived outputs
  bool again = false;               // correct photographs the tool wrote
  std::string suffix = "-corrected";
  photo::FileFormat format = photo::FileFormat::unknown;  // --format: the outputs' format
  int quality = 0;                  // 0: a JPEG input's own, else 92
  int hSamp = 0, vSamp = 0;         // --sampling; 0: a JPEG input's own, else 4:2:0
  bool progressive = false;
  bool strip = false;
  bool preserve = false;            // keep the input's modification time
  SettingOverrides settings;
  bool saveSettings = false;
  bool noConfig = false;
  bool showSettings = false;
  SkipSet skip;
  std::string report;   // JSON file of what the correction decided; "-" is standard output
  std::string compare;  // side-by-side before/after image: one input's file, or a folder for each input's
  std::string compareSuffix;  // --compare-suffix: each before/after beside its output, NAME + this + .EXT
  int jobs = 0;         // 0: one per core for a batch
  int threads = 0;      // for each file's full-size passes; 0: the cores left to each job
  bool quiet = false;
  bool verbose = false;
  uint64_t maxPixels = photo::kDefaultMaxPixels;
  bool acceptDamaged = false;
};

enum class ParseOutcome { run, exitOk, usageError };

// Parses argv. On exitOk `message` holds text for stdout (--help, --version);
// on usageError a one-line reason for stderr.
ParseOutcome ParseOptions(int argc, const char* const* argv, Options& options, std::string& message);

// "levels,gamma,..." into the set; false with the offending name in `error`.
bool ParseSkipList(const std::string& list, SkipSet& skip, std::string& error);

// True when --compare names a folder (an existing one, or a name ending in
// '/'): a before/after image for each input goes into it.
bool CompareIsFolder(const std::string& compare);

// The usage text (fits 80 columns).
const char* HelpText();

// Every long name the parser takes (aliases included), without "--".
std::vector<std::string> OptionNames();

}  // namespace lustrado::cli
