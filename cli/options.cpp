/*
 * Turns the command line into an Options record, or into a message to print and an outcome that
 * ends the run. Parser binds each option to a field of that record or to a text of its own.
 * ParseOptions first looks for unknown names, then lets CLI11 parse and run the value checks, then
 * converts the texts kept aside, and last refuses combinations that contradict each other. Later
 * steps ignore the results of the converters because the checks have already passed the same text.
 * The help text and the settings' options are both built from kSettingsSchema, so a setting added
 * there appears in both.
 */
#include "cli/options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <CLI/CLI.hpp>

#include "host/settings_schema.h"

namespace lustrado::cli {

using namespace photo;

namespace {

// The usage text around the formats, which come from the registry, and the
// settings' lines, which come from the schema.
constexpr const char* kHelpUsage =
    "Usage: lustrado [OPTIONS] FILE...\n"
    "       lustrado --save-settings [SETTINGS]\n"
    "\n";
// Around the formats' names, filled to 79 columns.
constexpr const char* kHelpAboutHead =
    "Corrects photographs automatically: levels and colour cast, gamma and saturation, contrast, skin tones, "
    "sharpening and noise suppression, and the conversion to the monitor's gamma. Reads and writes ";
// Follows the last format name directly, so it opens with the full stop. Filled breaks the joined
// paragraph anew, so only the spaces at the seams matter here, not where the literals are split.
constexpr const char* kHelpAboutTail =
    ". Without -o each result is written beside its input (or into -d DIR) as NAME-corrected.EXT; an existing one "
    "is kept unless --overwrite is given. Photographs the tool wrote are marked and left alone unless --again is "
    "given.";
// The two leading newlines are needed: Filled returns its last line without an end, so the first
// closes the paragraph and the second leaves the blank line.
constexpr const char* kHelpOutputHead =
    "\n"
    "\n"
    "Output:\n"
    "  -o, --output FILE      output file (one input); '-' is standard output\n"
    "  -d, --output-dir DIR   directory for the corrected files\n"
    "      --parents          keep each input's folders under DIR (as cp --parents)\n"
    "      --in-place         replace each input with its corrected version\n"
    "      --overwrite        replace existing NAME-corrected files\n"
    "      --again            correct photographs this tool has corrected before\n"
    "      --suffix TEXT      the derived name's suffix (default -corrected)\n"
    "      --format FMT       output format: ";
// After the formats' names.
constexpr const char* kHelpOutput =
    "\n"
    "  -Q, --quality N        JPEG quality 1..100 (default: the input's own, or 92)\n"
    "      --sampling S       JPEG chroma subsampling: 444, 422 or 420\n"
    "      --progressive      write progressive JPEG\n"
    "      --strip            keep no metadata but the ICC profile and the mark\n"
    "      --preserve         keep the input's modification time\n"
    "\n"
    "Settings (laid over the saved settings for this run):\n";
constexpr const char* kHelpTail =
    "      --save-settings    store the settings of this run\n"
    "      --no-config        ignore the saved settings\n"
    "      --show-settings    print the settings in effect and where each came from\n"
    "\n"
    "Correction and reporting:\n";
// After the --skip lines, which list the parts.
constexpr const char* kHelpEnd =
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

// Another name the option is known by.
constexpr struct {
  // Must equal the option's text in the schema. BuildHelp and Parser both look it up by
  // comparison, and an entry that matches no row has no effect.
  const char* option;
  const char* alias;
} kAliases[] = {{"color", "colour"}};

// The placeholder for an option's value in the help. A new SettingKind needs a case here and in
// SettingCheck; without one its help line would show no placeholder.
const char* Metavar(const SettingRow& row) {
  switch (row.kind) {
    case SettingKind::strength: return "N";
    case SettingKind::gamma: return "G";
    case SettingKind::component: return "R,G,B";
  }
  return "";
}

// True for the first schema row of each command-line option.
bool OpensOption(int i) { return i == 0 || std::strcmp(kSettingsSchema[i].option, kSettingsSchema[i - 1].option) != 0; }

// The words of a paragraph in lines of at most `width` characters.
std::string Filled(const std::string& paragraph, size_t width) {
  // Splitting on white space also collapses runs of spaces and newlines in the paragraph. A word
  // longer than the width is not cut but stands alone on its line, and the last line gets no
  // newline.
  std::string text, line, word;
  std::istringstream words(paragraph);
  while (words >> word) {
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      text += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  return text + line;
}

std::string BuildHelp() {
  std::string text = kHelpUsage + Filled(kHelpAboutHead + FormatListing("and") + kHelpAboutTail, 79);
  text += kHelpOutputHead + FormatNameList() + kHelpOutput;
  for (int i = 0; i < kSettingCount; ++i) {
    // Rows that share an option, as the three skin components do, give one help line. OpensOption
    // compares a row only with the one before it, so such rows must stay adjacent in the schema.
    if (!OpensOption(i)) continue;
    const SettingRow& row = kSettingsSchema[i];
    std::string line = std::string("      --") + row.option + " " + Metavar(row);
    // Descriptions start at column 25, counted from 0, as in the fixed texts. A 16-character line
    // is filled to 25, while one of 24 characters becomes 26, so that two spaces always separate
    // the name from its description.
    line.resize(std::max<size_t>(line.size() + 2, 25), ' ');
    // A row can carry a help text meant for the option as a whole; it goes before the row's own
    // text, which may describe just one component.
    text += line + (row.optionHelp != nullptr ? row.optionHelp : row.help);
    for (const auto& alias : kAliases)
      if (std::strcmp(alias.option, row.option) == 0) text += std::string(" (also --") + alias.alias + ")";
    text += "\n";
  }
  text += kHelpTail;
  // The parts, wrapped within 80 columns under the option's text.
  std::string line = "      --skip LIST        leave out parts:";
  std::vector<std::string> words;
  for (const hosting::PartName& p : hosting::kPartNames) words.push_back(std::string(p.name) + ",");
  // Each part was given a comma, and the last one loses it here before the closing remark is
  // added. The list of parts must not be empty, since back() needs an element.
  words.back().pop_back();
  words.push_back("(comma-separated)");
  for (const std::string& word : words) {
    if (line.size() + 1 + word.size() > 80) {
      text += line + "\n";
      // 24 spaces plus the one put before each word bring continuation lines to the same column 25
      // as the descriptions above.
      line = std::string(24, ' ');
    }
    line += " " + word;
  }
  return text + line + "\n" + kHelpEnd;
}

// A long option the parser knows, and whether a value follows it.
struct Known {
  std::string name;
  bool takesValue;
};

std::vector<Known> LongOptions(const CLI::App& app) {
  std::vector<Known> out;
  // A type size of 0 is how CLI11 marks a flag. The positional "input" has no long name and so
  // adds nothing to the list.
  for (const CLI::Option* opt : app.get_options())
    for (const std::string& name : opt->get_lnames()) out.push_back({name, opt->get_type_size() != 0});
  return out;
}

// Levenshtein distance: the fewest insertions, deletions and replacements that turn a into b. One
// row of the table is kept and overwritten for each character of a; "qualty" against "quality"
// gives 1.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // The old row[j] is saved before it is overwritten, because the next column needs it as its
      // diagonal neighbour. Without this the replacement cost would be counted from the new row.
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

std::string Suggestion(const std::string& name, const std::vector<Known>& known) {
  std::string best;
  // Starting at 3 with a strict comparison lets only distances up to 2 through, and on a tie the
  // option registered first wins.
  size_t bestDistance = 3;
  for (const Known& k : known) {
    const std::string candidate = k.name;
    size_t d = EditDistance(name, candidate);
    // An abbreviation is far from the full name by distance, so a prefix of three or more letters
    // counts as 1. "over" is five insertions from "overwrite" but still suggests it; "ov" is too
    // short for this rule.
    if (name.size() >= 3 && candidate.rfind(name, 0) == 0) d = 1;
    if (d < bestDistance) {
      bestDistance = d;
      best = candidate;
    }
  }
  return best.empty() ? std::string() : " (did you mean --" + best + "?)";
}

// Unknown options, found before CLI11 parses, get the tool's own message.
// The names are the parser's own, so an option added there is known here.
bool CheckOptionNames(const CLI::App& app, int argc, const char* const* argv, std::string& message) {
  const std::vector<Known> known = LongOptions(app);
  // The short letters are split by whether a value follows, because in a group such as -qQ90 that
  // decides where the options end and the value begins.
  std::string shortWithValue, shortFlags;
  for (const CLI::Option* opt : app.get_options())
    for (const std::string& name : opt->get_snames()) (opt->get_type_size() != 0 ? shortWithValue : shortFlags) += name;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Everything after "--" is a file name, even if it starts with a dash, so the scan ends here.
    if (arg == "--") return true;
    if (arg.rfind("--", 0) == 0) {
      // Takes the name between the dashes and a possible '='. For "--quality=90" the '=' is at
      // index 9, so 7 characters from index 2 give "quality".
      const std::string name = arg.substr(2, arg.find('=') == std::string::npos ? std::string::npos : arg.find('=') - 2);
      const Known* found = nullptr;
      for (const Known& k : known)
        if (name == k.name) found = &k;
      if (!found) {
        message = "unknown option '--" + name + "'" + Suggestion(name, known);
        return false;
      }
      // The next argument is this option's value and is stepped over; otherwise a value that
      // begins with a dash would be reported as an unknown option.
      if (found->takesValue && arg.find('=') == std::string::npos) ++i;
    } else if (arg.size() > 1 && arg[0] == '-') {
      for (size_t c = 1; c < arg.size(); ++c) {
        if (shortWithValue.find(arg[c]) != std::string::npos) {
          // The rest of the group is the value: in -qQ90 it is "90" and the scan of this argument
          // stops. In "-qQ 90" the Q comes last, so the value is the next argument, which is
          // skipped. A lone "-" never gets here, as it stands for standard input or output.
          if (c + 1 == arg.size()) ++i;
          break;
        }
        if (shortFlags.find(arg[c]) == std::string::npos) {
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
  // CLI11 puts the option's name and ": " before many of its messages. Where that is absent the
  // name stays empty, and the cases below must allow for it.
  const size_t colon = what.find(": ");
  const std::string name = colon == std::string::npos ? std::string() : what.substr(0, colon);
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
    // These tests match words in CLI11's English messages. If the library words them differently,
    // the user gets the more general message further down, but the error is still reported.
    if (what.find("required") != std::string::npos && what.find("missing") != std::string::npos)
      return "option " + name + " needs a value";
    return what.find("At Most") != std::string::npos && !name.empty() ? "option " + name + " is given too many values"
                                                                        : "an option has a missing or extra value";
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&e)) return "unexpected arguments: " + what.substr(what.find(':') + 2);
  // The validators made by Check already write a full sentence for the user, so their text passes
  // unchanged.
  if (dynamic_cast<const CLI::ValidationError*>(&e)) return what;
  if (dynamic_cast<const CLI::ConversionError*>(&e)) {
    if (what.find("too many inputs for a flag") != std::string::npos) return name + " takes no value";
    return "a value could not be read: " + what;
  }
  return what;
}

bool ParseInt(const std::string& text, long& value) {
  // Needed because strtol on an empty text returns 0 with the end pointer on the terminator, which
  // would look like a successful read.
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text.c_str(), &end, 10);
  // The whole text must have been read, so "90x" fails, and errno catches numbers beyond the range
  // of long. The value is written even on failure, so callers must look at the result first.
  return errno == 0 && end && *end == '\0';
}

bool ParseDouble(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  // strtod also reads "inf" and "nan", which are refused here.
  return errno == 0 && end && *end == '\0' && std::isfinite(value);
}

CLI::Validator Check(std::function<bool(const std::string&)> ok, std::function<std::string(const std::string&)> why) {
  // CLI11 takes an empty string as success and any other as the error message. Both functions are
  // captured by copy, because the validator runs during the parse, long after Check has returned.
  return CLI::Validator([ok, why](std::string& s) -> std::string { return ok(s) ? std::string() : why(s); }, "");
}

// Needs exactly three whole numbers, each within the range of its own schema row; the red, green
// and blue rows must therefore follow each other from settingSkinR. On failure rgb may be partly
// filled.
bool ParseSkin(const std::string& text, std::array<int, 3>& rgb) {
  std::stringstream in(text);
  std::string part;
  int n = 0;
  while (std::getline(in, part, ',')) {
    long v = 0;
    // The test for a fourth part comes first: it stops both the write past the array and the look
    // at a schema row beyond blue.
    if (n == 3 || !ParseInt(part, v) || v < kSettingsSchema[settingSkinR + n].low ||
        v > kSettingsSchema[settingSkinR + n].high)
      return false;
    rgb[n++] = static_cast<int>(v);
  }
  // getline yields no empty part after a final comma, so "200,150,120," would count three parts
  // and pass without the second test. The count is tested first, since back() is undefined on an
  // empty text.
  return n == 3 && text.back() != ',';
}

// The value check of the option that opens at schema row `row`.
CLI::Validator SettingCheck(const SettingRow& row) {
  // The bounds are copied into the lambdas as doubles for whole and real settings alike. The
  // stream prints a bound of 1.0 as "1", so the messages for strengths still read as whole
  // numbers.
  const double lo = row.low, hi = row.high;
  switch (row.kind) {
    case SettingKind::strength:
      return Check([lo, hi](const std::string& s) { long v = 0; return ParseInt(s, v) && v >= lo && v <= hi; },
                   [lo, hi](const std::string& s) {
                     std::ostringstream m;
                     m << "'" << s << "' is not a strength: give a whole number from " << lo << " (weakest) to " << hi
                       << " (strongest)";
                     return m.str();
                   });
    case SettingKind::gamma:
      return Check([lo, hi](const std::string& s) { double v = 0; return ParseDouble(s, v) && v >= lo && v <= hi; },
                   [lo, hi](const std::string& s) {
                     std::ostringstream m;
                     m << "'" << s << "' is not a gamma from " << lo << " to " << hi;
                     return m.str();
                   });
    case SettingKind::component:
      break;
  }
  // Reached by the skin option alone. The message quotes the range of the row that opens the
  // option, while ParseSkin tests each number against its own row.
  return Check([](const std::string& s) { std::array<int, 3> rgb{}; return ParseSkin(s, rgb); },
               [lo, hi](const std::string& s) {
                 std::ostringstream m;
                 m << "'" << s << "' is not a skin tone: give red,green,blue, each from " << lo << " to " << hi;
                 return m.str();
               });
}

// The checked text of an option into its place among the overrides.
void SetOverride(int row, const std::string& text, SettingOverrides& o) {
  // SettingCheck accepted this text during the parse, so the results of the parsers are ignored
  // and the narrowing to int stays within the schema's range.
  long whole = 0;
  double real = 0;
  switch (row) {
    case settingContrast: ParseInt(text, whole), o.contrast = static_cast<int>(whole); break;
    case settingColor: ParseInt(text, whole), o.color = static_cast<int>(whole); break;
    case settingSharpen: ParseInt(text, whole), o.sharpen = static_cast<int>(whole); break;
    case settingNoise: ParseInt(text, whole), o.noise = static_cast<int>(whole); break;
    case settingImageGamma: ParseDouble(text, real), o.imageGamma = real; break;
    case settingMonitorGamma: ParseDouble(text, real), o.monitorGamma = real; break;
    // The remaining opening row is the skin tone's first; its one text fills all three components.
    default: {
      std::array<int, 3> rgb{};
      ParseSkin(text, rgb);
      o.skin = rgb;
    }
  }
}

bool ParsePixels(const std::string& text, uint64_t& pixels) {
  if (text.empty()) return false;
  uint64_t scale = 1;
  std::string digits = text;
  const char last = digits.back();
  if (last == 'K' || last == 'k') scale = 1000;
  if (last == 'M' || last == 'm') scale = 1000000;
  // The suffix is removed before the number is read, so "50M" becomes 50 times 1000000, and a bare
  // "M" leaves an empty text that ParseInt refuses.
  if (scale != 1) digits.pop_back();
  long v = 0;
  if (!ParseInt(digits, v) || v < 1) return false;
  pixels = static_cast<uint64_t>(v) * scale;
  // The limit is 32767 squared, 1073676289, so "1073M" passes and "1074M" does not. It applies to
  // the scaled count, not to the digits typed.
  return pixels <= 32767ull * 32767ull;
}

// Gives the horizontal and vertical sampling factors: 1 and 1 for 444, 2 and 1 for 422, 2 and 2
// for 420. Both are left untouched when the text is not known.
bool ParseSampling(const std::string& s, int& h, int& v) {
  if (s == "444" || s == "4:4:4") h = v = 1;
  else if (s == "422" || s == "4:2:2") h = 2, v = 1;
  else if (s == "420" || s == "4:2:0") h = v = 2;
  else return false;
  return true;
}

}  // namespace

const char* HelpText() {
  // Built on the first call and kept until the program ends, so the returned pointer stays valid
  // and callers must not free it.
  static const std::string text = BuildHelp();
  return text.c_str();
}

// Adds to the set as it reads, so parts named before an unknown one are already in it when this
// returns false. Naming a part twice is not treated as an error here.
bool ParseSkipList(const std::string& list, SkipSet& skip, std::string& error) {
  std::stringstream in(list);
  std::string name;
  bool any = false;
  while (std::getline(in, name, ',')) {
    any = true;
    hosting::Part part;
    if (!hosting::PartFromName(name, part)) {
      error = "--skip: unknown part '" + name + "' (choose from " + hosting::PartNameList() + ")";
      return false;
    }
    skip.Add(part);
  }
  if (!any) {
    error = "--skip: name the parts to leave out (" + hosting::PartNameList() + ")";
    return false;
  }
  return true;
}

bool CompareIsFolder(const std::string& compare) {
  if (compare.empty() || compare == "-") return false;
  struct stat st {};
  // A trailing slash makes it a folder even if nothing exists there yet; without one, the path
  // must already be a directory. stat follows links, so a link to a directory counts too.
  return compare.back() == '/' || (stat(compare.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

namespace {

// Every option of the tool, bound to where its value goes.
struct Parser {
  // The options hold references to the members below and to the caller's Options, so both objects
  // must stay in place for as long as the app is used.
  CLI::App app{"", "lustrado"};
  bool help = false, version = false;
  std::string settingText[kSettingCount];  // on the first row of each option
  // Stays null for rows that do not open an option, such as the second and third skin components;
  // test it before use.
  CLI::Option* settingOption[kSettingCount] = {};
  std::string skips, format, sampling, maxPixels;

  explicit Parser(Options& o);
};

Parser::Parser(Options& o) {
  // Removes CLI11's built-in help option, so that -h can be an ordinary flag below and
  // ParseOptions can answer with the tool's own text.
  app.set_help_flag();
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
                    [](const std::string& s) { return "'" + s + "' is not an output format: give " + FormatNameList(); }));
  app.add_option("-Q,--quality", o.quality)
      ->check(Check([](const std::string& s) { long v = 0; return ParseInt(s, v) && v >= 1 && v <= 100; },
                    [](const std::string& s) { return "'" + s + "' is not a JPEG quality from 1 to 100"; }));
  app.add_option("--sampling", sampling)
      ->check(Check([](const std::string& s) { int h, v; return ParseSampling(s, h, v); },
                    [](const std::string& s) { return "'" + s + "' is not a chroma subsampling: give 444, 422 or 420"; }));
  app.add_flag("--progressive", o.progressive);
  app.add_flag("--strip", o.strip);
  app.add_flag("--preserve", o.preserve);
  for (int i = 0; i < kSettingCount; ++i) {
    if (!OpensOption(i)) continue;
    const SettingRow& row = kSettingsSchema[i];
    std::string names = std::string("--") + row.option;
    for (const auto& a : kAliases)
      if (std::strcmp(a.option, row.option) == 0) names += std::string(",--") + a.alias;
    // The text is kept as typed and converted only after the parse, by SetOverride. The names
    // carry any alias, for example "--color,--colour", so both spellings fill the same text.
    settingOption[i] = app.add_option(names, settingText[i])->check(SettingCheck(row));
  }
  app.add_flag("--save-settings", o.saveSettings);
  app.add_flag("--no-config", o.noConfig);
  app.add_flag("--show-settings", o.showSettings);
  // Repeated --skip options are joined into one text, with newlines between them, instead of being
  // refused as a second value.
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
}

}  // namespace

std::vector<std::string> OptionNames() {
  // A throwaway record gives the parser something to bind to; nothing is parsed. The names come
  // from the same registration that real runs use.
  Options o;
  Parser parser(o);
  std::vector<std::string> names;
  for (const CLI::Option* opt : parser.app.get_options())
    for (const std::string& name : opt->get_lnames()) names.push_back(name);
  return names;
}

// For exitOk the message is the text to print, with its final newline; for usageError it is one
// sentence without it. After an error the options may be partly filled and should not be used.
ParseOutcome ParseOptions(int argc, const char* const* argv, Options& o, std::string& message) {
  Parser parser(o);
  CLI::App& app = parser.app;
  if (!CheckOptionNames(app, argc, argv, message)) return ParseOutcome::usageError;
  const bool& help = parser.help;
  const bool& version = parser.version;
  std::string& skips = parser.skips;
  const std::string& format = parser.format;
  const std::string& sampling = parser.sampling;
  const std::string& maxPixels = parser.maxPixels;

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    message = Reworded(e);
    return ParseOutcome::usageError;
  }
  // Help and version are answered before the combinations are checked, so they need no input file.
  // A bad value elsewhere on the line is still reported first, because the parse has already
  // failed by then.
  if (help) {
    message = HelpText();
    return ParseOutcome::exitOk;
  }
  if (version) {
    message = std::string(kToolVersion) + "\n";
    return ParseOutcome::exitOk;
  }

  // Only options that were really given are carried over; count() is 0 for the others, and their
  // overrides stay as they were, which leaves the saved or default setting in force.
  for (int i = 0; i < kSettingCount; ++i)
    if (parser.settingOption[i] != nullptr && parser.settingOption[i]->count())
      SetOverride(i, parser.settingText[i], o.settings);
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

  // Saving or showing the settings is complete work without a photograph, so only those two may
  // come without inputs.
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
  // Stands before the loop so that "- -" gets this reason and not the one about a missing
  // --output.
  if (std::count(o.inputs.begin(), o.inputs.end(), std::string("-")) > 1) {
    message = "standard input ('-') can be read only once";
    return ParseOutcome::usageError;
  }
  for (const std::string& input : o.inputs) {
    // --output-dir is not enough for standard input, which has no file name to derive one from. As
    // --output allows a single input, "-" can only be the sole input of a run.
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
  // An extension is required only when nothing else tells the format: with --format, a name with
  // an unknown extension or none is accepted.
  if (!o.output.empty() && o.output != "-" && FormatFromExtension(o.output) == FileFormat::unknown &&
      o.format == FileFormat::unknown) {
    message = "--output: '" + o.output + "' has no known image extension (" + ExtensionList() + ")";
    return ParseOutcome::usageError;
  }
  // Refuses only a known extension that contradicts --format. The message quotes the format as it
  // was typed.
  if (!o.output.empty() && o.output != "-" && o.format != FileFormat::unknown &&
      FormatFromExtension(o.output) != FileFormat::unknown && FormatFromExtension(o.output) != o.format) {
    message = "--output: '" + o.output + "' does not end in an extension of --format " + format;
    return ParseOutcome::usageError;
  }
  // Asked once and kept, because the answer depends on the file system and the two tests below
  // must agree on it.
  const bool compareFolder = CompareIsFolder(o.compare);
  if (!o.compare.empty() && !o.compareSuffix.empty()) {
    message = "--compare and --compare-suffix cannot be used together";
    return ParseOutcome::usageError;
  }
  if (o.compareSuffix.find('/') != std::string::npos || (!o.compareSuffix.empty() && o.output == "-")) {
    // Two refusals share this branch; when both apply, the one about standard output is given.
    message = o.output == "-" ? "--compare-suffix writes beside each output file; standard output has no folder"
                              : "--compare-suffix: '" + o.compareSuffix + "' contains a '/'";
    return ParseOutcome::usageError;
  }
  if (!o.compare.empty() && o.compare != "-" && !compareFolder &&
      FormatFromExtension(o.compare) == FileFormat::unknown) {
    message = "--compare: '" + o.compare + "' has no known image extension (" + ExtensionList() + ")";
    return ParseOutcome::usageError;
  }
  // A report over a photograph is never meant: "--report *.jpg" hands the
  // first photograph to --report.
  if (!o.report.empty() && o.report != "-" && FormatFromExtension(o.report) != FileFormat::unknown) {
    message = "--report: '" + o.report + "' names an image; the report is a JSON file";
    return ParseOutcome::usageError;
  }
  // Anything but a folder holds one image, standard output included, so both several inputs and
  // none are refused.
  if (!o.compare.empty() && !compareFolder && o.inputs.size() != 1) {
    message = "--compare FILE makes one before/after image and needs exactly one input (--compare DIR/ or "
              "--compare-suffix makes one for each)";
    return ParseOutcome::usageError;
  }
  return ParseOutcome::run;
}

}  // namespace lustrado::cli
