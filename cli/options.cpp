#include "cli/options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <CLI/CLI.hpp>

namespace lustrado::cli {
namespace {

constexpr const char* kHelp =
    "Usage: lustrado [OPTIONS] FILE...\n"
    "       lustrado --save-settings [SETTINGS]\n"
    "\n"
    "Corrects photographs automatically: levels and colour cast, gamma and\n"
    "saturation, contrast, skin tones, sharpening and noise suppression, and the\n"
    "conversion to the monitor's gamma. Reads and writes JPEG, PNG, TIFF and binary\n"
    "PNM. Without -o each result is written beside its input (or into -d DIR) as\n"
    "NAME-corrected.EXT; an existing one is kept unless --overwrite is given.\n"
    "Photographs the tool wrote are marked and left alone unless --again is given.\n"
    "\n"
    "Output:\n"
    "  -o, --output FILE      output file (one input); '-' is standard output\n"
    "  -d, --output-dir DIR   directory for the corrected files\n"
    "      --parents          keep each input's folders under DIR (as cp --parents)\n"
    "      --in-place         replace each input with its corrected version\n"
    "      --overwrite        replace existing NAME-corrected files\n"
    "      --again            correct photographs this tool has corrected before\n"
    "      --suffix TEXT      the derived name's suffix (default -corrected)\n"
    "      --format FMT       output format: jpg, png, tif or ppm\n"
    "  -Q, --quality N        JPEG quality 1..100 (default: the input's own, or 92)\n"
    "      --sampling S       JPEG chroma subsampling: 444, 422 or 420\n"
    "      --progressive      write progressive JPEG\n"
    "      --strip            keep no metadata but the ICC profile and the mark\n"
    "      --preserve         keep the input's modification time\n"
    "\n"
    "Settings (laid over the saved settings for this run):\n"
    "      --contrast N       contrast strength, 1 (weakest) to 5 (strongest)\n"
    "      --color N          colour correction strength, 1 to 5 (also --colour)\n"
    "      --sharpen N        sharpening strength, 1 to 5\n"
    "      --noise N          noise suppression strength, 1 to 5\n"
    "      --image-gamma G    original target gamma, 1.0 to 2.5\n"
    "      --monitor-gamma G  actual monitor gamma (final target gamma), 0.5 to 4.0\n"
    "      --skin R,G,B       preferred skin tone, 0 to 255 each\n"
    "      --save-settings    store the settings of this run\n"
    "      --no-config        ignore the saved settings\n"
    "      --show-settings    print the settings in effect and where each came from\n"
    "\n"
    "Correction and reporting:\n"
    "      --skip LIST        leave out parts: levels, gamma, contrast, skin,\n"
    "                         sharpen, borders, display-gamma (comma-separated)\n"
    "      --report FILE      write what was decided as JSON ('-': standard output)\n"
    "      --compare FILE     write a before/after image (one input); a folder\n"
    "                         (DIR/) gets NAME-compare.EXT for each input\n"
    "      --compare-suffix S write each before/after beside its output as NAME+S.EXT\n"
    "  -j, --jobs N           files at the same time (default: one per core)\n"
    "      --threads N        threads for each file (default: the cores left to it)\n"
    "      --max-pixels N     refuse larger images (default 256M, that is 256\n"
    "                         megapixels; K and M multiply by 1000 and 1000000)\n"
    "      --accept-damaged   correct a damaged JPEG or TIFF (with a warning)\n"
    "  -q, --quiet            print only errors\n"
    "  -v, --verbose          print the main decisions for each file\n"
    "  -h, --help             print this text\n"
    "  -V, --version          print the version\n"
    "\n"
    "Saved settings: section [Lustrado.LCLI] of $XDG_CONFIG_HOME/lustrado/\n"
    "LUSTRADO.INI (else ~/.config/lustrado/LUSTRADO.INI).\n"
    "\n"
    "Exit status: 0 done (files skipped with a note included), 1 some file failed\n"
    "(the others were done), 2 bad options or a refused run (nothing written),\n"
    "128+N stopped by signal N (130 Ctrl-C, 143 SIGTERM); no partial file is left.\n";

struct Known {
  const char* name;
  bool takesValue;
};

constexpr Known kLong[] = {
    {"output", true},       {"output-dir", true},    {"parents", false},      {"compare-suffix", true},
    {"in-place", false},    {"overwrite", false},    {"again", false},        {"suffix", true},
    {"format", true},       {"quality", true},       {"sampling", true},
    {"progressive", false}, {"strip", false},        {"preserve", false},     {"contrast", true},
    {"color", true},        {"colour", true},        {"sharpen", true},       {"noise", true},
    {"image-gamma", true},  {"monitor-gamma", true}, {"skin", true},          {"save-settings", false},
    {"no-config", false},   {"show-settings", false}, {"skip", true},         {"report", true},
    {"compare", true},      {"jobs", true},          {"threads", true},       {"max-pixels", true},    {"accept-damaged", false},
    {"quiet", false},       {"verbose", false},      {"help", false},         {"version", false},
};
constexpr const char* kShortWithValue = "odQj";
constexpr const char* kShortFlags = "qvhV";

size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

std::string Suggestion(const std::string& name) {
  std::string best;
  size_t bestDistance = 3;
  for (const Known& k : kLong) {
    const std::string candidate = k.name;
    size_t d = EditDistance(name, candidate);
    if (name.size() >= 3 && candidate.rfind(name, 0) == 0) d = 1;
    if (d < bestDistance) {
      bestDistance = d;
      best = candidate;
    }
  }
  return best.empty() ? std::string() : " (did you mean --" + best + "?)";
}

// Unknown options, found before CLI11 sees them, get the tool's own message.
bool CheckOptionNames(int argc, const char* const* argv, std::string& message) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") return true;
    if (arg.rfind("--", 0) == 0) {
      const std::string name = arg.substr(2, arg.find('=') == std::string::npos ? std::string::npos : arg.find('=') - 2);
      const Known* known = nullptr;
      for (const Known& k : kLong)
        if (name == k.name) known = &k;
      if (!known) {
        message = "unknown option '--" + name + "'" + Suggestion(name);
        return false;
      }
      if (known->takesValue && arg.find('=') == std::string::npos) ++i;
    } else if (arg.size() > 1 && arg[0] == '-') {
      for (size_t c = 1; c < arg.size(); ++c) {
        if (std::strchr(kShortWithValue, arg[c])) {
          if (c + 1 == arg.size()) ++i;
          break;
        }
        if (!std::strchr(kShortFlags, arg[c])) {
          message = "unknown option '-" + std::string(1, arg[c]) + "'";
          return false;
        }
      }
    }
  }
  return true;
}

// CLI11's own wording, made the tool's.
std::string Reworded(const CLI::ParseError& e) {
  const std::string what = e.what();
  const size_t colon = what.find(": ");
  const std::string name = colon == std::string::npos ? std::string() : what.substr(0, colon);
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
    if (what.find("required") != std::string::npos && what.find("missing") != std::string::npos)
      return "option " + name + " needs a value";
    return what.find("At Most") != std::string::npos && !name.empty() ? "option " + name + " is given too many values"
                                                                        : "an option has a missing or extra value";
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&e)) return "unexpected arguments: " + what.substr(what.find(':') + 2);
  if (dynamic_cast<const CLI::ValidationError*>(&e)) return what;
  if (dynamic_cast<const CLI::ConversionError*>(&e)) {
    if (what.find("too many inputs for a flag") != std::string::npos) return name + " takes no value";
    return "a value could not be read: " + what;
  }
  return what;
}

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

CLI::Validator Check(std::function<bool(const std::string&)> ok, std::function<std::string(const std::string&)> why) {
  return CLI::Validator([ok, why](std::string& s) -> std::string { return ok(s) ? std::string() : why(s); }, "");
}

CLI::Validator Strength() {
  return Check([](const std::string& s) { long v = 0; return ParseInt(s, v) && v >= 1 && v <= 5; },
               [](const std::string& s) {
                 return "'" + s + "' is not a strength: give a whole number from 1 (weakest) to 5 (strongest)";
               });
}

CLI::Validator GammaRange(double lo, double hi) {
  return Check([lo, hi](const std::string& s) { double v = 0; return ParseDouble(s, v) && v >= lo && v <= hi; },
               [lo, hi](const std::string& s) {
                 std::ostringstream m;
                 m << "'" << s << "' is not a gamma from " << lo << " to " << hi;
                 return m.str();
               });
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

bool ParsePixels(const std::string& text, uint64_t& pixels) {
  if (text.empty()) return false;
  uint64_t scale = 1;
  std::string digits = text;
  const char last = digits.back();
  if (last == 'K' || last == 'k') scale = 1000;
  if (last == 'M' || last == 'm') scale = 1000000;
  if (scale != 1) digits.pop_back();
  long v = 0;
  if (!ParseInt(digits, v) || v < 1) return false;
  pixels = static_cast<uint64_t>(v) * scale;
  return pixels <= 32767ull * 32767ull;
}

bool ParseSampling(const std::string& s, int& h, int& v) {
  if (s == "444" || s == "4:4:4") h = v = 1;
  else if (s == "422" || s == "4:2:2") h = 2, v = 1;
  else if (s == "420" || s == "4:2:0") h = v = 2;
  else return false;
  return true;
}

}  // namespace

const char* HelpText() { return kHelp; }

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

bool CompareIsFolder(const std::string& compare) {
  if (compare.empty() || compare == "-") return false;
  struct stat st {};
  return compare.back() == '/' || (stat(compare.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

ParseOutcome ParseOptions(int argc, const char* const* argv, Options& o, std::string& message) {
  if (!CheckOptionNames(argc, argv, message)) return ParseOutcome::usageError;
  CLI::App app("", "lustrado");
  app.set_help_flag();
  bool help = false, version = false;
  int contrast = 0, color = 0, sharpen = 0, noise = 0;
  double imageGamma = 0, monitorGamma = 0;
  std::string skin, skips, format, sampling, maxPixels;

  app.add_option("input", o.inputs);
  app.add_option("-o,--output", o.output);
  app.add_option("-d,--output-dir", o.outputDir);
  app.add_flag("--parents", o.parents);
  app.add_flag("--in-place", o.inPlace);
  app.add_flag("--overwrite", o.overwrite);
  app.add_flag("--again", o.again);
  app.add_option("--suffix", o.suffix);
  app.add_option("--format", format)
      ->check(Check([](const std::string& s) { return FormatFromName(s) != FileFormat::unknown; },
                    [](const std::string& s) { return "'" + s + "' is not an output format: give jpg, png, tif or ppm"; }));
  app.add_option("-Q,--quality", o.quality)
      ->check(Check([](const std::string& s) { long v = 0; return ParseInt(s, v) && v >= 1 && v <= 100; },
                    [](const std::string& s) { return "'" + s + "' is not a JPEG quality from 1 to 100"; }));
  app.add_option("--sampling", sampling)
      ->check(Check([](const std::string& s) { int h, v; return ParseSampling(s, h, v); },
                    [](const std::string& s) { return "'" + s + "' is not a chroma subsampling: give 444, 422 or 420"; }));
  app.add_flag("--progressive", o.progressive);
  app.add_flag("--strip", o.strip);
  app.add_flag("--preserve", o.preserve);
  auto* contrastOpt = app.add_option("--contrast", contrast)->check(Strength());
  auto* colorOpt = app.add_option("--color,--colour", color)->check(Strength());
  auto* sharpenOpt = app.add_option("--sharpen", sharpen)->check(Strength());
  auto* noiseOpt = app.add_option("--noise", noise)->check(Strength());
  auto* imageGammaOpt = app.add_option("--image-gamma", imageGamma)->check(GammaRange(1.0, 2.5));
  auto* monitorGammaOpt = app.add_option("--monitor-gamma", monitorGamma)->check(GammaRange(0.5, 4.0));
  auto* skinOpt = app.add_option("--skin", skin)->check(
      Check([](const std::string& s) { std::array<int, 3> rgb{}; return ParseSkin(s, rgb); },
            [](const std::string& s) { return "'" + s + "' is not a skin tone: give red,green,blue, each from 0 to 255"; }));
  app.add_flag("--save-settings", o.saveSettings);
  app.add_flag("--no-config", o.noConfig);
  app.add_flag("--show-settings", o.showSettings);
  app.add_option("--skip", skips)->multi_option_policy(CLI::MultiOptionPolicy::Join);
  app.add_option("--report", o.report);
  app.add_option("--compare", o.compare);
  app.add_option("--compare-suffix", o.compareSuffix);
  app.add_option("-j,--jobs", o.jobs)
      ->check(Check([](const std::string& s) { long v = 0; return ParseInt(s, v) && v >= 1 && v <= 256; },
                    [](const std::string& s) { return "'" + s + "' is not a number of jobs from 1 to 256"; }));
  app.add_option("--threads", o.threads)
      ->check(Check([](const std::string& s) { long v = 0; return ParseInt(s, v) && v >= 1 && v <= 32; },
                    [](const std::string& s) { return "'" + s + "' is not a number of threads from 1 to 32"; }));
  app.add_option("--max-pixels", maxPixels)
      ->check(Check([](const std::string& s) { uint64_t v = 0; return ParsePixels(s, v); },
                    [](const std::string& s) {
                      return "'" + s + "' is not a pixel count: give a number such as 50000000 or 50M";
                    }));
  app.add_flag("--accept-damaged", o.acceptDamaged);
  app.add_flag("-q,--quiet", o.quiet);
  app.add_flag("-v,--verbose", o.verbose);
  app.add_flag("-h,--help", help);
  app.add_flag("-V,--version", version);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    message = Reworded(e);
    return ParseOutcome::usageError;
  }
  if (help) {
    message = kHelp;
    return ParseOutcome::exitOk;
  }
  if (version) {
    message = std::string(kToolVersion) + "\n";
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
  if (!format.empty()) o.format = FormatFromName(format);
  if (!sampling.empty()) ParseSampling(sampling, o.hSamp, o.vSamp);
  if (!maxPixels.empty()) ParsePixels(maxPixels, o.maxPixels);
  if (o.quiet && o.verbose) {
    message = "--quiet and --verbose cannot be used together";
    return ParseOutcome::usageError;
  }

  if (o.inputs.empty() && !o.saveSettings && !o.showSettings) {
    message = "no input files";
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
  if (o.suffix.find('/') != std::string::npos) {
    message = "--suffix: '" + o.suffix + "' contains a '/'";
    return ParseOutcome::usageError;
  }
  if (std::count(o.inputs.begin(), o.inputs.end(), std::string("-")) > 1) {
    message = "standard input ('-') can be read only once";
    return ParseOutcome::usageError;
  }
  for (const std::string& input : o.inputs) {
    if (input == "-" && o.output.empty()) {
      message = "standard input ('-') needs --output FILE (or --output - with --format)";
      return ParseOutcome::usageError;
    }
    if (input == "-" && o.inPlace) {
      message = "--in-place cannot replace standard input";
      return ParseOutcome::usageError;
    }
  }
  if (o.parents && o.outputDir.empty()) {
    message = "--parents keeps the inputs' folders under --output-dir, which is not given";
    return ParseOutcome::usageError;
  }
  if (!o.output.empty() && o.output != "-" && FormatFromExtension(o.output) == FileFormat::unknown &&
      o.format == FileFormat::unknown) {
    message = "--output: '" + o.output + "' has no known image extension (.jpg, .png, .tif, .ppm, .pgm or .pnm)";
    return ParseOutcome::usageError;
  }
  if (!o.output.empty() && o.output != "-" && o.format != FileFormat::unknown &&
      FormatFromExtension(o.output) != FileFormat::unknown && FormatFromExtension(o.output) != o.format) {
    message = "--output: '" + o.output + "' does not end in an extension of --format " + format;
    return ParseOutcome::usageError;
  }
  const bool compareFolder = CompareIsFolder(o.compare);
  if (!o.compare.empty() && !o.compareSuffix.empty()) {
    message = "--compare and --compare-suffix cannot be used together";
    return ParseOutcome::usageError;
  }
  if (o.compareSuffix.find('/') != std::string::npos || (!o.compareSuffix.empty() && o.output == "-")) {
    message = o.output == "-" ? "--compare-suffix writes beside each output file; standard output has no folder"
                              : "--compare-suffix: '" + o.compareSuffix + "' contains a '/'";
    return ParseOutcome::usageError;
  }
  if (!o.compare.empty() && o.compare != "-" && !compareFolder &&
      FormatFromExtension(o.compare) == FileFormat::unknown) {
    message = "--compare: '" + o.compare + "' has no known image extension (.jpg, .png, .tif, .ppm, .pgm or .pnm)";
    return ParseOutcome::usageError;
  }
  // A report over a photograph is never meant: "--report *.jpg" hands the
  // first photograph to --report.
  if (!o.report.empty() && o.report != "-" && FormatFromExtension(o.report) != FileFormat::unknown) {
    message = "--report: '" + o.report + "' names an image; the report is a JSON file";
    return ParseOutcome::usageError;
  }
  if (!o.compare.empty() && !compareFolder && o.inputs.size() != 1) {
    message = "--compare FILE makes one before/after image and needs exactly one input (--compare DIR/ or "
              "--compare-suffix makes one for each)";
    return ParseOutcome::usageError;
  }
  return ParseOutcome::run;
}

}  // namespace lustrado::cli
