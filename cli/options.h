// Command-line options of the lustrado tool.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace lustrado::cli {

// Exit codes, as documented in the usage text and the manual page.
inline constexpr int kExitOk = 0;
inline constexpr int kExitSomeFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

// Values given on the command line, laid over the saved settings.
struct SettingOverrides {
  std::optional<int> contrast, color, sharpen, noise;
  std::optional<double> imageGamma, monitorGamma;
  std::optional<std::array<int, 3>> skin;
};

// Parts of the correction to leave out.
struct SkipSet {
  bool levels = false;
  bool gamma = false;
  bool contrast = false;
  bool skin = false;
  bool sharpen = false;
  bool borders = false;
  bool displayGamma = false;
  bool Any() const { return levels || gamma || contrast || skin || sharpen || borders || displayGamma; }
};

struct Options {
  std::vector<std::string> inputs;
  std::string output;     // -o: one input only
  std::string outputDir;  // -d: beside each input when empty
  bool inPlace = false;
  int quality = 95;
  SettingOverrides settings;
  bool saveSettings = false;
  SkipSet skip;
  std::string report;   // JSON file of what the correction decided
  std::string compare;  // side-by-side before/after image, one input only
  int jobs = 1;
  int threads = 0;  // for each file's full-size passes; 0: one per core
  bool quiet = false;
};

enum class ParseOutcome { run, exitOk, usageError };

// Parses argv. On exitOk `message` holds text for stdout (--help, --version);
// on usageError a one-line reason for stderr.
ParseOutcome ParseOptions(int argc, const char* const* argv, Options& options, std::string& message);

// "levels,gamma,..." into the set; false with the offending name in `error`.
bool ParseSkipList(const std::string& list, SkipSet& skip, std::string& error);

}  // namespace lustrado::cli
