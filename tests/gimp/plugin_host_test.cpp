/*
 * Checks how procedure arguments become settings, how settings survive between runs, and how a
 * session corrects pixels and stops on a signal. CheckArguments turns nine values into
 * AdjustmentSettings; from there they go through the last-values bytes or the GIMP section of the
 * settings file and back, or into a ModuleSession. The platform layer, host shell and preferences
 * are shared by the whole process, so the fixture resets them before each of its tests and points
 * the settings file into a temporary folder. Signals are process-wide too: an InterruptWatch must
 * be alive when one is raised, or its normal action follows.
 */
#include "gimp/plugin_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <limits>
#include <cstring>
#include <fstream>
#include <vector>

#include "gimp/procedure_arguments.h"
#include "hosting/parts.h"
#include "module/entry.h"
#include "platform/platform.h"
#include "tests/platform/temp_dir.h"
#include "ui/preferences.h"

namespace lustrado::gimp {
namespace {

// In order: contrast, color, sharpen, noise, image gamma, monitor gamma, and the skin color's red,
// green and blue. All lie within their ranges, so a case that changes one value can be refused for
// that value alone.
constexpr ProcedureArguments kDefaults = {3, 3, 3, 3, 2.2, 2.2, 233, 200, 181};

class PluginHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetPlatformForTests();
    ResetHostShellForTests();
    ResetPreferencesForTests();
    platform::SetWindowsDirectoryOverride(dir_.Path().c_str());
    // Messages are collected and answered with the default button, so no test waits for a person.
    // The lambda holds this and may be called only while the fixture lives; TearDown resets the
    // platform before it goes. A null text is stored as "", since a string cannot be built from
    // null.
    platform::SetMessageResponder([this](const platform::MessageRequest& r) {
      messages_.push_back(r.text != nullptr ? r.text : "");
      return platform::DefaultAnswer(r.buttons);
    });
  }
  void TearDown() override { platform::ResetPlatformForTests(); }

  // A file that does not exist also gives an empty string, which a later test uses to show that
  // nothing was saved.
  std::string IniText() const {
    std::ifstream in(dir_.File("LUSTRADO.INI"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  lustrado::testing::TempDir dir_;
  std::vector<std::string> messages_;
};

TEST(CheckArgumentsTest, RefusesEachArgumentOutsideItsRangeAndNamesIt) {
  struct Case {
    ProcedureArguments a;
    const char* message;
  };
  auto with = [](auto change) {
    ProcedureArguments a = kDefaults;
    change(a);
    return a;
  };
  // Besides values just past a bound there are NaN and infinity. NaN makes both "less than 1.0"
  // and "greater than 2.5" false, so a range check built from those two alone would let it
  // through.
  const Case cases[] = {
      {with([](auto& a) { a.contrast = 0; }), "contrast must be from 1 to 5, not 0"},
      {with([](auto& a) { a.color = 6; }), "color must be from 1 to 5, not 6"},
      {with([](auto& a) { a.sharpen = -3; }), "sharpen must be from 1 to 5, not -3"},
      {with([](auto& a) { a.noise = 70000; }), "noise must be from 1 to 5, not 70000"},
      {with([](auto& a) { a.imageGamma = 0.99; }), "image-gamma must be from 1.0 to 2.5, not 0.99"},
      {with([](auto& a) { a.imageGamma = std::nan(""); }), "image-gamma must be from 1.0 to 2.5, not nan"},
      {with([](auto& a) { a.monitorGamma = 4.01; }), "monitor-gamma must be from 0.5 to 4.0, not 4.01"},
      {with([](auto& a) { a.monitorGamma = -std::numeric_limits<double>::infinity(); }), "monitor-gamma must be from 0.5 to 4.0, not -inf"},
      {with([](auto& a) { a.skinR = 256; }), "skin-r must be from 0 to 255, not 256"},
      {with([](auto& a) { a.skinG = -1; }), "skin-g must be from 0 to 255, not -1"},
      {with([](auto& a) { a.skinB = 511; }), "skin-b must be from 0 to 255, not 511"},
  };
  for (const Case& c : cases) {
    AdjustmentSettings s = FixedDefaults();
    // A 4 differs from the 3 in kDefaults. If fields were stored as they are checked, the skin-b
    // case would have put 3 here before being refused, so this catches a half-finished change.
    s.sharpening = 4;
    EXPECT_EQ(CheckArguments(c.a, s), c.message);
    EXPECT_EQ(s.sharpening, 4) << "settings changed by a refused call: " << c.message;
  }
}

TEST(CheckArgumentsTest, TakesTheBoundsAndMapsEachArgumentToItsOwnField) {
  AdjustmentSettings s{};
  // The four strengths all differ, so two swapped fields would show. This call takes some
  // arguments at their lower and others at their upper bound, and the second call turns that
  // round.
  ASSERT_EQ(CheckArguments({1, 5, 2, 4, 1.0, 4.0, 0, 255, 7}, s), "");
  EXPECT_EQ(s.contrastEnhancement, 1);
  EXPECT_EQ(s.colorCorrection, 5);
  EXPECT_EQ(s.sharpening, 2);
  EXPECT_EQ(s.noiseSuppression, 4);
  EXPECT_EQ(s.imageGamma, 1.0);
  EXPECT_EQ(s.monitorGamma, 4.0);
  EXPECT_EQ(s.prefSkinR, 0);
  EXPECT_EQ(s.prefSkinG, 255);
  EXPECT_EQ(s.prefSkinB, 7);
  ASSERT_EQ(CheckArguments({5, 1, 5, 1, 2.5, 0.5, 255, 0, 255}, s), "");
  EXPECT_EQ(s.imageGamma, 2.5);
  EXPECT_EQ(s.monitorGamma, 0.5);
}

// The procedures' part arguments follow the part table, index for index.
TEST(PartArgumentsTest, NameThePartsOfThePartTable) {
  // The two tables are tied by index alone: an entry put in the middle of one of them would shift
  // the names after it and make the wrong part be skipped.
  for (int i = 0; i < kPartArgumentCount; ++i)
    EXPECT_EQ(PartArguments()[i].name, "skip-" + std::string(hosting::kPartNames[i].name));
}

TEST(LastValuesTest, RoundTripAndForeignDataIgnored) {
  AdjustmentSettings s{};
  ASSERT_EQ(CheckArguments({4, 2, 5, 1, 1.8, 2.5, 10, 20, 30}, s), "");
  using hosting::Part;
  SkipParts skip;
  skip.Add(Part::gamma).Add(Part::displayGamma);
  std::vector<uint8_t> data = EncodeLastValues(s, skip);
  AdjustmentSettings back = FixedDefaults();
  SkipParts backSkip;
  ASSERT_TRUE(DecodeLastValues(data.data(), data.size(), back, backSkip));
  // Compares the whole object by bytes, so fields that CheckArguments does not set must survive
  // the round trip as well.
  EXPECT_EQ(std::memcmp(&back, &s, sizeof s), 0);
  EXPECT_TRUE(backSkip == skip);

  // The same two objects go through all three refused calls, one byte too short, a null pointer
  // and an older layout, so the checks at the end cover each of them.
  AdjustmentSettings untouched = FixedDefaults();
  SkipParts untouchedSkip;
  EXPECT_FALSE(DecodeLastValues(data.data(), data.size() - 1, untouched, untouchedSkip));
  EXPECT_FALSE(DecodeLastValues(nullptr, data.size(), untouched, untouchedSkip));
  std::vector<uint8_t> other = data;
  other[3] = 1;  // the layout before the parts were kept
  EXPECT_FALSE(DecodeLastValues(other.data(), other.size(), untouched, untouchedSkip));
  EXPECT_EQ(untouched.contrastEnhancement, kDefaultStrength);
  EXPECT_FALSE(untouchedSkip.Any());
}

TEST(LastValuesTest, DamagedValuesComeBackWithinTheDialogsRanges) {
  AdjustmentSettings s = FixedDefaults();
  s.contrastEnhancement = 9;
  s.noiseSuppression = -2;
  s.imageGamma = 0.0;
  s.monitorGamma = 7.5;
  std::vector<uint8_t> data = EncodeLastValues(s, {});
  AdjustmentSettings back{};
  SkipParts skip;
  ASSERT_TRUE(DecodeLastValues(data.data(), data.size(), back, skip));
  // Strengths move to the nearer bound, 9 to 5 and -2 to 1, and so does the monitor gamma, 7.5 to
  // 4.0. An image gamma of 0.0 instead comes back as 2.2, not as its lower bound of 1.0.
  EXPECT_EQ(back.contrastEnhancement, 5);
  EXPECT_EQ(back.noiseSuppression, 1);
  EXPECT_EQ(back.imageGamma, 2.2);
  EXPECT_EQ(back.monitorGamma, 4.0);
}

TEST_F(PluginHostTest, SavedSettingsComeFromTheGimpSectionOnly) {
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // the settings are loaded. The 5 stands in another host's section and must not show up below.
  std::ofstream(dir_.File("LUSTRADO.INI")) << "[Lustrado.LCLI]\nsharpening=5\n"
                                           << "[Lustrado.GIMP]\ncontrastEnhancement=4\nimageGamma=1.8\n";
  AdjustmentSettings s = LoadSavedSettings();
  EXPECT_EQ(s.contrastEnhancement, 4);
  EXPECT_EQ(s.imageGamma, 1.8);
  EXPECT_EQ(s.sharpening, kDefaultStrength);
  EXPECT_EQ(SettingsFilePath(), dir_.File("LUSTRADO.INI"));
}

TEST_F(PluginHostTest, RunWithLastValuesLimitsSavedValuesAsTheToolDoes) {
  std::ofstream(dir_.File("LUSTRADO.INI")) << "[Lustrado.GIMP]\nmonitorGamma=9\nnoiseSuppression=0\n";
  std::vector<std::string> warnings;
  // No last values stored yet: the saved settings, limited, with a warning each.
  SkipParts skip;
  // Set beforehand to show that the call clears it: a part left over from the caller would
  // otherwise be skipped unasked.
  skip.Add(hosting::Part::skin);
  const AdjustmentSettings s = LastOrSavedSettings(nullptr, 0, skip, &warnings);
  EXPECT_FALSE(skip.Any()) << "no part left out without last values";
  EXPECT_EQ(s.monitorGamma, 4.0);
  EXPECT_EQ(s.noiseSuppression, 1);
  // The warnings come in a fixed field order, noise before monitor gamma, although the file lists
  // them the other way round.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          SettingsFilePath() + ": noiseSuppression=0 is outside 1 to 5; 1 is used",
                          SettingsFilePath() + ": monitorGamma=9 is outside 0.5 to 4; 4 is used",
                      }));
  // Stored last values win over the file.
  AdjustmentSettings last = FixedDefaults();
  last.sharpening = 5;
  const std::vector<uint8_t> data = EncodeLastValues(last, SkipParts().Add(hosting::Part::borders));
  warnings.clear();
  // The file still holds its two values out of range, so the empty warnings show that valid last
  // values leave it out of account.
  EXPECT_EQ(LastOrSavedSettings(data.data(), data.size(), skip, &warnings).sharpening, 5);
  EXPECT_TRUE(skip.Has(hosting::Part::borders));
  EXPECT_TRUE(warnings.empty());
}

TEST_F(PluginHostTest, ConfirmedParametersAreSavedInTheGimpSectionAndKeptOtherHosts) {
  std::ofstream(dir_.File("LUSTRADO.INI")) << "[Lustrado.LCLI]\nsharpening=5\n";
  AdjustmentSettings s{};
  ASSERT_EQ(CheckArguments({2, 4, 1, 5, 1.8, 2.5, 225, 195, 175}, s), "");
  ModuleSession session(s, nullptr, nullptr, nullptr);
  ASSERT_TRUE(session.Ready());
  ASSERT_EQ(session.ConfirmParameters(), noErr);
  EXPECT_TRUE(messages_.empty());

  AdjustmentSettings saved = LoadSavedSettings();
  // Compares the bytes in front of the member unused; what follows from there is not part of this
  // check.
  EXPECT_EQ(std::memcmp(&saved, &s, offsetof(AdjustmentSettings, unused)), 0);
  EXPECT_NE(IniText().find("[Lustrado.LCLI]\nsharpening=5"), std::string::npos) << IniText();
  EXPECT_NE(IniText().find("[Lustrado.GIMP]"), std::string::npos) << IniText();
}

TEST_F(PluginHostTest, AFailedSaveIsToldWithThePathAndIsNoFailure) {
  // A plain file takes the place of the parent folder, so the settings file cannot be created
  // whatever rights the test runs with.
  std::ofstream(dir_.File("missing")) << "a file where a folder should be";
  platform::SetWindowsDirectoryOverride(dir_.File("missing/settings").c_str());
  ModuleSession session(FixedDefaults(), nullptr, nullptr, nullptr);
  EXPECT_EQ(session.ConfirmParameters(), noErr);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(messages_[0].find("Cannot save the options to file " + SettingsFilePath()), std::string::npos)
      << messages_[0];
}

// A small photograph-like image: gradients with some texture.
std::vector<uint8_t> TestImage(int rows, int cols) {
  // Rows of three bytes per pixel without gaps, so callers pass cols * 3 as the row length. In a
  // 60 x 80 image red reaches at most 40 + 148 + 6 = 194, so no value wraps round in its byte.
  std::vector<uint8_t> px(static_cast<size_t>(rows) * cols * 3);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      uint8_t* p = &px[(static_cast<size_t>(y) * cols + x) * 3];
      p[0] = static_cast<uint8_t>(40 + (x * 150) / cols + ((x * y) % 7));
      p[1] = static_cast<uint8_t>(30 + (y * 120) / rows);
      p[2] = static_cast<uint8_t>(60 + ((x + y) * 90) / (rows + cols));
    }
  return px;
}

// Global because RecordProgress gets the two numbers and no pointer to a test; a test that reads
// the list must clear it first.
std::vector<std::pair<int32_t, int32_t>> gReports;
void RecordProgress(int32_t done, int32_t total) { gReports.emplace_back(done, total); }

TEST_F(PluginHostTest, CorrectsInPlaceWithProgressAndEmptiesTheRectangles) {
  gReports.clear();
  const int rows = 60, cols = 80;
  std::vector<uint8_t> px = TestImage(rows, cols);
  const std::vector<uint8_t> before = px;
  AdjustmentSettings s{};
  ASSERT_EQ(CheckArguments({3, 3, 3, 3, 1.8, 2.5, 233, 200, 181}, s), "");
  ModuleSession session(s, InterruptWatch::Abort, RecordProgress, nullptr);
  ASSERT_EQ(session.Correct(px.data(), rows, cols, cols * 3), noErr);
  EXPECT_NE(px, before);
  const HostRect& out = session.Record().outRect;
  EXPECT_EQ(out.bottom - out.top, 0);
  ASSERT_FALSE(gReports.empty());
  double last = 0.0;
  // Progress is compared as a fraction, which must not fall even if the total changes between
  // reports. The total is asserted first because it is the divisor.
  for (auto [done, total] : gReports) {
    ASSERT_GT(total, 0);
    const double f = static_cast<double>(done) / total;
    EXPECT_GE(f, last);
    EXPECT_LE(f, 1.0);
    last = f;
  }
  // The settings file is not touched by a run without the dialog.
  EXPECT_EQ(IniText(), "");
}

TEST_F(PluginHostTest, AnInterruptStopsTheRunThroughAbortProc) {
  const int rows = 40, cols = 50;
  std::vector<uint8_t> px = TestImage(rows, cols);
  ModuleSession session(FixedDefaults(), InterruptWatch::Abort, RecordProgress, nullptr);
  {
    InterruptWatch watch;
    // Raised before the correction starts, so the session finds the interrupt waiting and the
    // result does not depend on timing.
    std::raise(SIGTERM);  // would end the test program without the watch
    EXPECT_EQ(InterruptWatch::Signal(), SIGTERM);
    EXPECT_EQ(session.Correct(px.data(), rows, cols, cols * 3), userAbortStatus);
  }
  // A new watch starts without the old interrupt.
  InterruptWatch again;
  EXPECT_EQ(InterruptWatch::Abort(), 0);
}

// volatile sig_atomic_t is the type a signal handler may portably write and the program read
// afterwards.
volatile std::sig_atomic_t gOwnHandlerRan = 0;
void OwnHandler(int) { gOwnHandlerRan = 1; }

TEST(InterruptWatchTest, GivesThePreviousHandlersBack) {
  struct sigaction own {}, before {};
  own.sa_handler = OwnHandler;
  sigemptyset(&own.sa_mask);
  // Installed before the watch is made, so this is the handler the watch has to give back; the one
  // before it is kept for the last line, which keeps later tests free of it.
  sigaction(SIGHUP, &own, &before);
  { InterruptWatch watch; }
  // raise returns after the handler has run, so the flag can be checked at once.
  std::raise(SIGHUP);
  EXPECT_EQ(gOwnHandlerRan, 1);
  EXPECT_EQ(InterruptWatch::Abort(), 0);
  sigaction(SIGHUP, &before, nullptr);
}

TEST_F(PluginHostTest, RefusesWhatTheRecordCannotName) {
  std::vector<uint8_t> px(16 * 3);
  ModuleSession session(FixedDefaults(), nullptr, nullptr, nullptr);
  EXPECT_EQ(session.Correct(px.data(), 0, 16, 48), badArgumentErr);
  EXPECT_EQ(session.Correct(px.data(), 1, 16, 47), badArgumentErr);  // rows shorter than their pixels
  // The buffer holds 48 bytes, far less than this many rows would need, so the refusal has to come
  // before any pixel is read.
  EXPECT_EQ(session.Correct(px.data(), kMaxSide + 1, 1, 3), badArgumentErr);
  EXPECT_EQ(session.Correct(nullptr, 1, 16, 48), badArgumentErr);
}

}  // namespace
}  // namespace lustrado::gimp
