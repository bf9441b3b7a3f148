/*
 * Plays a host against the module's entry point and checks what comes back: the result, the
 * record's fields, the parameter block, the settings file and the message texts. The fixture gives
 * each test a zeroed record and a scratch settings directory, and turns message boxes into entries
 * in messages_ answered with answer_. The two Continue tests go through DispatchSelector instead
 * of ENTRYPOINT1 and put RecordingRoutine in the shell, so they see the exact arguments passed on
 * without correcting any pixels. Settings flow from the file into the block at the first Start and
 * from there into the pipeline configuration.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "module/entry.h"
#include "pipeline/display_gamma.h"
#include "pipeline/pipeline.h"
#include "platform/platform.h"
#include "ui/preferences.h"

namespace lustrado {
namespace {

namespace fs = std::filesystem;

// A host with its own settings directory and scripted message boxes.
class EntryTest : public ::testing::Test {
 protected:
  // The shell, the preferences and the pipeline keep state outside the record, so they are reset
  // before each test. The resets come before the overrides so that they cannot undo them.
  void SetUp() override {
    platform::ResetPlatformForTests();
    ResetHostShellForTests();
    ResetPreferencesForTests();
    ResetPipelineModuleState();
    // The test name keeps tests of one run apart. The same name can come up again in a later run,
    // hence the remove_all before the directory is created.
    dir_ = fs::temp_directory_path() / ("lustrado_entry_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    platform::SetWindowsDirectoryOverride(dir_.string().c_str());
    platform::SetModuleFileNameOverride("LUSTRADO.8BF");
    // The lambda reads answer_ when the message arrives, so a test can change the answer between
    // calls. It holds this and must not be called once the fixture is gone.
    platform::SetMessageResponder([this](const platform::MessageRequest& m) {
      messages_.push_back(m.text);
      return answer_;
    });
    std::memset(&record_, 0, sizeof record_);
    // The four characters also end the section name used by IniValue and WriteIni, so they have to
    // change together.
    record_.hostSig = 0x3842494Du;  // '8BIM'
    record_.platformData = &platformData_;
  }
  void TearDown() override {
    platform::ResetPlatformForTests();
    fs::remove_all(dir_);
  }

  // result starts at a value no test expects, so a selector that leaves it unwritten is noticed.
  // data is new on each call: whatever lasts from one call to the next lives in record_ or in the
  // module.
  int16_t Call(int16_t selector) {
    intptr_t data = 0;
    int16_t result = 12345;
    ENTRYPOINT1(selector, &record_, &data, &result);
    return result;
  }
  // Dereferences record_.parameters, so a call that creates the block must have come first.
  AdjustmentSettings BlockSettings() const { return LoadBlockSettings(*record_.parameters); }
  std::string IniPath() const { return (dir_ / "LUSTRADO.INI").string(); }
  // The default text tells a key that was never written from one with a value.
  std::string IniValue(const char* key) const {
    char out[64];
    platform::ReadProfileText(IniPath().c_str(), "Lustrado.8BIM", key, "<missing>", out, sizeof out);
    return out;
  }
  // A failed ASSERT leaves only this helper; the calling test records the failure and carries on.
  void WriteIni(const char* key, const char* value) {
    ASSERT_TRUE(platform::WriteProfileText(IniPath().c_str(), "Lustrado.8BIM", key, value));
  }

  fs::path dir_;
  FilterRecord record_;
  HostPlatformData platformData_{nullptr};
  std::vector<std::string> messages_;
  platform::MessageAnswer answer_ = platform::MessageAnswer::yes;
};

// The Windows dialogs are driven by the module tests under Wine (tests/module).
#ifdef _WIN32
constexpr bool kRealDialogs = true;
#else
constexpr bool kRealDialogs = false;
#endif

TEST_F(EntryTest, AboutAndUnknownSelectorsAnswerZeroAndTouchNothing) {
  std::vector<int16_t> selectors = {6, -1, 100};
  // About is called only where no dialog would open and wait for a user.
  if (!kRealDialogs) selectors.push_back(filterSelectorAbout);
  for (int16_t selector : selectors) {
    FilterRecord before = record_;
    EXPECT_EQ(Call(selector), 0) << selector;
    EXPECT_EQ(std::memcmp(&before, &record_, sizeof before), 0) << selector;
  }
  EXPECT_FALSE(fs::exists(IniPath()));
}

TEST_F(EntryTest, FirstStartBuildsTheBlockFromDefaultsAndTheIniFile) {
  WriteIni("sharpening", "5");
  // Trailing text after the digits is ignored, so this reads as 4. Keys absent from the file keep
  // their defaults, as colorCorrection does below.
  WriteIni("contrastEnhancement", "4abc");
  EXPECT_EQ(Call(filterSelectorStart), 0);
  char** const parameters = record_.parameters;  // a copy: the record is packed on Windows
  ASSERT_NE(parameters, nullptr);
  // The block begins with its own master pointer, which points just past itself to the settings.
  // One allocation thus serves as both handle and data.
  EXPECT_EQ(*parameters, reinterpret_cast<char*>(parameters) + sizeof(void*));
  AdjustmentSettings s = BlockSettings();
  EXPECT_EQ(s.sharpening, 5);
  EXPECT_EQ(s.contrastEnhancement, 4);
  EXPECT_EQ(s.colorCorrection, 3);
  EXPECT_EQ(s.monitorGamma, 2.2);
  EXPECT_EQ(s.prefSkinR, 233);
  // The block is kept: a second Start does not read the file again.
  WriteIni("sharpening", "1");
  char** block = record_.parameters;
  EXPECT_EQ(Call(filterSelectorStart), 0);
  EXPECT_EQ(static_cast<char**>(record_.parameters), block);
  EXPECT_EQ(BlockSettings().sharpening, 5);
}

TEST_F(EntryTest, StartWithoutHostGammaAsksNothingAndWritesNothing) {
  // The record is all zero, and a monitor gamma of 0 counts as none given by the host.
  EXPECT_EQ(Call(filterSelectorStart), 0);
  EXPECT_TRUE(messages_.empty());
  EXPECT_FALSE(fs::exists(IniPath()));
}

TEST_F(EntryTest, StartStoresTheHostGammaAndSavesEvenWithoutAQuestion) {
  WriteIni("monitorGamma", "1.8");
  // The cast truncates 118030.3 to 118030, which is 1.800995 when divided by 65536. The file then
  // holds six significant digits, 1.80099, while the block keeps the full value.
  record_.monitor.gamma = static_cast<Fixed>(1.801 * 65536);  // within 0.005 of 1.8
  EXPECT_EQ(Call(filterSelectorStart), 0);
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(BlockSettings().monitorGamma, record_.monitor.gamma / 65536.0);
  EXPECT_EQ(IniValue("monitorGamma"), "1.80099");
  EXPECT_EQ(IniValue("noiseSuppression"), "3");  // every key is written
  EXPECT_EQ(StaticPipelineConfig().monitorGamma, record_.monitor.gamma / 65536.0);
}

// Yes takes the host's gamma and remaps the skin colour to it, no takes the gamma but leaves the
// colour, and cancel makes Start answer -128 with the block unchanged.
TEST_F(EntryTest, StartAsksAboutAChangedMonitorGamma) {
  struct Case {
    platform::MessageAnswer answer;
    int16_t result;
    bool remapped;
  };
  for (Case c : {Case{platform::MessageAnswer::yes, 0, true}, Case{platform::MessageAnswer::no, 0, false},
                 Case{platform::MessageAnswer::cancel, -128, false}}) {
    // With a block still present Start would not read the file again, so every round drops the
    // block and rewrites the keys.
    record_.parameters = nullptr;
    ResetHostShellForTests();
    fs::remove(IniPath());
    messages_.clear();
    answer_ = c.answer;
    WriteIni("monitorGamma", "2.2");
    WriteIni("prefSkinR", "233");
    WriteIni("prefSkinG", "200");
    WriteIni("prefSkinB", "181");
    record_.monitor.gamma = 117965;  // 1.8
    EXPECT_EQ(Call(filterSelectorStart), c.result);
    ASSERT_EQ(messages_.size(), 1u);
    AdjustmentSettings s = BlockSettings();
    if (c.result != 0) {
      EXPECT_EQ(s.monitorGamma, 2.2) << "a cancelled question changes nothing";
      // The test never wrote this key, so finding it would mean that a save took place.
      EXPECT_EQ(IniValue("contrastEnhancement"), "<missing>") << "and saves nothing";
    } else {
      EXPECT_EQ(s.monitorGamma, 117965 / 65536.0);
    }
    // Red sits in the low byte, then green, then blue: 233, 200, 181 pack to 0xB5C8E9. The
    // exponent is old gamma over new, here about 2.2 / 1.8 = 1.222.
    uint32_t expected = c.remapped ? GammaMapColor(233 | (200 << 8) | (181 << 16), 2.2 / (117965 / 65536.0))
                                   : (233 | (200 << 8) | (181 << 16));
    EXPECT_EQ(s.prefSkinR | (s.prefSkinG << 8) | (s.prefSkinB << 16), expected);
  }
}

// Parameters leaves a mark in the module that the next Start uses up. The host's 1.8 differs from
// the stored 2.2 throughout, so only that mark keeps the first Start silent.
TEST_F(EntryTest, ParametersThenStartSkipsTheGammaCheckOnce) {
  if (kRealDialogs) GTEST_SKIP() << "Parameters opens the real dialog here";
  WriteIni("monitorGamma", "2.2");
  record_.monitor.gamma = 117965;
  EXPECT_EQ(Call(filterSelectorParameters), 0);
  EXPECT_EQ(IniValue("monitorGamma"), "2.2");  // written after the (confirmed) dialog
  EXPECT_EQ(Call(filterSelectorStart), 0);
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(BlockSettings().monitorGamma, 2.2);
  // The next Start is not right after Parameters: now the host's gamma is checked.
  EXPECT_EQ(Call(filterSelectorStart), 0);
  EXPECT_EQ(messages_.size(), 1u);
}

TEST_F(EntryTest, FailedSaveAtStartIsReportedAndTheSettingsStillApply) {
  // This string supplies the path of the settings file. It names a place where no file can be
  // created, so the save fails.
  platform::SetStringResourceOverride(1, "/proc/lustrado-cannot-write-here/LUSTRADO.INI");
  record_.monitor.gamma = 3 * 65536;  // the fresh block's defaults already hold 3: no question
  EXPECT_EQ(Call(filterSelectorStart), 0);
  // The single message is the failure report; a gamma question would have made it two. Start still
  // answers 0, since a failed save does not stop the filter.
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(messages_[0].find("/proc/lustrado-cannot-write-here/LUSTRADO.INI"), std::string::npos);
  EXPECT_EQ(StaticPipelineConfig().monitorGamma, 3.0);
}

TEST_F(EntryTest, StartAsksForTheFilterRectangleInThreePlanes) {
  record_.filterRect = HostRect{5, 7, 105, 207};
  // Differs from filterRect in every field, so a Start that copied the rectangle here too would be
  // caught.
  record_.inRect = HostRect{1, 2, 3, 4};
  EXPECT_EQ(Call(filterSelectorPrepare), 0);
  EXPECT_EQ(record_.bufferSpace, 0);
  EXPECT_EQ(Call(filterSelectorStart), 0);
  EXPECT_EQ(record_.outRect.top, 5);
  EXPECT_EQ(record_.outRect.right, 207);
  EXPECT_EQ(record_.inRect.bottom, 3) << "inRect stays as the host set it";
  EXPECT_EQ(record_.inLoPlane, 0);
  EXPECT_EQ(record_.inHiPlane, 2);
  EXPECT_EQ(record_.outLoPlane, 0);
  EXPECT_EQ(record_.outHiPlane, 2);
}

struct RoutineCall {
  uint8_t* data;
  uint32_t rows, cols;
  int32_t left, top, right, bottom, stride;
};
// The image routine is a plain function pointer and cannot carry context, so its arguments and its
// answer pass through globals.
RoutineCall gCall;
Status gRoutineResult = 0;
Status RecordingRoutine(uint8_t** data, uint32_t rows, uint32_t cols, int32_t left, int32_t top, int32_t right,
                        int32_t bottom, int32_t rowStride, ProgressCallback) {
  gCall = {*data, rows, cols, left, top, right, bottom, rowStride};
  return gRoutineResult;
}

// The routine gets coordinates relative to outData, not to the image: {10, 20, 14, 26} becomes 4
// rows and 6 columns with the rectangle 0, 0, 6, 4. A non-zero status is handed back unchanged and
// the rectangles stay; emptying them tells the host that no work is left.
TEST_F(EntryTest, ContinueHandsOverOutDataAndEmptiesTheRectanglesOnlyOnSuccess) {
  const SelectorHandlers handlers = {DoParameters, DoPrepare, DoStart, DoContinue, DoFinish};
  uint8_t pixels[3 * 4 * 6] = {};
  for (Status result : {Status{1}, Status{-108}, Status{0}}) {
    record_.outRect = HostRect{10, 20, 14, 26};
    record_.inRect = record_.outRect;
    record_.outData = pixels;
    record_.outRowBytes = 18;
    // Start is not run in this test, so the shell is given its routine directly.
    HostShell().imageRoutine = RecordingRoutine;
    gRoutineResult = result;
    EXPECT_EQ(DispatchSelector(filterSelectorContinue, &record_, handlers), result);
    EXPECT_EQ(gCall.data, pixels);
    EXPECT_EQ(gCall.rows, 4u);
    EXPECT_EQ(gCall.cols, 6u);
    EXPECT_EQ(gCall.left, 0);
    EXPECT_EQ(gCall.top, 0);
    EXPECT_EQ(gCall.right, 6);
    EXPECT_EQ(gCall.bottom, 4);
    EXPECT_EQ(gCall.stride, 18);
    bool empty = record_.outRect.bottom == 0 && record_.outRect.right == 0 && record_.inRect.bottom == 0 &&
                 record_.inRect.top == 0 && record_.outRect.top == 0;
    EXPECT_EQ(empty, result == 0) << result;
  }
}

// A rectangle upside down or rows that would overlap in the host's buffer:
// refused before the module touches a pixel.
TEST_F(EntryTest, ContinueRefusesAnInvertedRectangleAndOverlappingRows) {
  const SelectorHandlers handlers = {DoParameters, DoPrepare, DoStart, DoContinue, DoFinish};
  uint8_t pixels[3 * 4 * 6] = {};
  struct Case {
    HostRect rect;
    int32_t rowBytes;
    Status expected;
  };
  // Six columns of three bytes need 18 bytes a row, the smallest step accepted. 17 would make rows
  // share a byte, and 0 and -18 are refused as well. The last two cases swap top with bottom and
  // left with right.
  for (const Case& c : {Case{HostRect{10, 20, 14, 26}, 18, noErr}, Case{HostRect{10, 20, 14, 26}, 17, badArgumentErr},
                        Case{HostRect{10, 20, 14, 26}, 0, badArgumentErr},
                        Case{HostRect{10, 20, 14, 26}, -18, badArgumentErr},
                        Case{HostRect{14, 20, 10, 26}, 18, badArgumentErr},
                        Case{HostRect{10, 26, 14, 20}, 18, badArgumentErr}}) {
    SCOPED_TRACE(c.rowBytes);
    record_.outRect = c.rect;
    record_.inRect = c.rect;
    record_.outData = pixels;
    record_.outRowBytes = c.rowBytes;
    HostShell().imageRoutine = RecordingRoutine;
    gRoutineResult = noErr;
    // Cleared each round, so a null data pointer afterwards proves that the routine was not
    // called.
    gCall = {};
    EXPECT_EQ(DispatchSelector(filterSelectorContinue, &record_, handlers), c.expected);
    EXPECT_EQ(gCall.data != nullptr, c.expected == noErr);
  }
}

}  // namespace
}  // namespace lustrado
