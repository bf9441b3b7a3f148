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

#include "cli/image_io.h"
#include "cli/module_host.h"
#include "cli/terminal.h"
#include "base/progress.h"
#include "host/settings.h"
#include "pipeline/driver.h"
#include "pipeline/pipeline.h"
#include "support.h"

namespace lustrado::cli {
namespace {

using testing::Exists;
using testing::Generated;
using testing::ReadBytes;
using testing::TempDir;
using testing::TestPhoto;
using testing::WriteBytes;

// Every test runs with its own, empty settings directory.
class Tool : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", (config_ / "config").c_str(), 1);
    SetInterruptForTests(0);
  }
  void TearDown() override {
    SetInterruptForTests(0);
    unsetenv("XDG_CONFIG_HOME");
  }
  int Run(std::initializer_list<std::string> args) {
    std::vector<std::string> storage = {"lustrado", "--quiet"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<const char*> argv;
    for (const std::string& s : storage) argv.push_back(s.c_str());
    return RunTool(static_cast<int>(argv.size()), argv.data());
  }
  static Photo Read(const std::string& path) {
    Photo p;
    std::string error;
    std::vector<std::string> warnings;
    EXPECT_TRUE(ReadPhoto(path, p, error, warnings)) << path << ": " << error;
    return p;
  }
  static void Write(const std::string& path, const Photo& p) {
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(WritePhoto(path, FormatFromExtension(path), p, WriteOptions{}, error, warnings)) << error;
  }
  // The module's driver called directly on the pixels, with the settings
  // spread as Start spreads them and the configuration edited as given.
  static std::vector<uint8_t> Direct(const Photo& p, const AdjustmentSettings& settings,
                                     const std::function<void(PipelineConfig&)>& edit = {}) {
    std::vector<uint8_t> pixels = p.rgb;
    SpreadSettings(settings);
    PipelineConfig& config = StaticPipelineConfig();
    const PipelineConfig saved = config;
    if (edit) edit(config);
    uint8_t* data = pixels.data();
    const Status status =
        Process(&data, p.height, p.width, 0, 0, static_cast<int32_t>(p.width), static_cast<int32_t>(p.height),
                static_cast<int32_t>(p.width * 3), SilentProgress);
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
  std::vector<std::vector<uint8_t>> outputs;
  for (const char* threads : {"1", "2", "7"}) {
    const std::string out = dir_ / (std::string("out") + threads + ".ppm");
    ASSERT_EQ(Run({dir_ / "big.ppm", "-o", out, "--threads", threads}), kExitOk);
    outputs.push_back(Read(out).rgb);
  }
  EXPECT_NE(outputs[0], big.rgb);
  EXPECT_TRUE(outputs[1] == outputs[0]);
  EXPECT_TRUE(outputs[2] == outputs[0]);
}

TEST_F(Tool, OptionsReachTheModule) {
  const std::string in = TestPhoto("chelsea.png");
  const std::string out = dir_ / "out.png";
  ASSERT_EQ(Run({in, "-o", out, "--contrast", "5", "--color", "1", "--sharpen", "4", "--noise", "2",
                 "--image-gamma", "1.8", "--monitor-gamma", "2.6", "--skin", "200,150,120"}),
            kExitOk);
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
  EXPECT_NE(expected, Direct(input, FixedDefaults())) << "the settings must make a difference";
}

TEST_F(Tool, SkippedPartsAreSwitchedOffForTheRunOnly) {
  struct Case {
    const char* name;
    std::function<void(PipelineConfig&)> edit;
  };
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
  const PipelineConfig before = StaticPipelineConfig();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir_ / (std::string(c.name) + ".png");
    // --monitor-gamma away from the image's gamma, so that the display-gamma step acts.
    ASSERT_EQ(Run({TestPhoto("chelsea.png"), "-o", out, "--skip", c.name, "--monitor-gamma", "1.6"}), kExitOk);
    AdjustmentSettings s = FixedDefaults();
    s.monitorGamma = 1.6;
    EXPECT_EQ(Read(out).rgb, Direct(input, s, c.edit));
    const PipelineConfig& after = StaticPipelineConfig();
    EXPECT_EQ(after.detectBorders, before.detectBorders);
    EXPECT_EQ(after.convertToMonitorGamma, before.convertToMonitorGamma);
    for (int i = 0; i < kStageSlots; ++i) EXPECT_EQ(after.stages[i], before.stages[i]);
  }
}

TEST_F(Tool, SkippingEverythingLeavesThePixelsAlone) {
  for (const char* name : {"chelsea.png", "astronaut.png"}) {
    SCOPED_TRACE(name);
    const std::string out = dir_ / (std::string("all-") + name);
    ASSERT_EQ(Run({TestPhoto(name), "-o", out, "--skip", "levels,gamma,contrast,skin,sharpen",
                   "--skip", "borders,display-gamma"}),
              kExitOk);
    EXPECT_EQ(Read(out).rgb, Read(TestPhoto(name)).rgb);
  }
}

TEST_F(Tool, ReportHoldsTheDecisions) {
  const std::string report = dir_ / "report.json";
  ASSERT_EQ(Run({TestPhoto("chelsea.png"), "-o", dir_ / "c.png", "--contrast", "4", "--report", report}), kExitOk);
  const std::vector<uint8_t> bytes = ReadBytes(report);
  const std::string text(bytes.begin(), bytes.end());
  for (const char* key : {"\"files\"", "\"input\"", "\"output\"", "\"width\": 451", "\"height\": 300",
                          "\"settings\"", "\"contrast\": 4", "\"skin\": [233, 200, 181]", "\"decisions\"",
                          "\"borders\": {\"left\": ", "\"workingGamma\"", "\"estimatedGamma\"", "\"saturationExponent\"",
                          "\"levels\": {", "\"black\": [", "\"blackPoints\": \"", "\"applied\": ",
                          "\"contrast\": {", "\"amountPercent\": ", "\"blackPoint\": ", "\"curveFrom\": ["})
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
  bytes = ReadBytes(report);
  text.assign(bytes.begin(), bytes.end());
  EXPECT_EQ(text.find("\"regionsKept\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"skipped\": [\"skin\"]"), std::string::npos) << text;
}

TEST_F(Tool, ReportOfABatchHasOneEntryPerFileAndNamesFailures) {
  WriteBytes(dir_ / "bad.jpg", std::vector<uint8_t>(100, 1));
  Write(dir_ / "good.png", Generated(40, 30));
  const std::string report = dir_ / "report.json";
  EXPECT_EQ(Run({dir_ / "good.png", dir_ / "bad.jpg", "-d", dir_ / "out", "--report", report}), kExitSomeFailed);
  const std::vector<uint8_t> bytes = ReadBytes(report);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("good.png"), std::string::npos);
  EXPECT_NE(text.find("\"error\": \"not a JPEG, PNG, TIFF or binary PNM file\""), std::string::npos) << text;
}

TEST_F(Tool, DefaultOutputNameSitsBesideTheInput) {
  Write(dir_ / "photo.JPG", Generated(40, 30));
  ASSERT_EQ(Run({dir_ / "photo.JPG"}), kExitOk);
  EXPECT_TRUE(Exists(dir_ / "photo-corrected.JPG"));
  // Content decides when the name has no known extension.
  Write(dir_ / "scan.png", Generated(40, 30));
  ASSERT_EQ(std::rename((dir_ / "scan.png").c_str(), (dir_ / "scan").c_str()), 0);
  ASSERT_EQ(Run({dir_ / "scan"}), kExitOk);
  EXPECT_EQ(Read(dir_ / "scan-corrected.png").format, FileFormat::png);
}

TEST_F(Tool, BatchGoesOnPastBadFilesSeriallyAndInParallel) {
  for (const char* n : {"a.png", "b.ppm", "c.tif"}) Write(dir_ / n, Generated(50, 40));
  std::vector<uint8_t> broken = ReadBytes(TestPhoto("chelsea.png"));
  broken.resize(3000);
  WriteBytes(dir_ / "broken.png", broken);
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    const std::string out = dir_ / (std::string("out") + jobs);
    EXPECT_EQ(Run({"-j", jobs, "-d", out, dir_ / "a.png", dir_ / "broken.png", dir_ / "missing.jpg",
                   dir_ / "b.ppm", dir_ / "c.tif"}),
              kExitSomeFailed);
    const std::set<std::string> expected = {"a-corrected.png", "b-corrected.ppm", "c-corrected.tif"};
    EXPECT_EQ(TempDir::NamesIn(out), expected);
  }
  for (const char* n : {"a-corrected.png", "b-corrected.ppm", "c-corrected.tif"})
    EXPECT_EQ(Read(dir_ / "out1" + std::string("/") + n).rgb, Read(dir_ / "out3" + std::string("/") + n).rgb) << n;
}

TEST_F(Tool, TheInputIsReplacedOnlyWhenAskedTo) {
  Write(dir_ / "p.png", Generated(50, 40));
  const std::vector<uint8_t> original = ReadBytes(dir_ / "p.png");
  EXPECT_EQ(Run({dir_ / "p.png", "-o", dir_ / "p.png"}), kExitSomeFailed);
  EXPECT_EQ(ReadBytes(dir_ / "p.png"), original);
  EXPECT_EQ(Run({dir_ / "p.png", "--in-place", "--skip", "borders"}), kExitOk);
  EXPECT_EQ(Read(dir_ / "p.png").rgb,
            Direct(Generated(50, 40), FixedDefaults(), [](PipelineConfig& c) { c.detectBorders = 0; }));
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"p.png"}));
}

TEST_F(Tool, AnInterruptBeforeTheRunLeavesNoFile) {
  Write(dir_ / "p.png", Generated(50, 40));
  SetInterruptForTests(SIGINT);
  EXPECT_EQ(Run({dir_ / "p.png", "-d", dir_ / "out"}), kExitInterrupted);
  EXPECT_FALSE(Exists(dir_ / "out/p-corrected.png"));
  EXPECT_TRUE(TempDir::NamesIn(dir_ / "out").empty());
}

TEST_F(Tool, TheModuleStopsWhenAbortProcAnswers) {
  Photo p = Generated(60, 40);
  const std::vector<uint8_t> before = p.rgb;
  SetInterruptForTests(SIGINT);
  EXPECT_EQ(CorrectThroughModule(p.rgb.data(), p.height, p.width, static_cast<int32_t>(p.width * 3), FixedDefaults(),
                                 SkipSet{}),
            userAbortStatus);
}

TEST_F(Tool, CtrlCDuringALargeCorrectionLeavesNoFile) {
  Write(dir_ / "big.ppm", Generated(3000, 2000));
  InstallInterruptHandlers();
  std::atomic<int> code{-1};
  std::thread run([&] { code = Run({dir_ / "big.ppm", "-o", dir_ / "out.ppm"}); });
  // Wait until the module has started (Start reports 0 of 1), then interrupt.
  for (int i = 0; i < 20000; ++i) {
    int32_t done = 0, total = 0;
    LastProgress(done, total);
    if (total > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(getpid(), SIGINT);
  run.join();
  EXPECT_EQ(code.load(), kExitInterrupted);
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"big.ppm"}));
}

TEST_F(Tool, SavedSettingsAreReadBackAndOptionsLaidOverThem) {
  ASSERT_EQ(Run({"--save-settings", "--sharpen", "5", "--skin", "220,190,170"}), kExitOk);
  const std::vector<uint8_t> ini = ReadBytes(config_ / "config/lustrado/LUSTRADO.INI");
  const std::string text(ini.begin(), ini.end());
  EXPECT_NE(text.find("[Lustrado.LCLI]"), std::string::npos) << text;
  EXPECT_NE(text.find("sharpening=5"), std::string::npos) << text;
  EXPECT_NE(text.find("prefSkinR=220"), std::string::npos) << text;

  AdjustmentSettings loaded = LoadSavedSettings();
  EXPECT_EQ(loaded.sharpening, 5);
  EXPECT_EQ(loaded.prefSkinG, 190);
  EXPECT_EQ(loaded.contrastEnhancement, 3);

  const std::string report = dir_ / "r.json";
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
  const uint32_t offset = cmp.width - before.width;
  for (uint32_t y = 0; y < before.height; y += 37) {
    const uint8_t* row = &cmp.rgb[size_t{y} * cmp.width * 3];
    EXPECT_TRUE(std::equal(row, row + before.width * 3, &before.rgb[size_t{y} * before.width * 3]));
    EXPECT_TRUE(std::equal(row + offset * 3, row + cmp.width * 3, &after.rgb[size_t{y} * after.width * 3]));
  }
}

TEST_F(Tool, ExecutableExitStatus) {
  const std::string bin = LUSTRADO_CLI_BINARY;
  auto status = [](const std::string& command) {
    const int s = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  };
  EXPECT_EQ(status(bin + " --help"), kExitOk);
  EXPECT_EQ(status(bin + " --contrast 9 x.jpg"), kExitUsage);
  EXPECT_EQ(status(bin + " " + dir_ / "missing.jpg"), kExitSomeFailed);
}

}  // namespace
}  // namespace lustrado::cli
