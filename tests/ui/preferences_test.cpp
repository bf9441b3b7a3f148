/*
 * Drives the preferences dialog's logic without a window, using in-memory controls and scripted
 * answers to its message boxes. Most tests write settings into a host parameter block, open the
 * dialog on it, edit control texts as a user would and press OK; they then compare the texts, the
 * messages raised and the settings left in the block. The remaining tests call the parsing,
 * limiting, scrolling, centring and gamma helpers directly. Platform and dialog state outlive a
 * single test, so the fixture resets them first, and answers must be queued before the call that
 * asks for them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "pipeline/display_gamma.h"
#include "platform/platform.h"
#include "resources/strings.h"
#include "resources/dialog_ids.h"
#include "ui/preferences.h"

namespace lustrado {
namespace {

// The dialog's controls as plain values, so that the dialog logic runs here.
class FakeControls final : public PreferencesControls {
 public:
  // Reading an id that was never set creates an empty entry and yields an empty string; longer
  // texts are cut to fit size, terminator included.
  void GetText(int id, char* out, size_t size) override { std::snprintf(out, size, "%s", text[id].c_str()); }
  void SetText(int id, const char* t) override { text[id] = t; }
  int ScrollPosition(int id) override { return scroll[id]; }
  void SetScrollRangeAndPosition(int id, int low, int high, int position) override {
    range[id] = {low, high};
    scroll[id] = position;
  }
  void SetScrollPosition(int id, int position) override { scroll[id] = position; }
  // Stored inverted, so a control nobody has touched reads as enabled through the map's default of
  // false.
  void EnableControl(int id, bool enabled) override { disabled[id] = !enabled; }
  void ShowControl(int id, bool shown) override { visible[id] = shown; }
  // Any distinct non-null value will do: the tests only compare it with a message's owner.
  platform::WindowHandle Window() override { return this; }

  std::map<int, std::string> text;
  std::map<int, int> scroll;
  std::map<int, std::pair<int, int>> range;
  std::map<int, bool> disabled, visible;
};

class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetPlatformForTests();
    ResetPreferencesForTests();
    // Answers are consumed front first, one per message. Once the queue is empty, the default for
    // the message's buttons is used, so a test that expects no message needs no answers.
    platform::SetMessageResponder([this](const platform::MessageRequest& m) {
      shown.push_back(m);
      shownText.push_back(m.text);
      shownCaption.push_back(m.caption);  // the request's texts live only during the call
      platform::MessageAnswer a = answers.empty() ? platform::DefaultAnswer(m.buttons) : answers.front();
      if (!answers.empty()) answers.erase(answers.begin());
      return a;
    });
    settings = FixedDefaults();
    // The block imitates a host handle: its first bytes hold a pointer to the settings stored
    // right behind them. As that pointer refers to the vector's own buffer, the vector must not be
    // resized or reallocated afterwards.
    block.resize(sizeof(void*) + sizeof(AdjustmentSettings));
    char* data = block.data() + sizeof(void*);
    std::memcpy(block.data(), &data, sizeof data);
    // A zeroed record means no monitor gamma and no colour picker from the host; tests that want
    // either set it before Open.
    std::memset(&record, 0, sizeof record);
    record.parameters = reinterpret_cast<char**>(block.data());
  }
  // The responder captured this fixture's address, so it must not stay installed once the test
  // object is gone.
  void TearDown() override { platform::ResetPlatformForTests(); }

  // Copies settings into the block before the dialog reads it, so a test has to change settings
  // before calling this.
  void Open() {
    StoreBlockSettings(*record.parameters, settings);
    PreferencesInitialise(controls, &record);
  }
  // Reads back through the handle, so it shows what the host would find rather than what the
  // controls display.
  AdjustmentSettings Stored() const { return LoadBlockSettings(*record.parameters); }

  AdjustmentSettings settings;
  std::vector<char> block;
  FilterRecord record;
  FakeControls controls;
  std::vector<platform::MessageRequest> shown;
  std::vector<std::string> shownText;
  std::vector<std::string> shownCaption;
  std::vector<platform::MessageAnswer> answers;
};

TEST(GammaText, ReadsTheLocaleSeparatorAndStopsAtTheFirstStrayCharacter) {
  platform::ResetPlatformForTests();
  struct Case {
    const char* separator;
    const char* text;
    double value;
  };
  // A dot is accepted even when the locale uses a comma, and a second separator ends the number:
  // "1,2,3" gives 1.2.
  const Case cases[] = {
      {",", "0,8", 0.8}, {",", "2,2", 2.2}, {",", "2.2", 2.2}, {".", "  1.5x", 1.5},
      {".", "abc", 0.0}, {".", "", 0.0},    {",", "1,2,3", 1.2}, {nullptr, "2.5", 2.5},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(platform::WriteLocaleString("sDecimal", c.separator));
    EXPECT_EQ(ConvertGammaText(c.text), c.value) << c.text << " with " << (c.separator ? c.separator : "default");
  }
  // There is no fixture here to undo the separator, which would otherwise carry over into later
  // tests.
  platform::ResetPlatformForTests();
}

TEST(Limits, BoundsAreInclusiveAndANonNumberTakesTheLowerBound) {
  struct Case {
    double in, low, high, out;
    bool changed;
  };
  // NaN compares false with both bounds, so two plain range checks would let it through; the last
  // row requires it to become 1.0 and to be reported as changed.
  const Case cases[] = {{0.5, 0.5, 4.0, 0.5, false}, {4.0, 0.5, 4.0, 4.0, false}, {5.0, 0.5, 4.0, 4.0, true},
                        {0.0, 0.5, 4.0, 0.5, true},  {0.9, 1.0, 2.5, 1.0, true},  {NAN, 1.0, 2.5, 1.0, true}};
  for (const Case& c : cases) {
    double v = c.in;
    EXPECT_EQ(LimitDouble(v, c.low, c.high), c.changed) << c.in;
    EXPECT_EQ(v, c.out) << c.in;
  }
  int32_t red = 300, green = -5, blue = 181;
  EXPECT_TRUE(LimitInt(red, 0, 255));
  EXPECT_TRUE(LimitInt(green, 0, 255));
  EXPECT_FALSE(LimitInt(blue, 0, 255));
  EXPECT_EQ(red, 255);
  EXPECT_EQ(green, 0);
  EXPECT_EQ(ParseDecimalInt(" -12px"), -12);
  EXPECT_EQ(ParseDecimalInt("x"), 0);
  // Saturating matters for the limit that follows: INT32_MAX is then cut to 255, whereas a wrapped
  // value could turn negative or land within the range.
  EXPECT_EQ(ParseDecimalInt("99999999999999999999"), INT32_MAX);
  // Unlike LimitInt, which turns -5 into 0, this sends values beyond either end to 255. A plain
  // byte cast would give 253 for -3.
  EXPECT_EQ(PickerStartComponent(-3), 255);
  EXPECT_EQ(PickerStartComponent(0), 0);
  EXPECT_EQ(PickerStartComponent(256), 255);
}

TEST(ScrollBars, StepWithinOneToFiveAndIgnoreTracking) {
  struct Case {
    int current, code, thumb, next;
  };
  // A result of -1 means leave the position alone. Page codes move by one just as line codes do,
  // and the thumb value counts only for scrollThumbPosition.
  const Case cases[] = {
      {1, scrollLineLeft, 0, 1},  {3, scrollLineLeft, 0, 2},   {3, scrollPageLeft, 0, 2},  {5, scrollLineRight, 0, 5},
      {4, scrollPageRight, 0, 5}, {4, scrollLeft, 0, 1},       {2, scrollRight, 0, 5},     {2, scrollThumbPosition, 4, 4},
      {2, scrollThumbTrack, 4, -1}, {2, scrollEndScroll, 0, -1}, {2, 99, 0, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(NextScrollPosition(c.current, c.code, c.thumb), c.next) << c.code;
}

TEST(Centring, HalvesTruncateTowardsZero) {
  int32_t x, y;
  CenteredOrigin({0, 0, 101, 51}, {100, 200, 400, 500}, x, y);
  EXPECT_EQ(x, 199);  // (100 + 400 + 0 - 101) / 2 = 199.5 -> 199
  EXPECT_EQ(y, 324);
  // The whole sum is halved with truncation; an arithmetic right shift would round -200.5 down to
  // -201.
  CenteredOrigin({0, 0, 301, 301}, {-100, -100, 0, 0}, x, y);
  EXPECT_EQ(x, -200);  // -401 / 2 = -200.5 -> -200
  EXPECT_EQ(y, -200);
}

TEST_F(PreferencesTest, HelpButtonFollowsString11) {
  for (const char* context : {"", "0", "1100"}) {
    platform::SetStringResourceOverride(IDS_HELP_CONTEXT, context);
    controls.visible.clear();
    Open();
    bool expectShown = std::strcmp(context, "1100") == 0;
    // The count is tested first, so never calling ShowControl and calling it with false both pass
    // as hidden.
    EXPECT_EQ(controls.visible.count(IDC_HELP_BUTTON) == 1 && controls.visible[IDC_HELP_BUTTON], expectShown)
        << '"' << context << '"';
  }
}

TEST_F(PreferencesTest, InitialisationFillsTheControls) {
  settings.sharpening = 5;
  settings.imageGamma = 1.8;
  Open();
  EXPECT_EQ(controls.scroll[IDC_SHARPENING], 5);
  EXPECT_EQ(controls.range[IDC_CONTRAST], std::make_pair(1, 5));
  EXPECT_EQ(controls.text[IDC_SKIN_RED], "233");
  EXPECT_EQ(controls.text[IDC_MONITOR_GAMMA], "2.20");
  EXPECT_EQ(controls.text[IDC_IMAGE_GAMMA], "1.80");
  EXPECT_FALSE(controls.disabled[IDC_MONITOR_GAMMA]);
}

TEST_F(PreferencesTest, ColourOutOfRangeIsLimitedAndCancelStops) {
  Open();
  controls.text[IDC_SKIN_RED] = "300";
  controls.text[IDC_SKIN_GREEN] = "-5";
  answers = {platform::MessageAnswer::cancel};
  EXPECT_FALSE(PreferencesOk(controls));
  // Two components are out of range, yet they share a single message.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shownText[0], "Color values must be between 0 and 255. Closest value inserted.");
  EXPECT_EQ(shownCaption[0], "Value out of range");
  EXPECT_EQ(shown[0].icon, platform::MessageIcon::warning);
  EXPECT_EQ(shown[0].buttons, platform::MessageButtons::okCancel);
  EXPECT_EQ(shown[0].owner, controls.Window());
  // The corrected texts stay in the controls even though the user cancelled.
  EXPECT_EQ(controls.text[IDC_SKIN_RED], "255");
  EXPECT_EQ(controls.text[IDC_SKIN_GREEN], "0");
  EXPECT_EQ(Stored().prefSkinR, 233) << "the block changes only at a completed OK";
}

TEST_F(PreferencesTest, GammaWarningsShowTheLimitWithG) {
  Open();
  controls.text[IDC_MONITOR_GAMMA] = "5";
  controls.text[IDC_IMAGE_GAMMA] = "0.9";
  // Answers in order: the monitor limit, the image limit, then the gamma question, raised because
  // 4.0 differs from the opening 2.2. Answering no still completes the OK.
  answers = {platform::MessageAnswer::ok, platform::MessageAnswer::ok, platform::MessageAnswer::no};
  EXPECT_TRUE(PreferencesOk(controls));
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shownText[0], "Actual gamma must be between 0.5 and 4.0. Closest value inserted.");
  EXPECT_EQ(shownText[1], "Intended gamma must be between 1.0 and 2.5. Closest value inserted.");
  // Opening writes two decimals, as in "2.20", but a limited value is written in its shortest
  // form.
  EXPECT_EQ(controls.text[IDC_MONITOR_GAMMA], "4");
  EXPECT_EQ(controls.text[IDC_IMAGE_GAMMA], "1");
  EXPECT_EQ(shown[2].owner, nullptr) << "the gamma question has no owner";
  EXPECT_EQ(shown[2].buttons, platform::MessageButtons::yesNoCancel);
  EXPECT_EQ(Stored().monitorGamma, 4.0);
  EXPECT_EQ(Stored().imageGamma, 1.0);
}

TEST_F(PreferencesTest, HostGammaDisablesTheEditAndIsStoredExactly) {
  record.monitor.gamma = 117965;
  Open();
  EXPECT_TRUE(controls.disabled[IDC_MONITOR_GAMMA]);
  EXPECT_EQ(controls.text[IDC_MONITOR_GAMMA], "1.80");
  answers = {platform::MessageAnswer::no};
  EXPECT_TRUE(PreferencesOk(controls));
  EXPECT_EQ(shown.size(), 1u);
  // The quotient is about 1.800003 while the edit shows 1.80, so a value parsed back from the text
  // would fail this exact comparison.
  EXPECT_EQ(Stored().monitorGamma, 117965 / 65536.0);
}

TEST_F(PreferencesTest, DefaultsReplaceTheOpeningGamma) {
  settings.monitorGamma = 1.8;
  settings.contrastEnhancement = 5;
  Open();
  PreferencesDefaults(controls);
  EXPECT_EQ(controls.scroll[IDC_CONTRAST], 3);
  EXPECT_EQ(controls.text[IDC_MONITOR_GAMMA], "2.20");
  EXPECT_TRUE(PreferencesOk(controls));
  // The gamma went from 1.8 to 2.2 without a question, because loading the defaults also replaces
  // the value that OK compares against.
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(Stored().contrastEnhancement, 3);
}

int16_t gHostAnswer = 0;
ColorServicesInfo gSeen;
// A plain function pointer cannot capture, so the answer and the request seen travel through
// globals. The components are overwritten even when the answer is a refusal, which lets a test
// show that they are then discarded.
int16_t FakeHostPicker(ColorServicesInfo* info) {
  gSeen = *info;
  info->colorComponents[0] = 0x110;  // only the low byte counts
  info->colorComponents[1] = 20;
  info->colorComponents[2] = 30;
  return gHostAnswer;
}

TEST_F(PreferencesTest, HostPickerIsFilledAsTheHostExpectsAndMarksThePick) {
  record.colorServices = FakeHostPicker;
  SetHostColorServices(FakeHostPicker);
  Open();
  controls.text[IDC_SKIN_RED] = "-3";
  gHostAnswer = 0;
  PreferencesColorPicker(controls);
  EXPECT_EQ(gSeen.infoSize, static_cast<int32_t>(sizeof(ColorServicesInfo)));  // 36 in the module
  EXPECT_EQ(gSeen.selector, plugIncolorServicesChooseColor);
  // The typed -3 reaches the host as 255, the rule of PickerStartComponent, not as the 0 that OK
  // would insert.
  EXPECT_EQ(gSeen.colorComponents[0], 255);
  EXPECT_EQ(gSeen.colorComponents[1], 200);
  EXPECT_EQ(gSeen.colorComponents[3], 0);
  // 0x110 is 272; its low byte 0x10 is 16.
  EXPECT_EQ(controls.text[IDC_SKIN_RED], "16");
  EXPECT_EQ(controls.text[IDC_SKIN_BLUE], "30");
  // Without a pick this edit would bring up the gamma question, so an empty message list shows
  // that the pick suppresses it.
  controls.text[IDC_MONITOR_GAMMA] = "1.8";
  EXPECT_TRUE(PreferencesOk(controls));
  EXPECT_TRUE(shown.empty()) << "a picked colour needs no gamma question";
}

TEST_F(PreferencesTest, HostPickerRefusalChangesNothing) {
  SetHostColorServices(FakeHostPicker);
  uint8_t rgb[3] = {1, 2, 3};
  gHostAnswer = -128;
  EXPECT_EQ(PickColorWithHost(rgb, "Preferred skin tone:"), -128);
  EXPECT_EQ(rgb[0], 1);
  SetHostColorServices(nullptr);
  // With no host picker the result is also 0 and the colour stays as it was, so 0 alone does not
  // prove that a colour was picked.
  EXPECT_EQ(PickColorWithHost(rgb, "x"), 0);
  EXPECT_EQ(rgb[2], 3);
}

TEST_F(PreferencesTest, WindowsPickerThatCannotOpenIsACancel) {
#ifdef _WIN32
  GTEST_SKIP() << "the real colour dialog opens here";
#endif
  Open();
  PreferencesColorPicker(controls);  // natively there is no colour dialog
  EXPECT_EQ(controls.text[IDC_SKIN_RED], "233");
  controls.text[IDC_MONITOR_GAMMA] = "1.8";
  answers = {platform::MessageAnswer::no};
  EXPECT_TRUE(PreferencesOk(controls));
  EXPECT_EQ(shown.size(), 1u) << "no pick, so the question is asked";
}

TEST_F(PreferencesTest, MonitorGammaCheckAnswers) {
  struct Case {
    double a, b;
    platform::MessageAnswer answer;
    Status status;
    bool asked, remapped;
  };
  // A difference of 0.004 counts as equal and asks nothing. Only yes remaps the skin colour; no
  // keeps it and succeeds, while cancel keeps it and returns -128.
  const Case cases[] = {
      {2.2, 2.204, platform::MessageAnswer::yes, 0, false, false},
      {2.2, 1.8, platform::MessageAnswer::yes, 0, true, true},
      {2.2, 1.8, platform::MessageAnswer::no, 0, true, false},
      {2.2, 1.8, platform::MessageAnswer::cancel, -128, true, false},
  };
  for (const Case& c : cases) {
    shown.clear();
    answers = {c.answer};
    AdjustmentSettings s = FixedDefaults();
    EXPECT_EQ(MonitorGammaCheck(s, c.a, c.b), c.status);
    EXPECT_EQ(shown.size(), c.asked ? 1u : 0u);
    // For 2.2 against 1.8 the exponent is about 1.222, so 233 maps to about 228.4; adding 0.5 and
    // truncating gives 228.
    uint8_t r = c.remapped ? static_cast<uint8_t>(std::trunc(255.0 * std::pow(233 / 255.0, c.a / c.b) + 0.5)) : 233;
    EXPECT_EQ(s.prefSkinR, r);
    if (c.asked) {
      EXPECT_EQ(shownCaption[0], "Lustrado");
    }
  }
}

}  // namespace
}  // namespace lustrado
