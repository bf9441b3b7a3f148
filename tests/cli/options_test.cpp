/*
 * Feeds argument lists to ParseOptions and checks the outcome it returns, the Options it fills in
 * and the wording of its message. The tests after those hold the bash completion and the manual
 * page to what the tool itself reports through OptionNames, HelpText, kSettingsSchema and
 * kPartNames. They read both documents as text from the source tree, so adding or renaming an
 * option or a part means changing the documents along with the code.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <regex>
#include <set>

#include "host/settings_schema.h"

namespace lustrado::cli {

using namespace photo;

namespace {

// Puts a program name in front, since argument 0 is not an option. The array has no null pointer
// after its last element, unlike the argv of main, so the parser has to go by the count.
ParseOutcome Parse(std::initializer_list<const char*> args, Options& o, std::string& message) {
  std::vector<const char*> argv = {"lustrado"};
  argv.insert(argv.end(), args.begin(), args.end());
  return ParseOptions(static_cast<int>(argv.size()), argv.data(), o, message);
}

struct Rejected {
  std::vector<const char*> args;
  // Any part of the message will do: some rows look for the option's name, others for the range or
  // reason the user is told.
  const char* messageContains;
};

TEST(Options, BadValuesAreRejectedWithTheirReason) {
  // Several rows sit just outside a limit: 2.51 over 2.5, 0.49 under 0.5, 256 over 255. The nan
  // row needs its own care in the parser, as nan compares false with both limits and a plain
  // "below 0.5 or above 4" test would let it pass. The last row leaves only the program name.
  const Rejected cases[] = {
      {{"--contrast", "0", "a.jpg"}, "--contrast"},
      {{"--contrast", "6", "a.jpg"}, "1 (weakest) to 5 (strongest)"},
      {{"--color", "2.5", "a.jpg"}, "--color"},
      {{"--sharpen", "x", "a.jpg"}, "'x' is not a strength"},
      {{"--noise", "-1", "a.jpg"}, "--noise"},
      {{"--image-gamma", "0.99", "a.jpg"}, "from 1 to 2.5"},
      {{"--image-gamma", "2.51", "a.jpg"}, "--image-gamma"},
      {{"--monitor-gamma", "0.49", "a.jpg"}, "from 0.5 to 4"},
      {{"--monitor-gamma", "4.01", "a.jpg"}, "--monitor-gamma"},
      {{"--monitor-gamma", "nan", "a.jpg"}, "--monitor-gamma"},
      {{"--skin", "1,2", "a.jpg"}, "red,green,blue"},
      {{"--skin", "1,2,256", "a.jpg"}, "--skin"},
      {{"--skin", "1,2,3,4", "a.jpg"}, "--skin"},
      {{"--skin", "a,b,c", "a.jpg"}, "--skin"},
      {{"--skip", "levels,colour", "a.jpg"}, "unknown part 'colour'"},
      {{"-Q", "0", "a.jpg"}, "JPEG quality"},
      {{"--sampling", "411", "a.jpg"}, "444, 422 or 420"},
      {{"--format", "bmp", "a.jpg"}, "jpg, png, tif or ppm"},
      {{"--max-pixels", "lots", "a.jpg"}, "pixel count"},
      {{"--contrat", "3", "a.jpg"}, "did you mean --contrast?"},
      {{"--qualty", "3", "a.jpg"}, "did you mean --quality?"},
      {{"-x", "a.jpg"}, "unknown option '-x'"},
      {{"a.jpg", "--contrast"}, "option --contrast needs a value"},
      {{"-q", "-v", "a.jpg"}, "--quiet and --verbose"},
      {{"-"}, "needs --output"},
      {{"--parents", "a.jpg"}, "--output-dir"},
      {{"--compare-suffix", "-c", "-o", "-", "a.jpg"}, "standard output"},
      {{"--compare", "c.png", "--compare-suffix", "-c", "a.jpg"}, "cannot be used together"},
      {{"--report", "first.png", "second.png"}, "names an image"},
      {{"--suffix", "a/b", "a.jpg"}, "contains a '/'"},
      {{"-o", "out.png", "--format", "jpg", "a.jpg"}, "--format"},
      {{"--quality", "101", "a.jpg"}, "JPEG quality"},
      {{"-j", "0", "a.jpg"}, "number of jobs"},
      {{"--threads", "0", "a.jpg"}, "number of threads"},
      {{"--threads", "33", "a.jpg"}, "number of threads"},
      {{"-o", "out.bmp", "a.jpg"}, "no known image extension"},
      {{"--compare", "cmp", "a.jpg"}, "no known image extension"},
      {{"-o", "out.jpg", "a.jpg", "b.jpg"}, "--output-dir"},
      {{"--in-place", "-d", "out", "a.jpg"}, "--in-place"},
      {{"--compare", "c.png", "a.jpg", "b.jpg"}, "exactly one input"},
      {{"--bogus", "a.jpg"}, "--bogus"},
      {{}, "no input files"},
  };
  for (const Rejected& c : cases) {
    std::string joined;
    for (const char* a : c.args) joined += std::string(a) + " ";
    // All rows share one loop, so the trace is what tells which command line failed.
    SCOPED_TRACE(joined);
    // Parse takes an initializer_list, which cannot be made from a vector at run time, so the
    // array is built here.
    std::vector<const char*> argv = {"lustrado"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Fresh for each row, so that no option or message of an earlier row can decide this one.
    Options o;
    std::string message;
    EXPECT_EQ(ParseOptions(static_cast<int>(argv.size()), argv.data(), o, message), ParseOutcome::usageError);
    EXPECT_NE(message.find(c.messageContains), std::string::npos) << message;
  }
}

// The accepting side of the limits in the table above: contrast and sharpen take the low end 1,
// color and noise the high end 5. A gamma holds one value per run, so its other end needs a second
// parse.
TEST(Options, BoundsAreInclusive) {
  Options o;
  std::string message;
  ASSERT_EQ(Parse({"--contrast", "1", "--color", "5", "--sharpen", "1", "--noise", "5", "--image-gamma", "1.0",
                   "--monitor-gamma", "4.0", "--skin", "0,128,255", "a.jpg"},
                  o, message),
            ParseOutcome::run)
      << message;
  EXPECT_EQ(o.settings.contrast, 1);
  EXPECT_EQ(o.settings.color, 5);
  EXPECT_EQ(o.settings.sharpen, 1);
  EXPECT_EQ(o.settings.noise, 5);
  EXPECT_EQ(o.settings.imageGamma, 1.0);
  EXPECT_EQ(o.settings.monitorGamma, 4.0);
  // The outer parentheses keep the macro from splitting its argument at the commas of the array.
  EXPECT_EQ(o.settings.skin, (std::array<int, 3>{0, 128, 255}));

  Options other;
  ASSERT_EQ(Parse({"--image-gamma", "2.5", "--monitor-gamma", "0.5", "a.jpg"}, other, message), ParseOutcome::run)
      << message;
}

TEST(Options, UnsetSettingsStayUnset) {
  Options o;
  std::string message;
  ASSERT_EQ(Parse({"a.jpg"}, o, message), ParseOutcome::run);
  EXPECT_FALSE(o.settings.contrast || o.settings.color || o.settings.sharpen || o.settings.noise ||
               o.settings.imageGamma || o.settings.monitorGamma || o.settings.skin);
  // For these three, 0 can stand for "not given" because the command line cannot supply it: -Q 0,
  // -j 0 and --threads 0 are all usage errors.
  EXPECT_EQ(o.quality, 0) << "0: the input's own quality";
  EXPECT_EQ(o.jobs, 0) << "0: one job per core";
  EXPECT_EQ(o.threads, 0) << "0: the cores left to each job";
  EXPECT_EQ(o.maxPixels, kDefaultMaxPixels);
  EXPECT_EQ(o.suffix, "-corrected");
  EXPECT_FALSE(o.skip.Any());
}

TEST(Options, SkipListsAccumulate) {
  Options o;
  std::string message;
  ASSERT_EQ(Parse({"--skip", "levels,borders", "--skip", "display-gamma", "a.jpg"}, o, message), ParseOutcome::run)
      << message;
  using hosting::Part;
  EXPECT_TRUE(o.skip.Has(Part::levels));
  EXPECT_TRUE(o.skip.Has(Part::borders));
  EXPECT_TRUE(o.skip.Has(Part::displayGamma));
  // Naming display-gamma must not also skip gamma, whose name it contains.
  EXPECT_FALSE(o.skip.Has(Part::gamma) || o.skip.Has(Part::contrast) || o.skip.Has(Part::skin) ||
               o.skip.Has(Part::sharpen));
}

// Without --save-settings, the same lack of inputs is the "no input files" error.
TEST(Options, SaveSettingsNeedsNoInput) {
  Options o;
  std::string message;
  EXPECT_EQ(Parse({"--save-settings", "--contrast", "4"}, o, message), ParseOutcome::run) << message;
  EXPECT_TRUE(o.saveSettings);
}

TEST(Options, HelpNamesEveryOptionWithinEightyColumns) {
  Options o;
  std::string message;
  ASSERT_EQ(Parse({"--help"}, o, message), ParseOutcome::exitOk);
  for (const char* text : {"--contrast", "--skin", "--skip", "--report", "--compare", "--jobs", "--quality",
                           "--sampling", "--progressive", "--strip", "--overwrite", "--suffix", "--format",
                           "--preserve", "--no-config", "--show-settings", "--max-pixels", "--accept-damaged",
                           "--verbose", "--quiet", "Exit status", "130", "143"})
    EXPECT_NE(message.find(text), std::string::npos) << text;
  size_t start = 0;
  // On a last line without a newline, find gives npos, substr stops at the end of the text and
  // start becomes the size, which ends the loop. For "ab\ncd" start goes 0, 3, 5. The length is
  // counted in bytes.
  while (start < message.size()) {
    const size_t end = message.find('\n', start);
    const std::string line = message.substr(start, end - start);
    EXPECT_LE(line.size(), 80u) << line;
    start = end == std::string::npos ? message.size() : end + 1;
  }
}

TEST(Options, ShortFlagsAndValues) {
  Options o;
  std::string message;
  // In -qQ the q takes no value and the Q takes the next argument, 80. Of the two dashes at the
  // end, the first is the value of -o and the second is an input.
  ASSERT_EQ(Parse({"-qQ", "80", "--sampling", "422", "--max-pixels", "50M", "--format", "tif", "-o", "-", "-"}, o,
                  message),
            ParseOutcome::run)
      << message;
  EXPECT_TRUE(o.quiet);
  EXPECT_EQ(o.quality, 80);
  EXPECT_EQ(o.hSamp, 2);
  EXPECT_EQ(o.vSamp, 1);
  // M is a decimal million, not 1048576.
  EXPECT_EQ(o.maxPixels, 50000000u);
  EXPECT_EQ(o.format, FileFormat::tiff);
  EXPECT_EQ(o.output, "-");
  EXPECT_EQ(o.inputs, std::vector<std::string>{"-"});
}

}  // namespace
}  // namespace lustrado::cli

namespace lustrado::cli {
namespace {

std::string SourceFile(const std::string& name) {
  std::ifstream in(std::string(LUSTRADO_TEST_DATA) + "/../../cli/" + name);
  // A missing file is reported here but does not stop the caller, which gets an empty string;
  // ASSERT_TRUE would not compile in a function that returns a value.
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every "--name" in text, without the dashes (the manual page writes \-\-).
std::set<std::string> LongNames(std::string text) {
  // Each pass removes one backslash, so the loop ends; \-\-skip becomes --skip.
  for (size_t at; (at = text.find("\\-")) != std::string::npos;) text.replace(at, 2, "-");
  std::set<std::string> names;
  const std::regex option("--([a-z][a-z-]*)");
  // The iterator refers to both text and option without copying them, so neither may be a
  // temporary.
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
    names.insert((*it)[1]);
  return names;
}

// Whole sets are compared, so an option that is documented but not parsed fails just like one left
// out.
TEST(Options, TheCompletionAndTheManualPageNameExactlyTheToolsOptions) {
  const std::vector<std::string> parsed = OptionNames();
  const std::set<std::string> tool(parsed.begin(), parsed.end());
  for (int i = 0; i < kSettingCount; ++i) EXPECT_TRUE(tool.count(kSettingsSchema[i].option)) << kSettingsSchema[i].option;

  // The completion's list of options, offered after a "-".
  const std::string completion = SourceFile("lustrado.bash-completion");
  const size_t list = completion.find("compgen -W \"--");
  ASSERT_NE(list, std::string::npos);
  // Offset 12 is the first character after the opening quote, so the search finds the closing one.
  const size_t end = completion.find('"', list + 12);
  EXPECT_EQ(LongNames(completion.substr(list, end - list)), tool);

  // The manual page's option paragraphs: the line after each .TP.
  const std::string manual = SourceFile("lustrado.1");
  std::string heads;
  // The marker is five characters long, so at + 5 starts the line that names the option. Options
  // mentioned in the body of a paragraph are not collected.
  for (size_t at = 0; (at = manual.find("\n.TP\n", at)) != std::string::npos; at += 5)
    heads += manual.substr(at + 5, manual.find('\n', at + 5) - at - 5) + "\n";
  EXPECT_EQ(LongNames(heads), tool) << heads;

  // The parts --skip completes are the parts it takes.
  const size_t parts = completion.find("local parts=\"");
  ASSERT_NE(parts, std::string::npos);
  // 13 is the length of the text searched for, which puts from just inside the quotes.
  const size_t from = parts + 13;
  std::string names;
  // Joined in table order with single spaces, because the comparison is of strings: a different
  // order in the completion fails too.
  for (const hosting::PartName& p : hosting::kPartNames) names += (names.empty() ? "" : " ") + std::string(p.name);
  EXPECT_EQ(completion.substr(from, completion.find('"', from) - from), names);

  // And the manual page's --skip paragraph names them, in that order.
  const size_t skip = manual.find("\\fB\\-\\-skip\\fR");
  ASSERT_NE(skip, std::string::npos);
  std::string paragraph = manual.substr(skip, manual.find("\n.TP\n", skip) - skip);
  for (size_t at; (at = paragraph.find("\\-")) != std::string::npos;) paragraph.replace(at, 2, "-");
  std::string listed;
  // After C++ and regex escaping this matches a literal \fB, a name and \fR.
  const std::regex bold("\\\\fB([a-z-]+)\\\\fR");
  // Every bold lower-case word in the paragraph except --skip counts as a part, so setting any
  // other such word in bold there breaks the comparison.
  for (auto it = std::sregex_iterator(paragraph.begin(), paragraph.end(), bold); it != std::sregex_iterator(); ++it)
    if ((*it)[1] != "--skip") listed += (listed.empty() ? "" : " ") + (*it)[1].str();
  EXPECT_EQ(listed, names) << paragraph;
}

// Every long option of the usage text is offered by the completion and
// described in the manual page (which spells '-' as '\-').
TEST(Options, CompletionAndManualPageListEveryOption) {
  const std::string help = HelpText();
  const std::string completion = SourceFile("lustrado.bash-completion");
  const std::string manual = SourceFile("lustrado.1");
  ASSERT_FALSE(completion.empty());
  ASSERT_FALSE(manual.empty());
  std::set<std::string> names;
  for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
    // Digits count as part of a name here, and a bare "--" yields none. The cast is needed because
    // isalnum is undefined for negative char values.
    size_t end = at + 2;
    while (end < help.size() && (std::isalnum(static_cast<unsigned char>(help[end])) || help[end] == '-')) ++end;
    if (end > at + 2) names.insert(help.substr(at, end - at));
  }
  // Guards the loop below, which would pass without checking anything if the scan found no names.
  EXPECT_GT(names.size(), 30u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_NE(completion.find(" " + name), std::string::npos);
    std::string escaped;
    for (char c : name) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    // The font marks on both sides make this a whole-name match: --compare is not satisfied by
    // --compare-suffix.
    EXPECT_NE(manual.find("\\fB" + escaped + "\\fR"), std::string::npos);
  }
}

}  // namespace
}  // namespace lustrado::cli
