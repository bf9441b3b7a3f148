/*
 * Runs the command line tool from end to end: tests write small inputs into a scratch directory,
 * start the tool, and check exit codes, files, reports and printed text. Many call RunTool inside
 * this process; others start the built executable through a shell, where pipes, printed output or
 * the working directory matter. The expected pixels often come from calling the pipeline's driver
 * directly with the same settings, so a test shows that the tool adds or loses nothing on the way.
 * The pipeline configuration, the interrupt flag, the step hook and XDG_CONFIG_HOME are shared by
 * the whole process, so whatever changes them has to put them back before the next test.
 */
#include "cli/tool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <thread>
#include <algorithm>
#include <map>
#include <fcntl.h>
#include <sys/stat.h>

#include "photo/image_io.h"
#include "cli/correction.h"
#include "cli/settings_in_effect.h"
#include "cli/summary_line.h"
#include "cli/terminal.h"
#include "base/progress.h"
#include "host/settings.h"
#include "image/deep_samples.h"
#include "pipeline/display_gamma.h"
#include "pipeline/driver.h"
#include "pipeline/pipeline.h"
#include "../photo/support.h"

namespace lustrado::cli {

using namespace photo;

namespace {

using photo::testing::Exists;
using photo::testing::Generated;
using photo::testing::ReadBytes;
using photo::testing::TempDir;
using photo::testing::TestPhoto;
using photo::testing::WriteBytes;

// Every test runs with its own, empty settings directory.
class Tool : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object per test, so both scratch directories start empty. The
  // "config" folder itself is not created here; tests that plant a settings file make it first.
  // The interrupt flag is cleared because a value left from an earlier test would end the next run
  // early.
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", (config_ / "config").c_str(), 1);
    SetInterruptForTests(0);
  }
  // Clears the process-wide state again, so that tests outside this fixture don't see a pending
  // interrupt or a path to a directory that is about to be removed.
  void TearDown() override {
    SetInterruptForTests(0);
    unsetenv("XDG_CONFIG_HOME");
  }
  // Runs the tool in this process and returns its exit code. It supplies the program name and
  // --quiet, so callers pass just the arguments under test.
  int Run(std::initializer_list<std::string> args) {
    std::vector<std::string> storage = {"lustrado", "--quiet"};
    storage.insert(storage.end(), args.begin(), args.end());
    // The pointers refer to the strings in storage, so storage must be complete before they are
    // collected and must live until RunTool returns. Growing it in between could move the strings.
    std::vector<const char*> argv;
    for (const std::string& s : storage) argv.push_back(s.c_str());
    return RunTool(static_cast<int>(argv.size()), argv.data());
  }
  // Uses EXPECT, since GoogleTest's ASSERT macros need a void function. After a failed read the
  // caller still gets a Photo, possibly empty, and goes on with it.
  static Photo Read(const std::string& path) {
    Photo p;
    std::string error;
    std::vector<std::string> warnings;
    EXPECT_TRUE(ReadPhoto(path, p, error, warnings)) << path << ": " << error;
    return p;
  }
  // The extension of the path picks the format. The ASSERT leaves just this helper when it fails,
  // so the calling test carries on.
  static void Write(const std::string& path, const Photo& p) {
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(WritePhoto(path, FormatFromExtension(path), p, WriteOptions{}, error, warnings)) << error;
  }
  // The module's driver called directly on the pixels, with the settings
  // spread as Start spreads them and the configuration edited as given.
  static std::vector<uint8_t> Direct(const Photo& p, const AdjustmentSettings& settings,
                                     const std::function<void(PipelineConfig&)>& edit = {}) {
    // Works on a copy, as Process changes the pixels in place and callers reuse the same photo for
    // several expectations.
    std::vector<uint8_t> pixels = p.rgb;
    SpreadSettings(settings);
    PipelineConfig& config = StaticPipelineConfig();
    // A copy by value, taken after the settings are spread. Putting it back at the end therefore
    // undoes the edit alone.
    const PipelineConfig saved = config;
    if (edit) edit(config);
    uint8_t* data = pixels.data();
    // Height comes before width here. The rectangle covers the whole picture, and the row stride
    // is width * 3 because Photo rows are packed without padding.
    const Status status =
        Process(&data, p.height, p.width, 0, 0, static_cast<int32_t>(p.width), static_cast<int32_t>(p.height),
                static_cast<int32_t>(p.width * 3), SilentProgress);
    // Restored before the status is checked, so a failing call can't leave a stage switched off
    // for later runs.
    config = saved;
    EXPECT_EQ(status, noErr);
    return pixels;
  }
  TempDir config_;
  TempDir dir_;
};

TEST_F(Tool, OutputEqualsTheDriversOnThePhotograph) {
  // chelsea goes through the stages directly, rocket through the reduced copy.
  for (const char* name : {"chelsea.png", "rocket.jpg"}) {
    SCOPED_TRACE(name);
    // The output is a PNG for both inputs, rocket.jpg included: a lossless file is needed for an
    // exact comparison of pixels.
    const std::string out = dir_ / (std::string(name) + ".png");
    ASSERT_EQ(Run({TestPhoto(name), "-o", out}), kExitOk);
    const Photo input = Read(TestPhoto(name));
    EXPECT_EQ(Read(out).rgb, Direct(input, FixedDefaults()));
  }
}

TEST_F(Tool, TheNumberOfThreadsLeavesThePixelsAsTheyAre) {
  // rocket.jpg tripled with nearest neighbours: a photograph large enough
  // for seven threads in every full-size pass.
  const Photo small = Read(TestPhoto("rocket.jpg"));
  // Starts as a full copy so that the fields other than size and samples carry over. The loop
  // below then fills the larger buffer: pixel (4, 7) of the big picture comes from pixel (1, 2) of
  // the small one, by integer division by 3.
  Photo big = small;
  big.width = small.width * 3;
  big.height = small.height * 3;
  big.rgb.resize(static_cast<size_t>(big.width) * big.height * 3);
  for (uint32_t y = 0; y < big.height; ++y)
    for (uint32_t x = 0; x < big.width; ++x)
      for (int k = 0; k < 3; ++k)
        big.rgb[(static_cast<size_t>(y) * big.width + x) * 3 + k] =
            small.rgb[(static_cast<size_t>(y / 3) * small.width + x / 3) * 3 + k];
  Write(dir_ / "big.ppm", big);
  // Holds the decoded pixels in the order of the thread counts, so index 0 is the single-threaded
  // run that the other two are measured against.
  std::vector<std::vector<uint8_t>> outputs;
  for (const char* threads : {"1", "2", "7"}) {
    const std::string out = dir_ / (std::string("out") + threads + ".ppm");
    ASSERT_EQ(Run({dir_ / "big.ppm", "-o", out, "--threads", threads}), kExitOk);
    outputs.push_back(Read(out).rgb);
  }
  // Without this check, a tool that changed nothing would pass the two comparisons below.
  EXPECT_NE(outputs[0], big.rgb);
  // Compared inside EXPECT_TRUE so that a mismatch reports a plain false and doesn't print
  // megabytes of samples.
  EXPECT_TRUE(outputs[1] == outputs[0]);
  EXPECT_TRUE(outputs[2] == outputs[0]);
}

TEST_F(Tool, OptionsReachTheModule) {
  const std::string in = TestPhoto("chelsea.png");
  const std::string out = dir_ / "out.png";
  ASSERT_EQ(Run({in, "-o", out, "--contrast", "5", "--color", "1", "--sharpen", "4", "--noise", "2",
                 "--image-gamma", "1.8", "--monitor-gamma", "2.6", "--skin", "200,150,120"}),
            kExitOk);
  // The same values as on the command line, set directly in the struct. An option that was parsed
  // but stored in the wrong field would make the two results differ.
  AdjustmentSettings s = FixedDefaults();
  s.contrastEnhancement = 5;
  s.colorCorrection = 1;
  s.sharpening = 4;
  s.noiseSuppression = 2;
  s.imageGamma = 1.8;
  s.monitorGamma = 2.6;
  s.prefSkinR = 200;
  s.prefSkinG = 150;
  s.prefSkinB = 120;
  const Photo input = Read(in);
  const std::vector<uint8_t> expected = Direct(input, s);
  EXPECT_EQ(Read(out).rgb, expected);
  // Guards the comparison above: if these settings gave the same pixels as the defaults, lost
  // options would go unnoticed.
  EXPECT_NE(expected, Direct(input, FixedDefaults())) << "the settings must make a difference";
}

TEST_F(Tool, SkippedPartsAreSwitchedOffForTheRunOnly) {
  // Pairs a name accepted by --skip with the edit of the configuration that should have the same
  // effect.
  struct Case {
    const char* name;
    std::function<void(PipelineConfig&)> edit;
  };
  // A stage is switched off by a null pointer in its slot, while borders and display gamma have
  // flags of their own. Slot 3 has no entry in this table, so the indexes jump from 2 to 4.
  const Case cases[] = {
      {"levels", [](PipelineConfig& c) { c.stages[0] = nullptr; }},
      {"gamma", [](PipelineConfig& c) { c.stages[1] = nullptr; }},
      {"contrast", [](PipelineConfig& c) { c.stages[2] = nullptr; }},
      {"skin", [](PipelineConfig& c) { c.stages[4] = nullptr; }},
      {"sharpen", [](PipelineConfig& c) { c.stages[5] = nullptr; }},
      {"borders", [](PipelineConfig& c) { c.detectBorders = 0; }},
      {"display-gamma", [](PipelineConfig& c) { c.convertToMonitorGamma = 0; }},
  };
  const Photo input = Read(TestPhoto("chelsea.png"));
  // A copy, not a reference: it has to keep the values from before the runs, while `after` below
  // refers to the live configuration.
  const PipelineConfig before = StaticPipelineConfig();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir_ / (std::string(c.name) + ".png");
    // --monitor-gamma away from the image's gamma, so that the display-gamma step acts.
    ASSERT_EQ(Run({TestPhoto("chelsea.png"), "-o", out, "--skip", c.name, "--monitor-gamma", "1.6"}), kExitOk);
    // Has to repeat the --monitor-gamma given to the tool, or the two results would differ for a
    // reason unrelated to the skipped part.
    AdjustmentSettings s = FixedDefaults();
    s.monitorGamma = 1.6;
    EXPECT_EQ(Read(out).rgb, Direct(input, s, c.edit));
    const PipelineConfig& after = StaticPipelineConfig();
    EXPECT_EQ(after.detectBorders, before.detectBorders);
    EXPECT_EQ(after.convertToMonitorGamma, before.convertToMonitorGamma);
    // Compares the function pointers slot by slot. Direct puts back what it found, so a stage that
    // the tool left at null would still be null here.
    for (int i = 0; i < kStageSlots; ++i) EXPECT_EQ(after.stages[i], before.stages[i]);
  }
}

TEST_F(Tool, SkippingEverythingLeavesThePixelsAlone) {
  for (const char* name : {"chelsea.png", "astronaut.png"}) {
    SCOPED_TRACE(name);
    const std::string out = dir_ / (std::string("all-") + name);
    // The names are spread over two --skip options on purpose: the lists have to add up. If the
    // second replaced the first, the stages would run and change the pixels.
    ASSERT_EQ(Run({TestPhoto(name), "-o", out, "--skip", "levels,gamma,contrast,skin,sharpen",
                   "--skip", "borders,display-gamma"}),
              kExitOk);
    // PNG stores samples without loss, so equality here means that not a single sample was
    // touched.
    EXPECT_EQ(Read(out).rgb, Read(TestPhoto(name)).rgb);
  }
}

// Skipping a part leaves the picture as the other parts make it. With only
// the display gamma left and the image and monitor gammas equal, nothing
// changes; with the gamma estimate skipped, the display step converts from
// the image gamma (no stage chose another), so it is that one table over
// what the run without the display step gives. rocket.jpg is large enough
// for the reduced copy; the others go through the stages directly.
TEST_F(Tool, SkippingTheGammaEstimateLeavesTheDisplayStepOnTheImageGamma) {
  for (const char* name : {"chelsea.png", "astronaut.png", "coffee.png", "rocket.jpg"}) {
    SCOPED_TRACE(name);
    const Photo input = Read(TestPhoto(name));
    // With equal gammas the conversion has the exponent 1, whatever the value is, so three
    // different pairs must all leave the input as it was.
    for (const char* gamma : {"1.0", "1.8", "2.2"}) {
      SCOPED_TRACE(gamma);
      const std::string out = dir_ / "display-only.png";
      ASSERT_EQ(Run({TestPhoto(name), "-o", out, "--overwrite", "--skip", "levels,gamma,contrast,skin,sharpen,borders",
                     "--image-gamma", gamma, "--monitor-gamma", gamma}),
                kExitOk);
      EXPECT_EQ(Read(out).rgb, input.rgb);
    }
    // Two runs that differ only in the display step: `without` skips it, `with` keeps it. Both
    // skip the gamma estimate.
    const std::string without = dir_ / "without.png", with = dir_ / "with.png";
    ASSERT_EQ(Run({TestPhoto(name), "-o", without, "--overwrite", "--skip", "gamma,display-gamma", "--image-gamma",
                   "2.0", "--monitor-gamma", "1.6"}),
              kExitOk);
    ASSERT_EQ(Run({TestPhoto(name), "-o", with, "--overwrite", "--skip", "gamma", "--image-gamma", "2.0",
                   "--monitor-gamma", "1.6"}),
              kExitOk);
    std::vector<uint8_t> expected = Read(without).rgb;
    // Applies the display step by hand to the other run's result. The exponent is 2.0 / 1.6 =
    // 1.25, image gamma over monitor gamma; had a stage chosen another gamma, the two would not
    // match.
    for (uint8_t& v : expected) v = GammaMap(v, 2.0 / 1.6);
    EXPECT_EQ(Read(with).rgb, expected);
  }
}

TEST_F(Tool, ReportHoldsTheDecisions) {
  const std::string report = dir_ / "report.json";
  ASSERT_EQ(Run({TestPhoto("chelsea.png"), "-o", dir_ / "c.png", "--contrast", "4", "--report", report}), kExitOk);
  const std::vector<uint8_t> bytes = ReadBytes(report);
  const std::string text(bytes.begin(), bytes.end());
  // These are plain substring searches, so they pin the spelling of the keys and the blank after
  // the colon as well. Values appear where the input or the command line fixes them, such as 451
  // by 300 pixels and contrast 4; for measured values just the key is checked.
  for (const char* key : {"\"files\"", "\"input\"", "\"output\"", "\"width\": 451", "\"height\": 300",
                          "\"settings\"", "\"contrast\": 4", "\"skin\": [233, 200, 181]", "\"decisions\"",
                          "\"borders\": {\"found\": false}", "\"analysedRect\"", "\"workingGamma\"", "\"estimatedGamma\"",
                          "\"saturationExponent\"", "\"levels\": {", "\"black\": [", "\"blackPoints\": \"", "\"applied\": ",
                          "\"contrast\": {", "\"amountPercent\": ", "\"blackPoint\": ", "\"curveFrom\": [",
                          "\"sharpen\": {", "\"path\": \"adaptive\"", "\"edgeBlur\": ", "\"noiseLevel\": ",
                          "\"combScore\": ", "\"blurWidth\": ", "\"sharpenWidth\": ", "\"amount\": ", "\"weightLow\": ",
                          "\"weightHigh\": "})
    EXPECT_NE(text.find(key), std::string::npos) << key << " in\n" << text;
}

TEST_F(Tool, ReportHoldsTheSkinToneDecisions) {
  const std::string report = dir_ / "skin.json";
  ASSERT_EQ(Run({TestPhoto("astronaut.png"), "-o", dir_ / "a.png", "--report", report}), kExitOk);
  std::vector<uint8_t> bytes = ReadBytes(report);
  std::string text(bytes.begin(), bytes.end());
  for (const char* key : {"\"skin\": {", "\"found\": [", "\"threshold\": ", "\"regionsKept\": ", "\"skinRegions\": ",
                          "\"target\": [", "\"hueShift\": "})
    EXPECT_NE(text.find(key), std::string::npos) << key << " in\n" << text;

  // Left out, the stage decides nothing.
  ASSERT_EQ(Run({TestPhoto("astronaut.png"), "-o", dir_ / "b.png", "--skip", "skin", "--report", report}), kExitOk);
  // The second run wrote to the same report path, so the file must be read again; the text in
  // memory is still that of the first run.
  bytes = ReadBytes(report);
  text.assign(bytes.begin(), bytes.end());
  // The name "skin" also occurs among the settings, so the test looks for a key that the stage's
  // own decisions contain.
  EXPECT_EQ(text.find("\"regionsKept\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"skipped\": [\"skin\"]"), std::string::npos) << text;
}

TEST_F(Tool, ReportOfTheSharpeningFollowsItsPathAndItsSkip) {
  const std::string simple = dir_ / "simple.json", skipped = dir_ / "skipped.json";
  ASSERT_EQ(Run({TestPhoto("chelsea.png"), "-o", dir_ / "s.png", "--sharpen", "1", "--report", simple}), kExitOk);
  ASSERT_EQ(Run({TestPhoto("chelsea.png"), "-o", dir_ / "k.png", "--skip", "sharpen", "--report", skipped}), kExitOk);
  const std::vector<uint8_t> a = ReadBytes(simple), b = ReadBytes(skipped);
  const std::string simpleText(a.begin(), a.end()), skippedText(b.begin(), b.end());
  // The opening brace matters: the settings hold a "sharpen" key too, but with a number after it,
  // and this search must find the object with the decisions.
  const size_t at = simpleText.find("\"sharpen\": {");
  ASSERT_NE(at, std::string::npos) << simpleText;
  // Cuts the text at the first closing brace, so the checks below can't match keys of another
  // stage. This relies on the object having no nested object.
  const std::string sharpen = simpleText.substr(at, simpleText.find('}', at) - at);
  EXPECT_NE(sharpen.find("\"path\": \"simple\""), std::string::npos) << sharpen;
  EXPECT_NE(sharpen.find("\"sharpenWidth\": 0"), std::string::npos) << sharpen;
  EXPECT_NE(sharpen.find("\"amount\": 130"), std::string::npos) << sharpen;
  // The simple path reports no edge blur, whereas the default sharpening in the earlier report
  // test takes the adaptive path and does.
  EXPECT_EQ(sharpen.find("\"edgeBlur\""), std::string::npos) << sharpen;
  // A skipped stage leaves out its whole object. The check after it shows that the rest of the
  // decisions is still there, so the report wasn't simply empty.
  EXPECT_EQ(skippedText.find("\"sharpen\": {"), std::string::npos) << skippedText;
  EXPECT_NE(skippedText.find("\"workingGamma\""), std::string::npos) << skippedText;
}

TEST_F(Tool, ReportOfABatchHasOneEntryPerFileAndNamesFailures) {
  // A hundred bytes of value 1 match no known file signature, so the .jpg name alone doesn't get
  // the file accepted.
  WriteBytes(dir_ / "bad.jpg", std::vector<uint8_t>(100, 1));
  Write(dir_ / "good.png", Generated(40, 30));
  const std::string report = dir_ / "report.json";
  // One good file and one bad one: the run finishes the good one, still writes the report, and
  // signals the failure through its exit code.
  EXPECT_EQ(Run({dir_ / "good.png", dir_ / "bad.jpg", "-d", dir_ / "out", "--report", report}), kExitSomeFailed);
  const std::vector<uint8_t> bytes = ReadBytes(report);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("good.png"), std::string::npos);
  EXPECT_NE(text.find("\"error\": \"not a JPEG, PNG, TIFF or binary PNM file\""), std::string::npos) << text;
}

TEST_F(Tool, DefaultOutputNameSitsBesideTheInput) {
  Write(dir_ / "photo.JPG", Generated(40, 30));
  ASSERT_EQ(Run({dir_ / "photo.JPG"}), kExitOk);
  // The extension is carried over with its capitals; "-corrected" goes between stem and extension.
  EXPECT_TRUE(Exists(dir_ / "photo-corrected.JPG"));
  // Content decides when the name has no known extension.
  Write(dir_ / "scan.png", Generated(40, 30));
  // Write takes the format from the extension, so the PNG is written under a proper name first and
  // loses its extension by renaming.
  ASSERT_EQ(std::rename((dir_ / "scan.png").c_str(), (dir_ / "scan").c_str()), 0);
  ASSERT_EQ(Run({dir_ / "scan"}), kExitOk);
  // With no extension on the input, the output name gets one from the detected format.
  EXPECT_EQ(Read(dir_ / "scan-corrected.png").format, FileFormat::png);
}

TEST_F(Tool, BatchGoesOnPastBadFilesSeriallyAndInParallel) {
  for (const char* n : {"a.png", "b.ppm", "c.tif"}) Write(dir_ / n, Generated(50, 40));
  // The first 3000 bytes of a real PNG: the signature is intact but the image data breaks off,
  // which is a different failure from the missing file in the same batch.
  std::vector<uint8_t> broken = ReadBytes(TestPhoto("chelsea.png"));
  broken.resize(3000);
  WriteBytes(dir_ / "broken.png", broken);
  // Each job count writes to a folder of its own, so the results can be compared afterwards and
  // neither run finds the other's outputs.
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    const std::string out = dir_ / (std::string("out") + jobs);
    EXPECT_EQ(Run({"-j", jobs, "-d", out, dir_ / "a.png", dir_ / "broken.png", dir_ / "missing.jpg",
                   dir_ / "b.ppm", dir_ / "c.tif"}),
              kExitSomeFailed);
    // The exact set also rules out a partial or temporary file left behind for the broken input.
    const std::set<std::string> expected = {"a-corrected.png", "b-corrected.ppm", "c-corrected.tif"};
    EXPECT_EQ(TempDir::NamesIn(out), expected);
  }
  for (const char* n : {"a-corrected.png", "b-corrected.ppm", "c-corrected.tif"})
    EXPECT_EQ(Read(dir_ / "out1" + std::string("/") + n).rgb, Read(dir_ / "out3" + std::string("/") + n).rgb) << n;
}

TEST_F(Tool, TheInputIsReplacedOnlyWhenAskedTo) {
  Write(dir_ / "p.png", Generated(50, 40));
  const std::vector<uint8_t> original = ReadBytes(dir_ / "p.png");
  // Naming the input as the output is a usage error, not a silent overwrite; the bytes are
  // compared next to prove that the file was left alone.
  EXPECT_EQ(Run({dir_ / "p.png", "-o", dir_ / "p.png"}), kExitUsage);
  EXPECT_EQ(ReadBytes(dir_ / "p.png"), original);
  EXPECT_EQ(Run({dir_ / "p.png", "--in-place", "--skip", "borders"}), kExitOk);
  // The expectation starts from freshly generated pixels, because the file on disk no longer holds
  // the originals. PNG is lossless, so these equal what the tool read.
  EXPECT_EQ(Read(dir_ / "p.png").rgb,
            Direct(Generated(50, 40), FixedDefaults(), [](PipelineConfig& c) { c.detectBorders = 0; }));
  // Replacing the file must leave no temporary or backup file beside it.
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"p.png"}));
}

TEST_F(Tool, AnInterruptBeforeTheRunLeavesNoFile) {
  Write(dir_ / "p.png", Generated(50, 40));
  // Set before the run starts, so RunTool must honour a pending interrupt and not clear it on
  // entry.
  SetInterruptForTests(SIGINT);
  EXPECT_EQ(Run({dir_ / "p.png", "-d", dir_ / "out"}), kExitInterrupted);
  EXPECT_FALSE(Exists(dir_ / "out/p-corrected.png"));
  // Holds both when the folder was made and left empty and when it was not made at all, as NamesIn
  // returns an empty set for either.
  EXPECT_TRUE(TempDir::NamesIn(dir_ / "out").empty());
}

TEST_F(Tool, TheModuleStopsWhenAbortProcAnswers) {
  Photo p = Generated(60, 40);
  const std::vector<uint8_t> before = p.rgb;
  SetInterruptForTests(SIGINT);
  // Calls the module without the tool around it, to show that the interrupt reaches the module as
  // its own abort status. The tool's exit code for this is checked in the tests around it.
  EXPECT_EQ(CorrectThroughModule(p.rgb.data(), p.height, p.width, static_cast<int32_t>(p.width * 3), FixedDefaults(),
                                 SkipSet{}),
            userAbortStatus);
}

TEST_F(Tool, CtrlCDuringTheCorrectionLeavesNoFile) {
  Write(dir_ / "big.ppm", Generated(900, 700));
  // Has to come before the run: without a handler, the default action of SIGINT would end the
  // whole test process.
  InstallInterruptHandlers();
  // The signal arrives at the module's first progress call.
  SetStepHookForTests([](const char* step) {
    // raise returns after the handler has run, so the interrupt is known by the time the step goes
    // on. The names are compared as strings because the hook receives a plain char pointer.
    if (std::string(step) == "correcting") raise(SIGINT);
  });
  const int code = Run({dir_ / "big.ppm", "-o", dir_ / "out.ppm"});
  // The hook is shared by the process, so it is removed before the checks; left in place, it would
  // raise SIGINT in later tests.
  SetStepHookForTests({});
  EXPECT_EQ(code, kExitInterrupted);
  // The unfinished output must be gone, including one under a temporary name.
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"big.ppm"}));
}

TEST_F(Tool, SavedSettingsAreReadBackAndOptionsLaidOverThem) {
  // Needs no input file: with --save-settings the options are stored and the run ends well.
  ASSERT_EQ(Run({"--save-settings", "--sharpen", "5", "--skin", "220,190,170"}), kExitOk);
  const std::vector<uint8_t> ini = ReadBytes(config_ / "config/lustrado/LUSTRADO.INI");
  const std::string text(ini.begin(), ini.end());
  EXPECT_NE(text.find("[Lustrado.LCLI]"), std::string::npos) << text;
  EXPECT_NE(text.find("sharpening=5"), std::string::npos) << text;
  EXPECT_NE(text.find("prefSkinR=220"), std::string::npos) << text;

  AdjustmentSettings loaded = LoadSavedSettings();
  EXPECT_EQ(loaded.sharpening, 5);
  EXPECT_EQ(loaded.prefSkinG, 190);
  // Contrast was not given when saving, so it comes back with its default of 3.
  EXPECT_EQ(loaded.contrastEnhancement, 3);

  const std::string report = dir_ / "r.json";
  // Gives only --noise. The 5 for sharpening and the skin colour found in the report can therefore
  // come from nowhere but the saved file.
  ASSERT_EQ(Run({TestPhoto("chelsea.png"), "-o", dir_ / "c.png", "--noise", "1", "--report", report}), kExitOk);
  const std::vector<uint8_t> bytes = ReadBytes(report);
  const std::string r(bytes.begin(), bytes.end());
  EXPECT_NE(r.find("\"sharpen\": 5"), std::string::npos) << r;
  EXPECT_NE(r.find("\"noise\": 1"), std::string::npos) << r;
  EXPECT_NE(r.find("\"skin\": [220, 190, 170]"), std::string::npos) << r;
}

TEST_F(Tool, CompareImageShowsBeforeAndAfter) {
  const std::string in = TestPhoto("chelsea.png");
  ASSERT_EQ(Run({in, "-o", dir_ / "after.png", "--compare", dir_ / "cmp.png"}), kExitOk);
  const Photo before = Read(in), after = Read(dir_ / "after.png"), cmp = Read(dir_ / "cmp.png");
  ASSERT_EQ(cmp.height, before.height);
  ASSERT_GT(cmp.width, before.width * 2);
  // Where the right-hand picture begins, measured from the right edge so that the width of the gap
  // doesn't matter. With a gap of 8, two pictures of 451 make a width of 910 and an offset of 459.
  const uint32_t offset = cmp.width - before.width;
  // Checks a sample of the rows: in 300 rows, a step of 37 visits nine of them, from 0 to 296.
  for (uint32_t y = 0; y < before.height; y += 37) {
    const uint8_t* row = &cmp.rgb[size_t{y} * cmp.width * 3];
    // The left part holds the input's row and the right part the output's, both unscaled and
    // exact, since the three files are PNGs.
    EXPECT_TRUE(std::equal(row, row + before.width * 3, &before.rgb[size_t{y} * before.width * 3]));
    EXPECT_TRUE(std::equal(row + offset * 3, row + cmp.width * 3, &after.rgb[size_t{y} * after.width * 3]));
  }
}

TEST_F(Tool, ExecutableExitStatus) {
  const std::string bin = LUSTRADO_CLI_BINARY;
  // std::system returns a wait status, not the exit code, so it has to be decoded. A process
  // killed by a signal gives -1, which keeps a crash from passing as an ordinary exit code.
  auto status = [](const std::string& command) {
    const int s = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  };
  EXPECT_EQ(status(bin + " --help"), kExitOk);
  // x.jpg doesn't exist, yet the result is the usage error: options are checked before any input
  // is opened.
  EXPECT_EQ(status(bin + " --contrast 9 x.jpg"), kExitUsage);
  // The / binds more tightly than +, so the path is joined first and then appended to the command.
  EXPECT_EQ(status(bin + " " + dir_ / "missing.jpg"), kExitSomeFailed);
  EXPECT_EQ(status(bin + " --contrat 3 x.jpg"), kExitUsage);
  const std::string typo = dir_ / "typo.txt";
  // Only standard error is redirected to the file, so the comparison below covers exactly what the
  // tool prints there.
  std::system((bin + " --contrat 3 x.jpg 2> " + typo).c_str());
  const std::vector<uint8_t> bytes = ReadBytes(typo);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "lustrado: unknown option '--contrat' (did you mean --contrast?)\ntry 'lustrado --help'\n");
}

// The PNM variant follows the name the user gave, not the temporary file's.
TEST_F(Tool, PnmOutputNamesAreHonoured) {
  Write(dir_ / "colour.png", Generated(20, 10));
  Write(dir_ / "grey.png", Generated(20, 10, true));
  ASSERT_EQ(Run({dir_ / "colour.png", "-o", dir_ / "as.pgm"}), kExitOk);
  ASSERT_EQ(Run({dir_ / "grey.png", "-o", dir_ / "as.ppm"}), kExitOk);
  ASSERT_EQ(Run({dir_ / "grey.png", "-o", dir_ / "as.pnm"}), kExitOk);
  // The second byte of a PNM file is the digit of its type: P5 is binary grey and P6 binary
  // colour. So .pgm turns colour to grey, .ppm writes grey as colour, and .pnm follows the
  // picture, which is grey here.
  EXPECT_EQ(ReadBytes(dir_ / "as.pgm")[1], '5');
  EXPECT_EQ(ReadBytes(dir_ / "as.ppm")[1], '6');
  EXPECT_EQ(ReadBytes(dir_ / "as.pnm")[1], '5');
}

}  // namespace
}  // namespace lustrado::cli

namespace lustrado::cli {
namespace {

// Snapshot of a directory: every name with its bytes (and whether it is a link).
std::map<std::string, std::vector<uint8_t>> Snapshot(const TempDir& dir) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (const std::string& n : dir.Names()) {
    struct stat st {};
    lstat((dir / n).c_str(), &st);
    // Uses the lstat result so that a link is recorded as a link and not read through; one
    // replaced by a regular file then shows as a change. A directory is recorded by a marker
    // alone, so changes inside it have to be checked separately.
    out[n] = S_ISLNK(st.st_mode) ? std::vector<uint8_t>{'L'} : S_ISDIR(st.st_mode) ? std::vector<uint8_t>{'D'} : ReadBytes(dir / n);
  }
  return out;
}

// Every path the run would write is checked against the inputs and against
// each other, as files, before anything is written.
TEST_F(Tool, ClashesAreRefusedBeforeAnythingIsWritten) {
  Write(dir_ / "a.png", Generated(30, 20));
  Write(dir_ / "b.png", Generated(20, 30));
  // Several names for the same data: hard.png and report.json are hard links to a.png, soft.png
  // points to it, and out/a-corrected.png is a hard link to b.png. Comparing path strings would
  // miss these clashes; the files' identity shows them.
  ASSERT_EQ(link((dir_ / "a.png").c_str(), (dir_ / "hard.png").c_str()), 0);
  ASSERT_EQ(symlink("a.png", (dir_ / "soft.png").c_str()), 0);
  ASSERT_EQ(link((dir_ / "a.png").c_str(), (dir_ / "report.json").c_str()), 0);
  ASSERT_EQ(mkdir((dir_ / "out").c_str(), 0777), 0);
  ASSERT_EQ(link((dir_ / "b.png").c_str(), (dir_ / "out/a-corrected.png").c_str()), 0);
  const std::string a = dir_ / "a.png", b = dir_ / "b.png";
  // The cases cover an output, a before/after image or a report that lands on an input, two
  // outputs under one name, and two outputs that both want standard output.
  const std::vector<std::vector<std::string>> cases = {
      {"--compare", a, a},
      {a, "-o", dir_ / "x.png", "--compare", dir_ / "x.png"},
      {a, "-o", dir_ / "hard.png"},
      {a, "-o", dir_ / "soft.png"},
      {a, "--compare", dir_ / "soft.png"},
      {a, "--report", dir_ / "report.json"},
      {b, "-o", dir_ / "out/a-corrected.png", "--compare", a},
      {"--in-place", a, "--report", dir_ / "report.json"},
      {"-o", "-", "--format", "png", "--report", "-", a},
  };
  const auto before = Snapshot(dir_);
  for (const auto& args : cases) {
    std::string joined;
    for (const std::string& s : args) joined += s + " ";
    SCOPED_TRACE(joined);
    // Repeats what Run does, because an initializer_list can't be made from a vector chosen at run
    // time.
    std::vector<std::string> storage = {"lustrado", "--quiet"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<const char*> argv;
    for (const std::string& s : storage) argv.push_back(s.c_str());
    EXPECT_EQ(RunTool(static_cast<int>(argv.size()), argv.data()), kExitUsage);
    // Checked after each refused case, so a case that did write something is the one named in the
    // trace.
    EXPECT_EQ(Snapshot(dir_), before);
    // The snapshot doesn't look into "out", so its contents are checked here.
    EXPECT_EQ(TempDir::NamesIn(dir_ / "out"), std::set<std::string>{"a-corrected.png"});
  }
}

// Running again in the same folder corrects nothing twice and replaces
// nothing without --overwrite.
TEST_F(Tool, ARerunCreatesNothingNew) {
  Write(dir_ / "a.png", Generated(30, 20));
  Write(dir_ / "b.jpg", Generated(30, 20));
  ASSERT_EQ(Run({dir_ / "a.png", dir_ / "b.jpg"}), kExitOk);
  const auto first = Snapshot(dir_);
  // Two inputs and two corrected files.
  EXPECT_EQ(first.size(), 4u);
  // Passes the earlier results as inputs too, as a shell wildcard would. The run counts as a
  // success although it has nothing to do, and no "-corrected-corrected" file appears.
  ASSERT_EQ(Run({dir_ / "a.png", dir_ / "a-corrected.png", dir_ / "b.jpg", dir_ / "b-corrected.jpg"}), kExitOk);
  EXPECT_EQ(Snapshot(dir_), first);
  // --overwrite replaces the derived outputs, still without correcting them again.
  WriteBytes(dir_ / "a-corrected.png", {1, 2, 3});
  // a-corrected.png holds three junk bytes now and is named as an input as well. The run still
  // succeeds, so the file was taken as the output of a.png and not decoded.
  ASSERT_EQ(Run({"--overwrite", dir_ / "a.png", dir_ / "a-corrected.png"}), kExitOk);
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"a.png", "a-corrected.png", "b.jpg", "b-corrected.jpg"}));
  // The same input and settings give the same bytes, so the replaced file can be compared with the
  // first run's.
  EXPECT_EQ(ReadBytes(dir_ / "a-corrected.png"), first.at("a-corrected.png"));
  // An explicit -o overwrites, as cp does; --suffix and --format change the derived name.
  ASSERT_EQ(Run({dir_ / "a.png", "-o", dir_ / "b-corrected.jpg"}), kExitOk);
  ASSERT_EQ(Run({dir_ / "a.png", "--suffix", ".fixed", "--format", "tif"}), kExitOk);
  EXPECT_EQ(Read(dir_ / "a.fixed.tif").format, FileFormat::tiff);
}

TEST_F(Tool, AFifoIsWrittenToNotReplaced) {
  Write(dir_ / "a.png", Generated(30, 20));
  ASSERT_EQ(mkfifo((dir_ / "pipe.ppm").c_str(), 0600), 0);
  std::vector<uint8_t> received;
  // Opening a FIFO for reading blocks until a writer opens it, and the other way round, so the
  // reader needs its own thread. It finishes when the tool closes its end.
  std::thread reader([&] { received = ReadBytes(dir_ / "pipe.ppm"); });
  EXPECT_EQ(Run({dir_ / "a.png", "-o", dir_ / "pipe.ppm"}), kExitOk);
  // received is written by the other thread and may be read only after this join.
  reader.join();
  struct stat st {};
  ASSERT_EQ(lstat((dir_ / "pipe.ppm").c_str(), &st), 0);
  // Had the tool written a temporary file and renamed it over the name, this would now be a
  // regular file.
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  WriteBytes(dir_ / "got.ppm", received);
  ASSERT_EQ(Run({dir_ / "a.png", "-o", dir_ / "file.ppm"}), kExitOk);
  // What went through the FIFO must equal the file written in the usual way, byte for byte.
  EXPECT_EQ(received, ReadBytes(dir_ / "file.ppm"));
}

// Uses bash because process substitution, <(...), is not part of plain sh. The command is put in
// single quotes, so it must not contain any itself. For a pipeline the result is the status of the
// last command, which is why the tests also check the data that came out.
int Shell(const std::string& command) {
  const int s = std::system(("bash -c '" + command + "' 2>/dev/null").c_str());
  return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
}

TEST_F(Tool, StandardInputAndOutputThroughPipes) {
  const std::string bin = LUSTRADO_CLI_BINARY;
  Write(dir_ / "a.png", Generated(40, 30));
  ASSERT_EQ(Run({dir_ / "a.png", "-o", dir_ / "file.tif"}), kExitOk);
  // Through cat, so that neither end can be looked at twice.
  ASSERT_EQ(Shell("cat " + dir_ / "a.png" + " | " + bin + " -q - -o - --format tif | cat > " + dir_ / "piped.tif"), 0);
  // Decoded pixels are compared with a run on ordinary files, so the two ways in and out have to
  // agree.
  EXPECT_EQ(Read(dir_ / "piped.tif").rgb, Read(dir_ / "file.tif").rgb);
  // Process substitution for the input, the report on standard output.
  ASSERT_EQ(Shell(bin + " -q <(cat " + dir_ / "a.png" + ") -o " + dir_ / "sub.png --report - > " + dir_ / "r.json"), 0);
  const std::vector<uint8_t> report = ReadBytes(dir_ / "r.json");
  EXPECT_NE(std::string(report.begin(), report.end()).find("\"decisions\""), std::string::npos);
  // A PNG and a TIFF are compared by their samples; both formats store them without loss here.
  EXPECT_EQ(Read(dir_ / "sub.png").rgb, Read(dir_ / "file.tif").rgb);
  // /dev/stdout by name is written to, never replaced (as root it could be).
  ASSERT_EQ(Shell(bin + " -q " + dir_ / "a.png" + " -o " + dir_ / "dev.png --report /dev/stdout | cat > " +
                  dir_ / "r2.json"),
            0);
  const std::vector<uint8_t> second = ReadBytes(dir_ / "r2.json");
  EXPECT_NE(std::string(second.begin(), second.end()).find("\"decisions\""), std::string::npos);
  struct stat st {};
  // lstat looks at the name itself. If the tool had renamed a finished report over it, the link
  // would be gone.
  ASSERT_EQ(lstat("/dev/stdout", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(Tool, InPlaceThroughASymlinkCorrectsTheTarget) {
  ASSERT_EQ(mkdir((dir_ / "real").c_str(), 0777), 0);
  Write(dir_ / "real/p.png", Generated(50, 40));
  // A mode unlikely to result from the usual umask, so finding it again shows that it was carried
  // over and not made by chance.
  ASSERT_EQ(chmod((dir_ / "real/p.png").c_str(), 0640), 0);
  ASSERT_EQ(symlink("real/p.png", (dir_ / "link.png").c_str()), 0);
  ASSERT_EQ(Run({"--in-place", dir_ / "link.png", "--skip", "borders"}), kExitOk);
  struct stat st {};
  ASSERT_EQ(lstat((dir_ / "link.png").c_str(), &st), 0);
  // The link must survive: the corrected picture replaces the file behind it, not the link.
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Read(dir_ / "real/p.png").rgb,
            Direct(Generated(50, 40), FixedDefaults(), [](PipelineConfig& c) { c.detectBorders = 0; }));
  ASSERT_EQ(stat((dir_ / "real/p.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Any temporary file would have been made near the target, so the target's folder is checked for
  // leftovers.
  EXPECT_EQ(TempDir::NamesIn(dir_ / "real"), std::set<std::string>{"p.png"});
}

// A link where a derived name goes is replaced itself with --overwrite,
// wherever it points; a link named with -o is followed, as cp does.
TEST_F(Tool, OverwriteReplacesALinkAtADerivedNameNotItsTarget) {
  ASSERT_EQ(mkdir((dir_ / "elsewhere").c_str(), 0777), 0);
  Write(dir_ / "p.png", Generated(50, 40));
  // targetReplaced tells whether the link is followed. It decides both outcomes: the link survives
  // exactly when its target is the file that gets written.
  struct Case {
    const char* link;
    std::vector<std::string> args;
    bool targetReplaced;
  };
  const Case cases[] = {
      {"p-corrected.png", {"--overwrite", dir_ / "p.png"}, false},
      {"named.png", {dir_ / "p.png", "-o", dir_ / "named.png"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    const std::string target = dir_ / "elsewhere/notes.txt", link = dir_ / c.link;
    // Target and link are made afresh for each case, since the previous one has changed one of
    // them.
    WriteBytes(target, {'k', 'e', 'e', 'p'});
    unlink(link.c_str());
    ASSERT_EQ(symlink("elsewhere/notes.txt", link.c_str()), 0);
    std::vector<std::string> storage = {"lustrado", "--quiet"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<const char*> argv;
    for (const std::string& s : storage) argv.push_back(s.c_str());
    ASSERT_EQ(RunTool(static_cast<int>(argv.size()), argv.data()), kExitOk);
    struct stat st {};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_EQ(S_ISLNK(st.st_mode), c.targetReplaced);
    // Either the four bytes are still there, or the picture was written through the link into
    // notes.txt.
    EXPECT_EQ(ReadBytes(target) == std::vector<uint8_t>({'k', 'e', 'e', 'p'}), !c.targetReplaced);
    // Reading through the name works in both cases: it is the new file itself or a link to it. The
    // width of 50 identifies the picture.
    EXPECT_EQ(Read(link).width, 50u);
    EXPECT_EQ(TempDir::NamesIn(dir_ / "elsewhere"), std::set<std::string>{"notes.txt"});
  }
}

TEST_F(Tool, OutputsKeepThePermissionsAndWithPreserveTheTime) {
  Write(dir_ / "p.png", Generated(30, 20));
  ASSERT_EQ(chmod((dir_ / "p.png").c_str(), 0600), 0);
  // Access and modification time are set to a fixed moment long past, so a file written during the
  // test can't have it by accident.
  const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / "p.png").c_str(), times, 0), 0);
  ASSERT_EQ(Run({dir_ / "p.png", "-o", dir_ / "kept.png", "--preserve"}), kExitOk);
  ASSERT_EQ(Run({dir_ / "p.png", "-o", dir_ / "new.png"}), kExitOk);
  struct stat kept {}, fresh {};
  ASSERT_EQ(stat((dir_ / "kept.png").c_str(), &kept), 0);
  ASSERT_EQ(stat((dir_ / "new.png").c_str(), &fresh), 0);
  EXPECT_EQ(kept.st_mode & 0777, 0600u);
  // The permissions are carried over without --preserve as well; that option adds the time.
  EXPECT_EQ(fresh.st_mode & 0777, 0600u);
  EXPECT_EQ(kept.st_mtim.tv_sec, 1000000000);
  EXPECT_NE(fresh.st_mtim.tv_sec, 1000000000);
}

}  // namespace
}  // namespace lustrado::cli

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace lustrado::cli {
namespace {

// Rewrites just the tag in the file's metadata and leaves the stored pixels as they are, so the
// file is "sideways" in the way a camera leaves it.
void SetOrientation(const std::string& path, int orientation) {
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  // The cast picks the type of the value: Exif stores the orientation as an unsigned 16-bit
  // number.
  image->exifData()["Exif.Image.Orientation"] = static_cast<uint16_t>(orientation);
  image->writeMetadata();
}

// Returns 0 when the tag is absent. Exif orientations run from 1 to 8, so 0 can't be mistaken for
// one.
int OrientationOf(const std::string& path) {
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  auto it = image->exifData().findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
  return it == image->exifData().end() ? 0 : static_cast<int>(it->toLong());
}

// Switches off each part that can be skipped, so differences in the output come from reading,
// turning and writing alone.
const char* kSkipAll = "levels,gamma,contrast,skin,sharpen,borders,display-gamma";

// Stored sideways with orientation 6 (turn 90 degrees clockwise to view):
// every output is upright, tagged as normal.
TEST_F(Tool, TheOutputIsUprightInEveryFormat) {
  Write(dir_ / "side.jpg", Generated(80, 60));
  SetOrientation(dir_ / "side.jpg", 6);
  for (const char* name : {"up.png", "up.jpg", "up.tif"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(Run({dir_ / "side.jpg", "-o", dir_ / name, "--skip", kSkipAll}), kExitOk);
    const Photo up = Read(dir_ / name);
    // Stored as 80 by 60, so a quarter turn has to swap the sides.
    ASSERT_EQ(up.width, 60u);
    ASSERT_EQ(up.height, 80u);
    // The stored left column (least red) is now the top row; the stored top
    // row (least green) is now the right column.
    auto px = [&](uint32_t x, uint32_t y) { return &up.rgb[(size_t{y} * up.width + x) * 3]; };
    // Red rises with the stored x, from 40 to 198, and after the turn that runs from top to
    // bottom. Green runs from 30 to 207 over the stored rows and is now highest at the left. The
    // margin of 100 leaves room for JPEG losses but fails for a turn the wrong way.
    EXPECT_GT(px(0, 79)[0], px(0, 0)[0] + 100);
    EXPECT_GT(px(0, 0)[1], px(59, 0)[1] + 100);
    if (std::string(name) != "up.png") {
      EXPECT_EQ(OrientationOf(dir_ / name), 1);
    }
  }
  ASSERT_EQ(Run({dir_ / "side.jpg", "-o", dir_ / "cmp-out.png", "--compare", dir_ / "cmp.png"}), kExitOk);
  // The before/after image has to be upright too: both halves are 80 high, where the stored
  // picture had 60 rows.
  EXPECT_EQ(Read(dir_ / "cmp.png").height, 80u);
}

// A JPEG is written as it came: its quality, subsampling and progression.
TEST_F(Tool, JpegOutputKeepsTheInputsCoding) {
  struct Case {
    int quality, h, v;
    bool progressive;
  };
  // The sampling factors of 2 by 2, 2 by 1 and 1 by 1 stand for 4:2:0, 4:2:2 and 4:4:4.
  for (const Case& c : {Case{60, 2, 2, false}, Case{85, 2, 1, false}, Case{95, 1, 1, true}}) {
    SCOPED_TRACE(c.quality);
    WriteOptions wo;
    wo.jpegQuality = c.quality;
    wo.hSamp = c.h;
    wo.vSamp = c.v;
    wo.progressive = c.progressive;
    std::string error;
    std::vector<std::string> warnings;
    // Calls WritePhoto itself because the fixture's Write uses default options and couldn't set
    // the coding under test.
    ASSERT_TRUE(WritePhoto(dir_ / "in.jpg", FileFormat::jpeg, Generated(64, 48), wo, error, warnings)) << error;
    ASSERT_EQ(Run({dir_ / "in.jpg", "-o", dir_ / "out.jpg"}), kExitOk);
    const Photo out = Read(dir_ / "out.jpg");
    EXPECT_EQ(out.jpeg.quality, c.quality);
    EXPECT_EQ(out.jpeg.hSamp, c.h);
    EXPECT_EQ(out.jpeg.vSamp, c.v);
    EXPECT_EQ(out.jpeg.progressive, c.progressive);
  }
  // The options override; a PNG input gets 92 at 4:2:0.
  ASSERT_EQ(Run({dir_ / "in.jpg", "-o", dir_ / "over.jpg", "-Q", "70", "--sampling", "422"}), kExitOk);
  // in.jpg is still the file of the last case, with quality 95, so 70 can come only from the
  // option.
  EXPECT_EQ(Read(dir_ / "over.jpg").jpeg.quality, 70);
  EXPECT_EQ(Read(dir_ / "over.jpg").jpeg.vSamp, 1);
  ASSERT_EQ(Run({TestPhoto("chelsea.png"), "-o", dir_ / "from-png.jpg"}), kExitOk);
  EXPECT_EQ(Read(dir_ / "from-png.jpg").jpeg.quality, 92);
  EXPECT_EQ(Read(dir_ / "from-png.jpg").jpeg.hSamp, 2);
  EXPECT_EQ(Read(dir_ / "from-png.jpg").jpeg.vSamp, 2);
}

TEST_F(Tool, MetadataReachesTheOutputUnlessStripped) {
  Photo in = Generated(40, 30);
  // The metadata goes in through a PNG and is looked for in a JPEG, so it has to survive the
  // change of container and not just a copy.
  in.meta = testing::SampleMetadata();
  Write(dir_ / "in.png", in);
  ASSERT_EQ(Run({dir_ / "in.png", "-o", dir_ / "out.jpg"}), kExitOk);
  testing::ExpectMetadata(Read(dir_ / "out.jpg").meta, 1 | 2 | 4 | 8 | 16);
  ASSERT_EQ(Run({dir_ / "in.png", "-o", dir_ / "bare.jpg", "--strip"}), kExitOk);
  testing::ExpectMetadata(Read(dir_ / "bare.jpg").meta, 0);
}

TEST_F(Tool, ProgressCoversTheWholeRunAndReaches100) {
  Write(dir_ / "p.png", Generated(300, 200));
  ASSERT_EQ(Run({dir_ / "p.png", "-o", dir_ / "out.png"}), kExitOk);
  // The history is recorded even though Run passes --quiet. The checks on it come before the next
  // run, which makes a history of its own.
  const std::vector<int>& seen = ProgressHistory();
  ASSERT_FALSE(seen.empty());
  // Equal neighbours are allowed; a value that falls back is not.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 100);
  // Some steps in each part: reading, correcting, encoding.
  auto within = [&](int lo, int hi) {
    // Both bounds are excluded, so the fixed values where one part ends and the next begins don't
    // count as steps within it.
    return std::count_if(seen.begin(), seen.end(), [&](int p) { return p > lo && p < hi; });
  };
  EXPECT_GT(within(0, 15), 0);
  EXPECT_GT(within(15, 70), 0);
  EXPECT_GT(within(70, 95), 0);
  // A PPM read and written through the photo's own buffer, in pieces: steps
  // while reading and while writing.
  Write(dir_ / "big.ppm", Generated(700, 600));
  ASSERT_EQ(Run({dir_ / "big.ppm", "-o", dir_ / "out.ppm"}), kExitOk);
  const std::vector<int>& direct = ProgressHistory();
  ASSERT_FALSE(direct.empty());
  EXPECT_TRUE(std::is_sorted(direct.begin(), direct.end()));
  EXPECT_EQ(direct.back(), 100);
  // Values strictly between 0 and 15 come from reading and those between 95 and 100 from writing,
  // which shows that both report while they work and not just at their end.
  EXPECT_GT(std::count_if(direct.begin(), direct.end(), [](int p) { return p > 0 && p < 15; }), 0);
  EXPECT_GT(std::count_if(direct.begin(), direct.end(), [](int p) { return p > 95 && p < 100; }), 0);
  // A parallel batch: one bar over all files, from the workers' own progress.
  Write(dir_ / "q.png", Generated(300, 200));
  ASSERT_EQ(Run({"-j", "2", "-d", dir_ / "out", dir_ / "p.png", dir_ / "q.png"}), kExitOk);
  const std::vector<int>& batch = ProgressHistory();
  ASSERT_FALSE(batch.empty());
  // Two workers report at the same time, so their figures have to be merged into one that doesn't
  // go back.
  EXPECT_TRUE(std::is_sorted(batch.begin(), batch.end()));
  EXPECT_EQ(batch.back(), 100);
}

// Returns standard output and standard error as one text and ignores the exit status. The
// redirection is appended to the command, so a list of commands has to be put in parentheses to be
// caught whole.
std::string Captured(const std::string& command, const std::string& file) {
  std::system((command + " > " + file + " 2>&1").c_str());
  const std::vector<uint8_t> bytes = ReadBytes(file);
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(Tool, ABatchEndsWithOneSummaryLineAndVerboseShowsTheDecisions) {
  const std::string bin = LUSTRADO_CLI_BINARY;
  Write(dir_ / "a.png", Generated(40, 30));
  WriteBytes(dir_ / "bad.png", {1, 2, 3});
  Write(dir_ / "c.png", Generated(40, 30));
  // An output that already exists: without --overwrite, c.png is skipped. Together with the good
  // and the broken file this gives one of each outcome.
  Write(dir_ / "c-corrected.png", Generated(4, 3));
  // The captured text goes to the settings directory, which keeps it out of the folder with the
  // pictures.
  const std::string out = Captured(bin + " -v -j 2 " + dir_ / "a.png" + " " + dir_ / "bad.png" + " " + dir_ / "c.png",
                                   config_ / "out.txt");
  EXPECT_NE(out.find("lustrado: 1 corrected, 1 skipped, 1 failed\n"), std::string::npos) << out;
  // The first and the last place where the text occurs are the same, so the line is printed once
  // although two workers ran.
  EXPECT_EQ(out.rfind("lustrado: 1 corrected"), out.find("lustrado: 1 corrected"));
  // One line in words per file; the numbers behind it are the report's.
  EXPECT_NE(out.find("a-corrected.png: "), std::string::npos) << out;
  EXPECT_NE(out.find(", contrast "), std::string::npos) << out;
  // These are key names of the report; verbose output is meant to use words instead.
  EXPECT_EQ(out.find("analysedRect"), std::string::npos) << out;
  EXPECT_EQ(out.find("workingGamma"), std::string::npos) << out;
  EXPECT_NE(out.find("c.png: skipped: "), std::string::npos) << out;
  const std::string quiet = Captured(bin + " -q " + dir_ / "a.png" + " -o " + dir_ / "q.png", config_ / "q.txt");
  EXPECT_EQ(quiet, "");
}

TEST_F(Tool, SavedSettingsOutsideTheDialogsRangesAreLimited) {
  const std::string bin = LUSTRADO_CLI_BINARY;
  // mkdir makes one level at a time, so the two folders above the settings file are created one
  // after the other.
  ASSERT_EQ(mkdir((config_ / "config").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((config_ / "config/lustrado").c_str(), 0777), 0);
  const std::string ini = config_ / "config/lustrado/LUSTRADO.INI";
  // Two values lie above their ranges and one is fine, to show that limiting one value leaves its
  // neighbours alone.
  const std::string text = "[Lustrado.LCLI]\nmonitorGamma=9\nprefSkinR=300\nsharpening=2\n";
  WriteBytes(ini, std::vector<uint8_t>(text.begin(), text.end()));
  // The child process inherits XDG_CONFIG_HOME from SetUp and so finds the file just written.
  const std::string shown = Captured(bin + " --show-settings --contrast 5", config_ / "s.txt");
  EXPECT_NE(shown.find(ini + ": monitorGamma=9 is outside 0.5 to 4; 4 is used"), std::string::npos) << shown;
  EXPECT_NE(shown.find(ini + ": prefSkinR=300 is outside 0 to 255; 255 is used"), std::string::npos) << shown;
  EXPECT_NE(shown.find("monitorGamma = 4"), std::string::npos) << shown;
  EXPECT_NE(shown.find("sharpening = 2"), std::string::npos) << shown;
  // Each value is shown with its origin. This run has the three kinds together: the file, the
  // command line for contrast, and the default for noise.
  EXPECT_NE(shown.find("(saved in " + ini + ")"), std::string::npos) << shown;
  EXPECT_NE(shown.find("contrastEnhancement = 5"), std::string::npos) << shown;
  EXPECT_NE(shown.find("(command line)"), std::string::npos) << shown;
  EXPECT_NE(shown.find("noiseSuppression = 3"), std::string::npos) << shown;
  EXPECT_NE(shown.find("(default)"), std::string::npos) << shown;
  const std::string ignored = Captured(bin + " --show-settings --no-config", config_ / "n.txt");
  // With --no-config the file is not consulted at all, so the warnings about its values disappear
  // along with them.
  EXPECT_EQ(ignored.find("saved in"), std::string::npos) << ignored;
  EXPECT_EQ(ignored.find("warning"), std::string::npos) << ignored;
  EXPECT_NE(ignored.find("monitorGamma = 2.2"), std::string::npos) << ignored;
  // The limited value is what the module gets.
  const std::string report = dir_ / "r.json";
  // Runs in this process with the same settings file, to check that the limit applies to a
  // correction and not just to the listing.
  ASSERT_EQ(Run({TestPhoto("chelsea.png"), "-o", dir_ / "c.png", "--report", report}), kExitOk);
  const std::vector<uint8_t> r = ReadBytes(report);
  EXPECT_NE(std::string(r.begin(), r.end()).find("\"monitorGamma\": 4"), std::string::npos);
}

// A settings file that is not one (a FIFO, a link to a device, a huge
// file) gives one clear warning and the defaults, at once.
TEST_F(Tool, ASettingsFileThatIsNotOneGivesTheDefaults) {
  const std::string bin = LUSTRADO_CLI_BINARY;
  ASSERT_EQ(mkdir((config_ / "config").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((config_ / "config/lustrado").c_str(), 0777), 0);
  const std::string ini = config_ / "config/lustrado/LUSTRADO.INI";
  std::string huge = "[Lustrado.LCLI]\nsharpening=1\n";
  // One byte more than 1 MiB. The start is a valid setting of sharpening=1, so if the file were
  // read after all, the listing would show 1 and not the default 3.
  huge.resize((1 << 20) + 1, ';');
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* reason;
  };
  // The lambdas only describe how to make each file; they run inside the loop, after the previous
  // file has been removed. Reading the FIFO would block with no writer, and /dev/zero has no end.
  const Case cases[] = {
      {"fifo", [&] { ASSERT_EQ(mkfifo(ini.c_str(), 0600), 0); }, "it is not a regular file"},
      {"device", [&] { ASSERT_EQ(symlink("/dev/zero", ini.c_str()), 0); }, "it is not a regular file"},
      {"huge", [&] { WriteBytes(ini, std::vector<uint8_t>(huge.begin(), huge.end())); }, "it is larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The three cases share one path, and mkfifo and symlink fail on a name that exists.
    unlink(ini.c_str());
    c.make();
    // timeout turns a hang into a failed check: it ends with a status other than 0. The status is
    // echoed into the text because Captured doesn't return it, and the parentheses bring both
    // commands under one redirection.
    const std::string shown = Captured("(timeout 60 " + bin + " --show-settings; echo exit $?)", config_ / "s.txt");
    EXPECT_NE(shown.find("lustrado: warning: " + ini + ": " + c.reason + "; the settings saved there are not used\n"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("sharpening = 3"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("saved in"), std::string::npos) << shown;
    EXPECT_NE(shown.find("exit 0"), std::string::npos) << shown;
  }
  unlink(ini.c_str());
}

// Junk after a number is warned about as no number at all, with the value
// the module's own reader takes from it; a byte-order mark is skipped.
TEST_F(Tool, SavedNumbersWithJunkAreWarnedAbout) {
  const std::string bin = LUSTRADO_CLI_BINARY;
  ASSERT_EQ(mkdir((config_ / "config").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((config_ / "config/lustrado").c_str(), 0777), 0);
  const std::string ini = config_ / "config/lustrado/LUSTRADO.INI";
  // Starts with the three bytes of a UTF-8 byte-order mark. Four values are no numbers; the last
  // three are fine: a plain 2, a 4 with blanks around it, and 200.0 for a whole-number setting.
  const std::string text =
      "\xEF\xBB\xBF[Lustrado.LCLI]\ncontrastEnhancement=12abc\ncolorCorrection=0x4\nimageGamma=1.8x\n"
      "monitorGamma=nan\nsharpening=2\nnoiseSuppression= 4 \nprefSkinR=200.0\n";
  WriteBytes(ini, std::vector<uint8_t>(text.begin(), text.end()));
  const std::string shown = Captured(bin + " --show-settings", config_ / "s.txt");
  for (const char* line : {": contrastEnhancement=12abc is not a number; 5 is used\n",
                           ": colorCorrection=0x4 is not a number; 1 is used\n",
                           ": imageGamma=1.8x is not a number; 1.8 is used\n",
                           ": monitorGamma=nan is not a number; 2.2 is used\n"})
    EXPECT_NE(shown.find("lustrado: warning: " + ini + line), std::string::npos) << line << shown;
  size_t warnings = 0;
  // Counts the warnings by searching again from one place past the last hit. Exactly four means
  // that the three good values caused none.
  for (size_t at = shown.find("warning:"); at != std::string::npos; at = shown.find("warning:", at + 1)) ++warnings;
  EXPECT_EQ(warnings, 4u) << shown;
  // The blank at the end of each text is part of the check: without it, "= 5" would also match 50.
  for (const char* value : {"contrastEnhancement = 5 ", "colorCorrection = 1 ", "imageGamma = 1.8 ",
                            "sharpening = 2 ", "noiseSuppression = 4 ", "prefSkinR = 200 "})
    EXPECT_NE(shown.find(value), std::string::npos) << value << shown;
}

TEST_F(Tool, AFailedSaveIsOneLine) {
  const std::string bin = LUSTRADO_CLI_BINARY;
  // /dev/null is not a directory, so nothing can be created below it, not even as root. The
  // assignment in front of the command replaces the value from SetUp for that process alone.
  const std::string out =
      Captured("XDG_CONFIG_HOME=/dev/null/none " + bin + " --save-settings --contrast 4", config_ / "f.txt");
  // One newline means one line of output, with no second message from a lower layer.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_NE(out.find("/dev/null/none"), std::string::npos) << out;
}

// A PPM is written from the photo's own buffer: byte for byte what the
// encoder makes of the same photo, whichever way it comes in and goes out.
TEST_F(Tool, APpmIsWhatTheEncoderMakesOfThePhoto) {
  const std::string bin = LUSTRADO_CLI_BINARY;
  Write(dir_ / "colour.png", Generated(60, 40));
  Write(dir_ / "grey.png", Generated(60, 40, true));
  Write(dir_ / "alpha.png", Generated(60, 40, false, true));
  Write(dir_ / "big.ppm", Generated(700, 600));  // more than one piece each way
  // Encodes a photo in memory with the general encoder. That gives the reference for files that
  // the tool writes by its shorter path.
  auto encoded = [](const Photo& p, int pnmType) {
    WriteOptions o;
    o.pnmType = pnmType;
    std::vector<uint8_t> bytes;
    std::string error;
    std::vector<std::string> warnings;
    EXPECT_TRUE(EncodePhoto(FileFormat::pnm, p, o, bytes, error, warnings)) << error;
    return bytes;
  };
  // Left as they are, the photo is the input's; PGM names keep the encoder.
  struct Case {
    const char* input;
    const char* output;
  };
  for (const Case& c : {Case{"colour.png", "c.ppm"}, Case{"grey.png", "g.ppm"}, Case{"alpha.png", "a.ppm"},
                        Case{"grey.png", "g.pnm"}, Case{"colour.png", "c.pgm"}}) {
    SCOPED_TRACE(c.output);
    ASSERT_EQ(Run({dir_ / c.input, "-o", dir_ / c.output, "--skip", kSkipAll}), kExitOk);
    // The type for the reference follows from the output's name, as it does for the tool. With
    // every part skipped, the input's own pixels are the ones expected.
    EXPECT_EQ(ReadBytes(dir_ / c.output), encoded(Read(dir_ / c.input), PnmTypeFromExtension(c.output)));
  }
  // Corrected, and the before/after image: the pixels of the PNG path.
  ASSERT_EQ(Run({dir_ / "big.ppm", "-o", dir_ / "big-out.ppm", "--compare", dir_ / "cmp.ppm"}), kExitOk);
  ASSERT_EQ(Run({dir_ / "big.ppm", "-o", dir_ / "big-out.png", "--compare", dir_ / "cmp.png"}), kExitOk);
  const std::vector<uint8_t> corrected = ReadBytes(dir_ / "big-out.ppm");
  // The PNG from the second run holds the same corrected pixels without loss, so encoding it again
  // must give the PPM of the first run to the last byte.
  EXPECT_EQ(corrected, encoded(Read(dir_ / "big-out.png"), 0));
  EXPECT_EQ(ReadBytes(dir_ / "cmp.ppm"), encoded(Read(dir_ / "cmp.png"), 0));
  // Through standard input and output, which cannot be looked at twice.
  ASSERT_EQ(Shell("cat " + dir_ / "big.ppm" + " | " + bin + " -q - -o - --format ppm | cat > " + dir_ / "piped.ppm"),
            0);
  // Compared as raw bytes, header included, so the output through the pipe may not differ in form
  // from the one written to a file.
  EXPECT_EQ(ReadBytes(dir_ / "piped.ppm"), corrected);
  // The dropped alpha channel is told as the encoder tells it.
  const std::string said = Captured(bin + " " + dir_ / "alpha.png" + " -o " + dir_ / "a2.ppm", config_ / "said.txt");
  // The command has no -q, which would silence it, and Captured includes standard error, where
  // warnings may go.
  EXPECT_NE(said.find("alpha.png: warning: the alpha channel is dropped: PNM files have none"), std::string::npos)
      << said;
}

}  // namespace
}  // namespace lustrado::cli

namespace lustrado::cli {
namespace {

// A 16-bit version of an 8-bit photo: each sample 257 times the 8-bit one,
// moved off that step by up to 100 when `between` (a gradation 8 bits cannot
// hold; the 8-bit samples stay the nearest ones), and a 16-bit alpha on no
// 8-bit step.
Photo SixteenBit(const Photo& eight, bool between) {
  // The copy keeps size, flags and 8-bit samples; the loops below add the 16-bit samples beside
  // them.
  Photo p = eight;
  // Grey photos have one deep sample per pixel, although rgb still holds three equal ones. That is
  // why the two buffers need different indexes.
  const int colours = p.grey ? 1 : 3;
  const size_t pixels = static_cast<size_t>(p.width) * p.height;
  for (size_t i = 0; i < pixels; ++i)
    for (int k = 0; k < colours; ++k) {
      // Gives -100 to 100, varying by pixel and channel. Steps are 257 apart, so an offset below
      // 128 keeps the same nearest 8-bit value: 40 becomes 10280, or 10180 with -100, and still
      // reduces to 40.
      const int residual = between ? static_cast<int>((i * 7 + k * 31) % 201) - 100 : 0;
      // The clamp matters at the ends: sample 0 with a negative offset would otherwise wrap round
      // to a bright value.
      p.deep.push_back(static_cast<uint16_t>(std::clamp(eight.rgb[3 * i + k] * 257 + residual, 0, 65535)));
    }
  for (size_t i = 0; i < p.alpha.size(); ++i) {
    p.deepAlpha.push_back(static_cast<uint16_t>(i * 4099 % 65536));
    // The 8-bit alpha is derived from the 16-bit one, so the photo doesn't carry two alpha
    // channels that disagree.
    p.alpha[i] = ReduceSample16(p.deepAlpha.back());
  }
  p.sourceBits = 16;
  return p;
}

// A 16-bit photograph is corrected as its 8-bit samples are, and the
// correction carried to its own samples: on 8-bit steps exactly the 8-bit
// result times 257, between them moved by the same steps; the alpha is
// copied bit for bit, and --in-place keeps all of it.
TEST_F(Tool, SixteenBitPhotographsAreWrittenWithSixteenBits) {
  struct Case {
    const char* input;
    const char* output;
    bool grey, alpha;
    bool ownFormat;  // also corrected in place
  };
  // In-place runs are limited to rows whose output has the input's format; the last two rows
  // change format and check that the depth survives that too.
  const Case cases[] = {
      {"in.png", "out.png", false, true, true},         {"in.tif", "out.tif", false, true, true},
      {"in.ppm", "out.ppm", false, false, true},        {"in.pgm", "out.pgm", true, false, true},
      {"grey.tif", "grey-out.tif", true, true, true},   {"png.png", "png-out.tif", false, false, false},
      {"tif.tif", "tif-out.ppm", false, false, false},
  };
  for (const Case& c : cases) {
    for (const bool between : {false, true}) {
      SCOPED_TRACE(std::string(c.input) + " -> " + c.output + (between ? ", between steps" : ", on steps"));
      const Photo eight = Generated(64, 48, c.grey, c.alpha);
      const Photo deep = SixteenBit(eight, between);
      Write(dir_ / c.input, deep);
      // Confirms that the file really holds the 16-bit samples before the tool runs; otherwise a
      // loss in writing the input would look like a fault of the correction.
      ASSERT_EQ(Read(dir_ / c.input).deep, deep.deep);
      Write(dir_ / "eight.png", eight);
      // The 8-bit version is corrected by itself, and its result is what the 16-bit one is
      // measured against.
      ASSERT_EQ(Run({dir_ / "eight.png", "-o", dir_ / "eight-out.png", "--overwrite"}), kExitOk);
      const Photo corrected = Read(dir_ / "eight-out.png");
      ASSERT_EQ(Run({dir_ / c.input, "-o", dir_ / c.output}), kExitOk);
      const Photo out = Read(dir_ / c.output);
      EXPECT_EQ(out.sourceBits, 16);
      ASSERT_EQ(out.deep.size(), deep.deep.size());
      const int colours = c.grey ? 1 : 3;
      size_t offStep = 0;
      for (size_t i = 0; i < out.deep.size(); ++i) {
        // Turns an index into the deep samples into one into rgb. In colour they are the same: 7
        // gives 2 * 3 + 1 = 7. In grey, 7 is the eighth pixel and gives 21, the first of its three
        // equal samples.
        const int c8 = corrected.rgb[i / colours * 3 + i % colours];
        const int q = eight.rgb[i / colours * 3 + i % colours];
        // The 8-bit change, in steps of 257, is added to the deep sample. With a deep sample of
        // 10180, an input of 40 and a result of 45, that is 10180 + 5 * 257 = 11465.
        const int want = std::clamp(deep.deep[i] + 257 * (c8 - q), 0, 65535);
        ASSERT_EQ(out.deep[i], want) << i;
        if (!between) {
          // On exact steps the input is q * 257, so q cancels out and the 8-bit result times 257
          // is left.
          ASSERT_EQ(out.deep[i], c8 * 257) << i;
        }
        // Counts samples that are no multiple of 257, that is, values 8 bits can't express.
        offStep += out.deep[i] % 257 != 0;
      }
      if (between) {
        // An output widened from 8 bits would have no such samples, so a majority shows that the
        // fine gradation was kept.
        EXPECT_GT(offStep, out.deep.size() / 2);
      }
      EXPECT_EQ(out.deepAlpha, deep.deepAlpha);
      if (c.ownFormat) {
        // Done after the run with -o, because this replaces the input that run had to read.
        ASSERT_EQ(Run({dir_ / c.input, "--in-place"}), kExitOk);
        const Photo replaced = Read(dir_ / c.input);
        EXPECT_EQ(replaced.deep, out.deep);
        EXPECT_EQ(replaced.deepAlpha, deep.deepAlpha);
      }
      unlink((dir_ / c.output).c_str());
    }
  }
}

}  // namespace
}  // namespace lustrado::cli

namespace lustrado::cli {
namespace {

// Files the tool cannot read are named one by one and left out of the plan,
// so that they clash with nothing; the rest is corrected and the run ends
// with the status of files not done.
TEST_F(Tool, UnreadableFilesAreLeftOutOfThePlan) {
  // The one readable file shares its stem with x.gif and x.webp. If those were planned as well,
  // files of similar names could get in its way.
  Write(dir_ / "x.png", Generated(40, 30));
  WriteBytes(dir_ / "IMG_0002.ORF", {'I', 'I', 'R', 'O', 8, 0, 0, 0});
  WriteBytes(dir_ / "IMG_0002.xmp", {'<', 'x', '/', '>'});
  WriteBytes(dir_ / "x.gif", {'G', 'I', 'F', '8', '9', 'a'});
  WriteBytes(dir_ / "x.webp", {'R', 'I', 'F', 'F'});
  WriteBytes(dir_ / "empty.jpg", {});
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(jobs);
    // Mixes files of unknown content, an empty one and one that doesn't exist, with the good file
    // last, so the run has to get past each of them.
    EXPECT_EQ(Run({"-j", jobs, dir_ / "IMG_0002.ORF", dir_ / "IMG_0002.xmp", dir_ / "x.gif", dir_ / "x.webp",
                   dir_ / "empty.jpg", dir_ / "missing.png", dir_ / "x.png", "-d", dir_ / "out"}),
              kExitSomeFailed);
    EXPECT_EQ(TempDir::NamesIn(dir_ / "out"), (std::set<std::string>{"x-corrected.png"}));
    // Removed so that the second round has to write it again; otherwise a file from the first
    // round would satisfy the check.
    unlink((dir_ / "out/x-corrected.png").c_str());
  }
}

// A refused run creates nothing, not even the output folder; a run whose
// only file fails leaves no folder either.
TEST_F(Tool, ARefusedRunCreatesNothing) {
  ASSERT_EQ(mkdir((dir_ / "a").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((dir_ / "b").c_str(), 0777), 0);
  Write(dir_ / "a/IMG_0001.png", Generated(40, 30));
  Write(dir_ / "b/IMG_0001.png", Generated(30, 40));
  const auto before = dir_.Names();
  // Both inputs would become IMG_0001-corrected.png in the same folder. The folder is two levels
  // deep, so creating even its upper level too early would show.
  EXPECT_EQ(Run({dir_ / "a/IMG_0001.png", dir_ / "b/IMG_0001.png", "-d", dir_ / "out/deeper"}), kExitUsage);
  EXPECT_EQ(dir_.Names(), before);
  WriteBytes(dir_ / "bad.png", {1, 2, 3});
  EXPECT_EQ(Run({dir_ / "bad.png", "-d", dir_ / "out"}), kExitSomeFailed);
  // Here the plan itself is valid and the file fails, so the folder must not outlive the run with
  // nothing in it.
  EXPECT_FALSE(Exists(dir_ / "out"));
}

// --parents keeps the inputs' folders under -d, as cp --parents does: the
// same name from two folders gives two files, and a rerun skips both.
TEST_F(Tool, ParentsKeepTheInputsFoldersUnderTheOutputFolder) {
  ASSERT_EQ(mkdir((dir_ / "a").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((dir_ / "a/b").c_str(), 0777), 0);
  Write(dir_ / "a/IMG_0001.png", Generated(40, 30));
  Write(dir_ / "a/b/IMG_0001.png", Generated(30, 40));
  // Relative names, as typed in the folder above them (in a shell of its own).
  auto runIn = [&](const std::string& folder, const std::string& args) {
    // The cd happens in the child shell, so the working directory of the test process stays as it
    // was. Both paths are quoted, while args is left open for the shell to split into words.
    const int status = std::system(("cd '" + folder + "' && '" + LUSTRADO_CLI_BINARY + "' -q " + args).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // The second name begins with "./", which must not add a level of its own to the output path.
  EXPECT_EQ(runIn(dir_.Path(), "a/IMG_0001.png ./a/b/IMG_0001.png -d out --parents"), kExitOk);
  // The two pictures have different widths, so a mix-up of the folders would be noticed.
  EXPECT_EQ(Read(dir_ / "out/a/IMG_0001-corrected.png").width, 40u);
  EXPECT_EQ(Read(dir_ / "out/a/b/IMG_0001-corrected.png").width, 30u);
  EXPECT_EQ(runIn(dir_.Path(), "a/IMG_0001.png a/b/IMG_0001.png -d out --parents --report r.json"), kExitOk);
  const std::vector<uint8_t> bytes = ReadBytes(dir_ / "r.json");
  const std::string report(bytes.begin(), bytes.end());
  // The rerun ends well, and the reason for the skip is found in the report, with the full path
  // below the output folder.
  EXPECT_NE(report.find("out/a/b/IMG_0001-corrected.png exists"), std::string::npos) << report;
  // Climbing out of the output folder is that file's error.
  EXPECT_EQ(runIn(dir_ / "a/b", "../IMG_0001.png IMG_0001.png -d '" + dir_ / "up" + "' --parents"), kExitSomeFailed);
  EXPECT_EQ(TempDir::NamesIn(dir_ / "up"), (std::set<std::string>{"IMG_0001-corrected.png"}));
}

// A derived name longer than the file system takes fails that file while
// planning, before anything is decoded; the batch goes on.
TEST_F(Tool, NamesTooLongForTheFileSystemAreCaughtWhilePlanning) {
  // The input's name with ".png" is 254 bytes and still fits, so the file can be created; the
  // derived one has 250 + 14 = 264.
  const std::string stem(250, 'n');  // 250 + "-corrected.png" is past 255
  Write(dir_ / (stem + ".png"), Generated(20, 20));
  Write(dir_ / "short.png", Generated(20, 20));
  const std::string report = dir_ / "r.json";
  EXPECT_EQ(Run({dir_ / (stem + ".png"), dir_ / "short.png", "-d", dir_ / "out", "--report", report}),
            kExitSomeFailed);
  const std::vector<uint8_t> bytes = ReadBytes(report);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("is too long for the file system (264 bytes, at most 255)"), std::string::npos) << text;
  // Only the short one was decoded (its entry alone has a width).
  EXPECT_EQ(text.find("\"width\""), text.rfind("\"width\"")) << text;
  // The single width stands after the name of the short file and so belongs to its entry; the long
  // one comes first in the report.
  EXPECT_GT(text.find("\"width\""), text.find("short.png")) << text;
  EXPECT_EQ(TempDir::NamesIn(dir_ / "out"), (std::set<std::string>{"short-corrected.png"}));
}

// Before/after images for a batch: beside each output with
// --compare-suffix, or in a folder; -o - writes the input's own format.
TEST_F(Tool, BeforeAfterImagesForABatchAndStandardOutputInTheInputsFormat) {
  Write(dir_ / "a.png", Generated(40, 30));
  Write(dir_ / "b.tif", Generated(30, 20));
  EXPECT_EQ(Run({dir_ / "a.png", dir_ / "b.tif", "--compare-suffix", "-both"}), kExitOk);
  // Twice the picture's width plus the gap of 8 pixels: 88 here and 68 for the TIFF.
  EXPECT_EQ(Read(dir_ / "a-both.png").width, 2 * 40u + 8);
  EXPECT_EQ(Read(dir_ / "b-both.tif").width, 2 * 30u + 8);
  // The slash at the end makes the value a folder, which the run creates. That allows --compare
  // with several inputs, where a single file name couldn't serve them all.
  EXPECT_EQ(Run({dir_ / "a.png", dir_ / "b.tif", "-d", dir_ / "out", "--compare", dir_ / "pairs/"}), kExitOk);
  EXPECT_EQ(TempDir::NamesIn(dir_ / "pairs"), (std::set<std::string>{"a-compare.png", "b-compare.tif"}));
  EXPECT_EQ(Read(dir_ / "pairs/b-compare.tif").height, 20u);
  // Two inputs of one name clash in the folder.
  ASSERT_EQ(mkdir((dir_ / "c").c_str(), 0777), 0);
  Write(dir_ / "c/a.png", Generated(40, 30));
  // --overwrite permits replacing older files but doesn't settle a clash between two outputs of
  // the same run.
  EXPECT_EQ(Run({dir_ / "a.png", dir_ / "c/a.png", "--compare", dir_ / "pairs2/", "--overwrite"}), kExitUsage);
  EXPECT_FALSE(Exists(dir_ / "pairs2"));

  const std::string bin = LUSTRADO_CLI_BINARY;
  // No --format is given and standard output has no extension, so the format can come only from
  // the input.
  ASSERT_EQ(std::system((bin + " -q " + dir_ / "b.tif" + " -o - > " + dir_ / "stdout.bin").c_str()), 0);
  const std::vector<uint8_t> bytes = ReadBytes(dir_ / "stdout.bin");
  ASSERT_GE(bytes.size(), 4u);
  // Looks at the first bytes, since the name stdout.bin says nothing about the format.
  EXPECT_EQ(FormatFromSignature(bytes.data(), bytes.size()), FileFormat::tiff);
}

}  // namespace
}  // namespace lustrado::cli

namespace lustrado::cli {
namespace {

using hosting::JsonObject;
using hosting::JsonString;

TEST(SummaryLine, SaysWhatTheCorrectionDidInWords) {
  // Builds the text of one levels object. Set takes ready JSON text, so arrays and booleans are
  // passed as they are, while the two kinds need JsonString to become quoted strings.
  auto levels = [](const char* black, const char* white, const char* blackKind, const char* whiteKind,
                   const char* applied) {
    JsonObject l;
    l.Set("black", black);
    l.Set("white", white);
    l.Set("blackPoints", JsonString(blackKind));
    l.Set("whitePoints", JsonString(whiteKind));
    l.Set("applied", applied);
    return l.Text(8);
  };
  JsonObject all;
  // White points set per channel make the summary speak of a removed cast; in the second object
  // both kinds are "shared" and it speaks of stretched levels.
  all.Set("levels", levels("[0, 0, 0]", "[255, 240, 216]", "shared", "per channel", "true"));
  all.Set("estimatedGamma", "1.5");
  all.Set("workingGamma", "1.31");
  all.Set("contrast", "{\"amountPercent\": 40, \"applied\": true}");
  all.Set("skin", "{\"found\": null, \"target\": null}");
  all.Set("sharpen", "{\"path\": \"adaptive\", \"amount\": 158}");
  // The gamma shown is the working one, 1.31, not the estimate of 1.5. Both are below the 2.2
  // passed in, which reads as brightened. Null for the skin colour becomes "no skin", and black at
  // 0 is not mentioned.
  EXPECT_EQ(SummaryLine(all, 2.2),
            "cast removed (white 255,240,216), brightened (gamma 1.31), contrast +, sharpened 158 %, no skin");
  JsonObject other;
  other.Set("borders", "{\"found\": true, \"left\": 3}");
  other.Set("levels", levels("[12, 12, 12]", "[230, 230, 230]", "shared", "shared", "true"));
  other.Set("estimatedGamma", "2.4");
  other.Set("workingGamma", "2.4");
  other.Set("contrast", "{\"amountPercent\": 0, \"applied\": false}");
  other.Set("skin", "{\"found\": [200, 150, 120], \"target\": [210, 160, 125]}");
  other.Set("sharpen", "{\"amount\": 0}");
  // Here 2.4 is above the 1.8 passed in, so the picture was darkened, and the gamma is printed
  // with two decimals. Three equal points shrink to one number: 12 and 230. An amount of 0 reads
  // as not sharpened.
  EXPECT_EQ(SummaryLine(other, 1.8), "border found, levels stretched (black 12, white 230), darkened (gamma 2.40), "
                                     "contrast kept, not sharpened, skin 200,150,120 towards 210,160,125");
  // Skipped parts say nothing; the display step skipped leaves the gamma unjudged.
  JsonObject few;
  few.Set("levels", levels("[1, 2, 3]", "[250, 251, 252]", "per channel", "per channel", "false"));
  few.Set("estimatedGamma", "1.9");
  few.Set("workingGamma", "1.9");
  // "applied": false outweighs the points, so the levels count as kept although they differ per
  // channel. With 0 for the second argument, the gamma is given without saying brightened or
  // darkened.
  EXPECT_EQ(SummaryLine(few, 0), "levels kept, gamma 1.90");
  // With no decisions at all the line still says something, so a file's summary isn't left blank.
  EXPECT_EQ(SummaryLine(JsonObject{}, 2.2), "nothing changed");
}

}  // namespace
}  // namespace lustrado::cli
