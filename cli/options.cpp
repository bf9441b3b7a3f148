#include "cli/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include <CLI/CLI.hpp>

#include "cli/image_io.h"

namespace lustrado::cli {
namespace {

constexpr const char* kVersion = "lustrado 1.0.0";

constexpr const char* kDescription =
    "Corrects photographs automatically: levels and colour cast, gamma and saturation, contrast,\n"
    "skin tones, sharpening and noise suppression, and the conversion to the monitor's gamma.\n"
    "Reads and writes JPEG, PNG, TIFF and binary PNM (P5/P6); the output format follows the\n"
    "output file's extension. Without -o the result is written beside the input (or into\n"
    "--output-dir) as NAME-corrected.EXT.\n";

constexpr const char* kFooter =
    "Settings: the strengths, gammas and skin tone start from the saved settings\n"
    "(section [Lustrado.LCLI] of $XDG_CONFIG_HOME/lustrado/LUSTRADO.INI, else\n"
    "~/.config/lustrado/LUSTRADO.INI); the options above are laid over them for this run.\n"
    "--save-settings stores the result as the new saved settings.\n"
    "\n"
    "Exit status:\n"
    "  0    every file was corrected\n"
    "  1    at least one file could not be read, corrected or written (the others were done)\n"
    "  2    bad options\n"
    "  130  interrupted (Ctrl-C); no partial output file is left behind\n";

bool ParseInt(const std::string& text, long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text.c_str(), &end, 10);
  return errno == 0 && end && *end == '\0';
}

bool ParseDouble(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  return errno == 0 && end && *end == '\0' && std::isfinite(value);
}

CLI::Validator Strength() {
  return CLI::Validator(
      [](std::string& s) -> std::string {
        long v = 0;
        if (!ParseInt(s, v) || v < 1 || v > 5)
          return "'" + s + "' is not a strength: give a whole number from 1 (weakest) to 5 (strongest)";
        return {};
      },
      "");
}

CLI::Validator GammaRange(double lo, double hi) {
  return CLI::Validator(
      [lo, hi](std::string& s) -> std::string {
        double v = 0;
        if (!ParseDouble(s, v) || v < lo || v > hi) {
          std::ostringstream m;
          m << "'" << s << "' is not a gamma from " << lo << " to " << hi;
          return m.str();
        }
        return {};
      },
      "");
}

bool ParseSkin(const std::string& text, std::array<int, 3>& rgb) {
  std::stringstream in(text);
  std::string part;
  int n = 0;
  while (std::getline(in, part, ',')) {
    long v = 0;
    if (n == 3 || !ParseInt(part, v) || v < 0 || v > 255) return false;
    rgb[n++] = static_cast<int>(v);
  }
  return n == 3 && text.back() != ',';
}

}  // namespace

bool ParseSkipList(const std::string& list, SkipSet& skip, std::string& error) {
  std::stringstream in(list);
  std::string name;
  bool any = false;
  while (std::getline(in, name, ',')) {
    any = true;
    if (name == "levels") skip.levels = true;
    else if (name == "gamma") skip.gamma = true;
    else if (name == "contrast") skip.contrast = true;
    else if (name == "skin") skip.skin = true;
    else if (name == "sharpen") skip.sharpen = true;
    else if (name == "borders") skip.borders = true;
    else if (name == "display-gamma") skip.displayGamma = true;
    else {
      error = "--skip: unknown part '" + name +
              "' (choose from levels, gamma, contrast, skin, sharpen, borders, display-gamma)";
      return false;
    }
  }
  if (!any) {
    error = "--skip: name the parts to leave out (levels, gamma, contrast, skin, sharpen, borders, display-gamma)";
    return false;
  }
  return true;
}

ParseOutcome ParseOptions(int argc, const char* const* argv, Options& o, std::string& message) {
  CLI::App app(kDescription, "lustrado");
  app.footer(kFooter);
  app.get_formatter()->column_width(34);
  bool version = false;
  int contrast = 0, color = 0, sharpen = 0, noise = 0;
  double imageGamma = 0, monitorGamma = 0;
  std::string skin;
  std::string skips;  // repeated --skip options joined by line breaks

  app.add_option("input", o.inputs, "Photographs to correct")->type_name("FILE");
  app.add_option("-o,--output", o.output, "Output file (one input only); its extension picks the format")
      ->type_name("FILE");
  app.add_option("-d,--output-dir", o.outputDir, "Directory for the corrected files (default: beside each input)")
      ->type_name("DIR");
  app.add_flag("--in-place", o.inPlace, "Replace each input with its corrected version");
  app.add_option("-q,--quality", o.quality, "JPEG quality of the output, 1 to 100 (default 95)")
      ->type_name("N")
      ->check(CLI::Validator(
          [](std::string& s) -> std::string {
            long v = 0;
            if (!ParseInt(s, v) || v < 1 || v > 100) return "'" + s + "' is not a JPEG quality from 1 to 100";
            return {};
          },
          ""));
  auto* contrastOpt =
      app.add_option("--contrast", contrast, "Contrast strength, 1 (weakest) to 5 (strongest)")->type_name("1..5")->check(Strength());
  auto* colorOpt =
      app.add_option("--color,--colour", color, "Colour correction strength, 1 to 5")->type_name("1..5")->check(Strength());
  auto* sharpenOpt =
      app.add_option("--sharpen", sharpen, "Sharpening strength, 1 to 5")->type_name("1..5")->check(Strength());
  auto* noiseOpt =
      app.add_option("--noise", noise, "Noise suppression strength, 1 to 5")->type_name("1..5")->check(Strength());
  auto* imageGammaOpt = app.add_option("--image-gamma", imageGamma,
                                       "Original target gamma: the display the photograph was made for, 1.0 to 2.5")
                            ->type_name("G")
                            ->check(GammaRange(1.0, 2.5));
  auto* monitorGammaOpt =
      app.add_option("--monitor-gamma", monitorGamma, "Actual monitor gamma (final target gamma), 0.5 to 4.0")
          ->type_name("G")
          ->check(GammaRange(0.5, 4.0));
  auto* skinOpt = app.add_option("--skin", skin, "Preferred skin tone as red,green,blue (0 to 255 each)")
                      ->type_name("R,G,B")
                      ->check(CLI::Validator(
                          [](std::string& s) -> std::string {
                            std::array<int, 3> rgb{};
                            if (!ParseSkin(s, rgb))
                              return "'" + s + "' is not a skin tone: give red,green,blue, each from 0 to 255";
                            return {};
                          },
                          ""));
  app.add_flag("--save-settings", o.saveSettings,
               "Store the settings of this run (saved settings with the options above laid over them)");
  app.add_option("--skip", skips,
                 "Leave out parts of the correction (comma-separated): levels, gamma, contrast, skin, sharpen, "
                 "borders, display-gamma")
      ->type_name("LIST")
      ->multi_option_policy(CLI::MultiOptionPolicy::Join);
  app.add_option("--report", o.report, "Write what the correction decided to a JSON file")->type_name("FILE.json");
  app.add_option("--compare", o.compare, "Write a side-by-side before/after image (one input only)")
      ->type_name("FILE");
  app.add_option("-j,--jobs", o.jobs, "Correct up to N files at the same time, in separate processes")
      ->type_name("N")
      ->check(CLI::Validator(
          [](std::string& s) -> std::string {
            long v = 0;
            if (!ParseInt(s, v) || v < 1 || v > 256) return "'" + s + "' is not a number of jobs from 1 to 256";
            return {};
          },
          ""));
  app.add_option("--threads", o.threads, "Threads for each file's full-size passes (default: one per core)")
      ->type_name("N")
      ->check(CLI::Validator(
          [](std::string& s) -> std::string {
            long v = 0;
            if (!ParseInt(s, v) || v < 1 || v > 32) return "'" + s + "' is not a number of threads from 1 to 32";
            return {};
          },
          ""));
  app.add_flag("--quiet", o.quiet, "Print only errors (no progress bar, no warnings)");
  app.add_flag("-V,--version", version, "Print the version and exit");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    message = app.help();
    return ParseOutcome::exitOk;
  } catch (const CLI::ParseError& e) {
    message = e.what();
    return ParseOutcome::usageError;
  }
  if (version) {
    message = std::string(kVersion) + "\n";
    return ParseOutcome::exitOk;
  }

  if (contrastOpt->count()) o.settings.contrast = contrast;
  if (colorOpt->count()) o.settings.color = color;
  if (sharpenOpt->count()) o.settings.sharpen = sharpen;
  if (noiseOpt->count()) o.settings.noise = noise;
  if (imageGammaOpt->count()) o.settings.imageGamma = imageGamma;
  if (monitorGammaOpt->count()) o.settings.monitorGamma = monitorGamma;
  if (skinOpt->count()) {
    std::array<int, 3> rgb{};
    ParseSkin(skin, rgb);
    o.settings.skin = rgb;
  }
  if (!skips.empty()) {
    for (char& c : skips)
      if (c == '\n') c = ',';
    if (!ParseSkipList(skips, o.skip, message)) return ParseOutcome::usageError;
  }

  if (o.inputs.empty() && !o.saveSettings) {
    message = "no input files (try 'lustrado --help')";
    return ParseOutcome::usageError;
  }
  if (!o.output.empty() && o.inputs.size() > 1) {
    message = "--output names one file, but " + std::to_string(o.inputs.size()) +
              " inputs were given (use --output-dir for several)";
    return ParseOutcome::usageError;
  }
  if (!o.output.empty() && !o.outputDir.empty()) {
    message = "--output and --output-dir cannot be used together";
    return ParseOutcome::usageError;
  }
  if (o.inPlace && (!o.output.empty() || !o.outputDir.empty())) {
    message = "--in-place writes over the inputs; it cannot be used with --output or --output-dir";
    return ParseOutcome::usageError;
  }
  for (const auto& [name, file] : {std::pair<const char*, const std::string&>{"--output", o.output},
                                   std::pair<const char*, const std::string&>{"--compare", o.compare}}) {
    if (!file.empty() && FormatFromExtension(file) == FileFormat::unknown) {
      message = std::string(name) + ": '" + file +
                "' has no known image extension (.jpg, .png, .tif, .ppm, .pgm or .pnm)";
      return ParseOutcome::usageError;
    }
  }
  if (!o.compare.empty() && o.inputs.size() != 1) {
    message = "--compare makes one before/after image and needs exactly one input";
    return ParseOutcome::usageError;
  }
  return ParseOutcome::run;
}

}  // namespace lustrado::cli
