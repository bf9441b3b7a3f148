// The settings record, its defaults and its INI file, run against the real
// profile functions of the platform (natively the posix layer, under Wine
// the Windows functions).
#include "host/settings.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/pipeline.h"
#include "platform/platform.h"
#include "stages/tone/gamma_estimation.h"
#include "tests/platform/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace lustrado {
namespace {

using lustrado::testing::TempDir;

// The first character sits in the highest byte: 0x38 is '8' and 0x4D is 'M'. ComputeSectionName
// writes the characters in that order.
constexpr uint32_t k8BIM = 0x3842494D;  // '8BIM'

// Reads in binary and drops the carriage returns, so one expected text serves both platforms. A
// missing file reads as an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;  // Windows writes CR LF
  return out;
}

// Replaces any existing content and writes the bytes unchanged. The stream is closed on return, so
// the code under test sees the complete file.
void Spill(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// The expected skin tone, computed independently of the code under test: 255 * (c / 255)^x,
// rounded to the nearest integer. For c = 200 and x = 2.2 / 1.8 the power gives about 189.49, and
// adding 0.5 and truncating yields 189. With x = 1 the value stays as it is.
uint8_t Remap(uint8_t c, double x) { return static_cast<uint8_t>(std::trunc(255.0 * std::pow(c / 255.0, x) + 0.5)); }

// Redirects the settings file into a temporary directory, so the tests use the real profile
// functions without touching a user's settings.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetPlatformForTests();
    // Both overrides must follow the reset and precede ComputeIniPath, which builds the path from
    // them.
    platform::SetWindowsDirectoryOverride(dir_.Path().c_str());
    platform::SetModuleFileNameOverride("LUSTRADO.8BF");
    // A length of 0 means there is no path. The failure is fatal, so no test body runs with an
    // empty file name.
    ASSERT_GT(ComputeIniPath(path_, sizeof path_), 0u);
    ComputeSectionName(k8BIM, section_, sizeof section_);
  }
  void TearDown() override {
    // Null brings back the default. The number display test changes these two strings, and other
    // tests must not inherit its separator or its leading zero rule.
    platform::WriteLocaleString("sDecimal", nullptr);
    platform::WriteLocaleString("iLzero", nullptr);
    platform::ResetPlatformForTests();
  }

  // ReadSettings only overwrites what the file supplies, so the defaults put in first show through
  // for every key that is missing.
  AdjustmentSettings ReadOverDefaults() {
    AdjustmentSettings s = FixedDefaults();
    EXPECT_EQ(ReadSettings(s, path_, section_), noErr);
    return s;
  }

  TempDir dir_;
  char path_[kIniPathCapacity] = {};
  char section_[kSectionCapacity] = {};
};

// Pins the literal numbers. Other tests take FixedDefaults() itself as the expected value and
// would not notice a change in it.
TEST(SettingsDefaults, FixedDefaults) {
  const AdjustmentSettings s = FixedDefaults();
  EXPECT_EQ(s.contrastEnhancement, 3);
  EXPECT_EQ(s.colorCorrection, 3);
  EXPECT_EQ(s.sharpening, 3);
  EXPECT_EQ(s.noiseSuppression, 3);
  EXPECT_EQ(s.imageGamma, 2.2);
  EXPECT_EQ(s.monitorGamma, 2.2);
  EXPECT_EQ(s.prefSkinR, 233);
  EXPECT_EQ(s.prefSkinG, 200);
  EXPECT_EQ(s.prefSkinB, 181);
}

TEST(SettingsDefaults, ForAMonitorGamma) {
  const struct {
    // The image gamma follows the host's monitor gamma but is held to limits: 0.8 is raised to 1.0
    // and 3.0 is lowered to 2.2. The monitor gamma itself is taken over unchanged.
    double host, image;
  } cases[] = {{2.2, 2.2}, {1.8, 1.8}, {0.8, 1.0}, {3.0, 2.2}};
  for (const auto& c : cases) {
    const AdjustmentSettings s = DefaultsForMonitorGamma(c.host);
    EXPECT_EQ(s.imageGamma, c.image) << c.host;
    EXPECT_EQ(s.monitorGamma, c.host) << c.host;
    EXPECT_EQ(s.contrastEnhancement, 3);
    EXPECT_EQ(s.noiseSuppression, 3);
    // The default skin tone is meant for gamma 2.2, so a host gamma of 1.8 gives an exponent of
    // about 1.22, which darkens it, and 3.0 gives about 0.73, which brightens it.
    const double x = 2.2 / c.host;
    EXPECT_EQ(s.prefSkinR, Remap(233, x)) << c.host;
    EXPECT_EQ(s.prefSkinG, Remap(200, x)) << c.host;
    EXPECT_EQ(s.prefSkinB, Remap(181, x)) << c.host;
  }
  // At the fixed defaults' own gamma nothing moves.
  const AdjustmentSettings same = DefaultsForMonitorGamma(2.2), fixed = FixedDefaults();
  EXPECT_EQ(std::memcmp(&same, &fixed, offsetof(AdjustmentSettings, unused)), 0);
  // A brighter monitor needs darker values for the same light: 1.8 lowers them.
  const AdjustmentSettings s18 = DefaultsForMonitorGamma(1.8);
  // By the formula in Remap the green value falls from 200 to 189.
  EXPECT_LT(s18.prefSkinG, 200);
}

TEST(SettingsWordsLayout, EachFieldWhereTheSettersLookForIt) {
  AdjustmentSettings s = FixedDefaults();
  // Every field gets a value of its own, so a getter reading the wrong place returns a visibly
  // wrong number.
  s.contrastEnhancement = 1;
  s.colorCorrection = 5;
  s.sharpening = 2;
  s.noiseSuppression = 4;
  s.imageGamma = 1.8;
  s.monitorGamma = 2.5;
  s.prefSkinR = 10;
  s.prefSkinG = 20;
  s.prefSkinB = 30;
  const SettingsWords w = ToSettingsWords(s);
  EXPECT_EQ(ContrastStrengthOf(w), 1);
  EXPECT_EQ(ColorCorrectionOf(w), 5);
  EXPECT_EQ(SharpeningOf(w), 2);
  EXPECT_EQ(NoiseSuppressionOf(w), 4);
  EXPECT_EQ(ImageGammaOf(w), 1.8);
  EXPECT_EQ(MonitorGammaOf(w), 2.5);
  // Red is in the lowest byte: 10 + 20 * 256 + 30 * 65536 = 1971210, or 0x1E140A.
  EXPECT_EQ(PrefSkinPackedOf(w), 10u | 20u << 8 | 30u << 16);
  // The words are the record's own 32 bytes on this little-endian platform.
  EXPECT_EQ(std::memcmp(&w, &s, 27), 0);
}

TEST_F(SettingsFile, PathAndSectionFromTheModuleName) {
  // The module's extension 8BF is replaced by INI, and the directory is the overridden one.
  EXPECT_EQ(std::string(path_), dir_.Path() + platform::kPathSeparator + "LUSTRADO.INI");
  EXPECT_STREQ(section_, "Lustrado.8BIM");
  char other[kSectionCapacity];
  // A different host signature gives a different section, so several hosts can keep separate
  // settings in one file.
  ComputeSectionName(0x50535037, other, sizeof other);  // 'PSP7'
  EXPECT_STREQ(other, "Lustrado.PSP7");
}

TEST_F(SettingsFile, PathCases) {
  const std::string sep(1, platform::kPathSeparator);
  // A local buffer, so the path the fixture computed stays as it was.
  char path[kIniPathCapacity];
  // A directory that already ends with the separator gets no second one.
  const std::string withSep = dir_.Path() + sep;
  platform::SetWindowsDirectoryOverride(withSep.c_str());
  ComputeIniPath(path, sizeof path);
  EXPECT_EQ(std::string(path), withSep + "LUSTRADO.INI");
  // A module name without an extension gets one; a dot in a directory name
  // is not the module's extension.
  const std::string dotted = dir_.Path() + sep + "my.dir";
  platform::SetWindowsDirectoryOverride(dotted.c_str());
  platform::SetModuleFileNameOverride("LUSTRADO");
  ComputeIniPath(path, sizeof path);
  EXPECT_EQ(std::string(path), dotted + sep + "LUSTRADO.INI");
  // String 1, when not empty, is the whole path.
  platform::SetStringResourceOverride(1, "elsewhere.ini");
  ComputeIniPath(path, sizeof path);
  EXPECT_STREQ(path, "elsewhere.ini");
  // A path that does not fit is no path (not a cut one naming another file).
  platform::SetStringResourceOverride(1, nullptr);
  // LUSTRADO.INI alone has 12 characters, so 8 bytes are too few whatever the directory is.
  char tiny[8];
  // Both signs of failure are checked: the length is 0 and the buffer holds an empty string
  // instead of a fragment.
  EXPECT_EQ(ComputeIniPath(tiny, sizeof tiny), 0u);
  EXPECT_STREQ(tiny, "");
}

// The fixture creates no settings file. Reading then still returns noErr, since a first start
// without a file is not an error.
TEST_F(SettingsFile, MissingFileKeepsEveryDefault) {
  const AdjustmentSettings s = ReadOverDefaults(), d = FixedDefaults();
  EXPECT_EQ(std::memcmp(&s, &d, offsetof(AdjustmentSettings, unused)), 0);
}

TEST_F(SettingsFile, OnlySharpeningInTheSection) {
  // The line ends in a bare LF, as an editor might leave it, and the other eight keys are absent.
  Spill(path_, std::string("[") + section_ + "]\nsharpening=5\n");
  AdjustmentSettings expected = FixedDefaults();
  expected.sharpening = 5;
  const AdjustmentSettings s = ReadOverDefaults();
  EXPECT_EQ(std::memcmp(&s, &expected, offsetof(AdjustmentSettings, unused)), 0);
}

// Integers are read up to the first character that does not fit, so "4abc" is 4 and "x" is 0,
// which is then raised to 1. An empty text keeps the default. Strengths are cut to 16 bits before
// being limited to 1 to 5: 65541 is 65536 + 5 and reads as 5.
TEST_F(SettingsFile, ValueTextsAndWhatTheyRead) {
  // Strengths and gammas outside what the stages take are made safe on the way in.
  const struct {
    const char* key;
    const char* text;
    // Gammas that are zero, negative, unreadable or too large for a double fall back to 2.2. "1,8"
    // stops at the comma and gives 1.0, as the file uses a point in every locale. Colours are not
    // limited but wrap to a byte: 300 - 256 = 44, and -1 becomes 255. The preferences dialog, in
    // contrast, limits 300 to 255.
    double expected;
  } cases[] = {
      {"contrastEnhancement", "4abc", 4},  {"contrastEnhancement", "", 3},  {"contrastEnhancement", " 2", 2},
      {"contrastEnhancement", "9", 5},     {"contrastEnhancement", "-3", 1}, {"contrastEnhancement", "x", 1},
      {"colorCorrection", "65541", 5},     {"imageGamma", "1.8xyz", 1.8},   {"imageGamma", "", 2.2},
      {"imageGamma", "0", 2.2},            {"imageGamma", "-1.5", 2.2},     {"imageGamma", "abc", 2.2},
      {"imageGamma", "1e999", 2.2},        {"monitorGamma", " 2.5e0", 2.5}, {"monitorGamma", "1,8", 1.0},
      {"prefSkinR", "300", 44},            {"prefSkinR", "", 233},          {"prefSkinB", "-1", 255},
  };
  for (const auto& c : cases) {
    // Each case starts without a file, so a key written by an earlier row cannot influence it.
    std::remove(path_);
    ASSERT_TRUE(platform::WriteProfileText(path_, section_, c.key, c.text));
    const AdjustmentSettings s = ReadOverDefaults();
    // No row expects 0, so a row with a key that is not handled below fails instead of passing
    // unnoticed.
    double got = 0;
    const std::string key = c.key;
    if (key == "contrastEnhancement") got = s.contrastEnhancement;
    if (key == "colorCorrection") got = s.colorCorrection;
    if (key == "imageGamma") got = s.imageGamma;
    if (key == "monitorGamma") got = s.monitorGamma;
    if (key == "prefSkinR") got = s.prefSkinR;
    if (key == "prefSkinB") got = s.prefSkinB;
    EXPECT_EQ(got, c.expected) << c.key << "=\"" << c.text << '"';
  }
}

TEST_F(SettingsFile, WritesEveryKeyInTableOrder) {
  AdjustmentSettings s = FixedDefaults();
  s.contrastEnhancement = 1;
  s.noiseSuppression = 5;
  s.imageGamma = 1.8;
  s.monitorGamma = 0.5;
  s.prefSkinB = 255;
  ASSERT_EQ(WriteSettings(s, path_, section_), noErr);
  // Pins the order of the keys and the number format: gammas use a point and no padding zeros, so
  // 0.5 is not written as 0.50.
  EXPECT_EQ(Slurp(path_),
            "[Lustrado.8BIM]\ncontrastEnhancement=1\ncolorCorrection=3\nsharpening=3\nnoiseSuppression=5\n"
            "imageGamma=1.8\nmonitorGamma=0.5\nprefSkinR=233\nprefSkinG=200\nprefSkinB=255\n");
  // Starts from the defaults, so the five changed values can only come from the file. The monitor
  // gamma of 0.5 must survive too: reading does not raise it to the 1.0 that limits the image
  // gamma.
  AdjustmentSettings back = FixedDefaults();
  ASSERT_EQ(ReadSettings(back, path_, section_), noErr);
  EXPECT_EQ(std::memcmp(&back, &s, offsetof(AdjustmentSettings, unused)), 0);
}

TEST_F(SettingsFile, OtherSectionsOfTheFileSurvive) {
  const std::string others = "[Other]\r\nalpha=1\r\n";
  const std::string tail = "[Lustrado.PSP7]\r\nsharpening=1\r\n";
  // The section to be rewritten lies between two others and contains a key that the settings do
  // not know, so damage on either side or inside it would show.
  Spill(path_, others + "[Lustrado.8BIM]\r\nsharpening=2\r\nforeign=x\r\n" + tail);
  AdjustmentSettings s = FixedDefaults();
  ASSERT_EQ(WriteSettings(s, path_, section_), noErr);
  // Read without Slurp, because the CR LF line ends of the other sections are part of what must be
  // preserved.
  std::ifstream in(path_, std::ios::binary);
  std::ostringstream raw;
  raw << in.rdbuf();
  // rfind with position 0 tests for a prefix: the file must still begin with exactly this text.
  EXPECT_EQ(raw.str().rfind(others, 0), 0u) << raw.str();
  EXPECT_NE(raw.str().find(tail), std::string::npos) << raw.str();
  char foreign[8];
  platform::ReadProfileText(path_, section_, "foreign", "", foreign, sizeof foreign);
  EXPECT_STREQ(foreign, "x");
  // The same key exists in both sections. Only the one in this host's section may change, from 2
  // to the default 3.
  EXPECT_EQ(platform::ReadProfileInt(path_, "Lustrado.PSP7", "sharpening", 0), 1);
  EXPECT_EQ(platform::ReadProfileInt(path_, section_, "sharpening", 0), 3);
}

TEST_F(SettingsFile, UnwritableFileStopsAndTheMessageNamesTheFullPath) {
  // A file where the settings' directory should be: no key can be written,
  // whoever runs the test.
  const std::string blocker = dir_.File("blocker");
  Spill(blocker, "not a directory");
  platform::SetWindowsDirectoryOverride(blocker.c_str());
  char path[kIniPathCapacity];
  // The path is still computed, since nothing checks whether the directory exists. The failure
  // appears only when writing.
  ASSERT_GT(ComputeIniPath(path, sizeof path), 0u);
  EXPECT_EQ(WriteSettings(FixedDefaults(), path, section_), -1);
  // The failed attempt must leave the blocking file as it was.
  EXPECT_EQ(Slurp(blocker), "not a directory");

  std::vector<platform::MessageRequest> shown;
  std::vector<std::string> texts;
  platform::SetMessageResponder([&](const platform::MessageRequest& r) {
    shown.push_back(r);
    // The request only points at its texts, which may be gone after the call, so they are copied
    // here. The later checks read the pointed-to text only from this copy.
    texts.push_back(std::string(r.caption) + "|" + r.text);
    return platform::MessageAnswer::ok;
  });
  ShowSaveFailure(path);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].owner, nullptr);
  EXPECT_EQ(shown[0].icon, platform::MessageIcon::error);
  EXPECT_EQ(shown[0].buttons, platform::MessageButtons::ok);
  // Compares just the beginning, up to "Make sure", so the advice that follows can be reworded.
  // The full path must appear in it, to tell the user which file is meant.
  EXPECT_EQ(texts[0].rfind(std::string("Lustrado|Cannot save the options to file ") + path + ".\nMake sure", 0), 0u)
      << texts[0];
}

#ifndef _WIN32
TEST_F(SettingsFile, ReadOnlyFileStopsAtTheFirstKeyAndIsKeptWhole) {
  const std::string before = "[Lustrado.8BIM]\nsharpening=5\n";
  Spill(path_, before);
  // Taking away the write permission makes the file readable but not replaceable by the profile
  // functions. This relies on POSIX modes, hence the platform condition around the test.
  ASSERT_EQ(chmod(path_, 0444), 0);
  EXPECT_EQ(WriteSettings(FixedDefaults(), path_, section_), -1);
  chmod(path_, 0644);
  // Neither truncated nor partly updated: sharpening is still 5, although the defaults would have
  // written 3.
  EXPECT_EQ(Slurp(path_), before);
}
#endif

// One field for each value type a row can have. The boolean occupies a full 32-bit integer, and
// the text has room for 11 characters and the terminator.
struct EveryType {
  int32_t flag;
  uint8_t byte;
  int16_t word;
  int32_t longWord;
  double number;
  char text[12];
};

// The rows hold pointers into the record, so it must outlive them and stay in place. Each row also
// carries the size of its field, which is what bounds a string when it is read.
std::vector<IniKeyRow> RowsOver(EveryType& r) {
  return {{"flag", iniBoolean, &r.flag, sizeof r.flag},     {"byte", iniByte, &r.byte, sizeof r.byte},
          {"word", iniInt16, &r.word, sizeof r.word},       {"longWord", iniInt32, &r.longWord, sizeof r.longWord},
          {"number", iniDouble, &r.number, sizeof r.number}, {"text", iniString, r.text, sizeof r.text}};
}

TEST_F(SettingsFile, EveryValueTypeRoundTrips) {
  // Covers the limits of the integer types, a double that prints with an exponent and a text that
  // fills its field. The smallest 32-bit value is written as a subtraction because 2147483648 does
  // not fit an int.
  const EveryType cases[] = {
      {1, 255, -32768, -2147483647 - 1, -0.5, "hello"},
      {0, 0, 32767, 2147483647, 1e-05, ""},
      {1, 7, 0, 123456, 2.2, "eleven char"},
  };
  for (const EveryType& written : cases) {
    // RowsOver needs a record it may write to, and the cases are constant, so a copy is used.
    EveryType source = written;
    auto out = RowsOver(source);
    ASSERT_EQ(WriteIniRows(out.data(), out.size(), path_, "Types"), noErr);
    // The text begins as "previous", so the empty string of the second case has to be read as a
    // real value. An empty text overwrites a string field, whereas an empty number keeps the old
    // value.
    EveryType read{0, 1, 2, 3, 4.0, "previous"};
    auto in = RowsOver(read);
    ASSERT_EQ(ReadIniRows(in.data(), in.size(), path_, "Types"), noErr);
    EXPECT_EQ(read.flag, written.flag);
    EXPECT_EQ(read.byte, written.byte);
    EXPECT_EQ(read.word, written.word);
    EXPECT_EQ(read.longWord, written.longWord);
    EXPECT_EQ(read.number, written.number);
    EXPECT_STREQ(read.text, written.text);
  }
}

TEST_F(SettingsFile, BooleanAndStringRules) {
  ASSERT_TRUE(platform::WriteProfileText(path_, "Types", "flag", "7"));
  // Longer than the 12-byte field, of which 11 characters can be kept.
  ASSERT_TRUE(platform::WriteProfileText(path_, "Types", "text", "a text longer than the field"));
  EveryType r{0, 9, 9, 9, 9.0, "kept"};
  auto rows = RowsOver(r);
  ASSERT_EQ(ReadIniRows(rows.data(), rows.size(), path_, "Types"), noErr);
  EXPECT_EQ(r.flag, 1);                   // any non-zero value is true
  EXPECT_STREQ(r.text, "a text long");    // cut to the field, still terminated
  EXPECT_EQ(r.byte, 9);                   // missing keys keep their values
  EXPECT_EQ(r.number, 9.0);
  // From here on the whole file is missing, not just some keys. The result is still noErr and the
  // fields keep their content.
  std::remove(path_);
  EveryType missing{0, 9, 9, 9, 9.0, "kept"};
  auto rows2 = RowsOver(missing);
  ASSERT_EQ(ReadIniRows(rows2.data(), rows2.size(), path_, "Types"), noErr);
  EXPECT_STREQ(missing.text, "kept");
}

TEST_F(SettingsFile, NumberDisplayFollowsTheLocale) {
  const struct {
    const char* separator;  // null: the default
    // "0" drops the zero before the decimal separator: 0.5 becomes ",50". 2.2 has no such zero and
    // stays whole, and the value 0 shown as "0" keeps its only digit instead of becoming empty.
    const char* leadingZero;
    double value;
    const char* format;
    const char* expected;
  } cases[] = {
      {",", "1", 0.5, "%4.2f", "0,50"}, {",", "0", 0.5, "%4.2f", ",50"}, {",", "1", 2.2, "%g", "2,2"},
      {",", "0", 2.2, "%g", "2,2"},     {nullptr, nullptr, 2.2, "%4.2f", "2.20"},
      {nullptr, "0", 0.5, "%g", ".5"},  {",", "0", 0.0, "%g", "0"},
  };
  for (const auto& c : cases) {
    // Both strings are set for every row, with null restoring the default, so no row depends on
    // the one before it.
    ASSERT_TRUE(platform::WriteLocaleString("sDecimal", c.separator));
    ASSERT_TRUE(platform::WriteLocaleString("iLzero", c.leadingZero));
    char text[16];
    NumberDisplayText(c.value, c.format, text, sizeof text);
    EXPECT_STREQ(text, c.expected) << c.value << ' ' << c.format << ' ' << (c.separator ? c.separator : "default");
  }
  // Room for two characters and the terminator: "2.25" is cut to "2." and the return value counts
  // what was stored, not the full length.
  char small[3];
  ASSERT_TRUE(platform::WriteLocaleString("sDecimal", nullptr));
  ASSERT_TRUE(platform::WriteLocaleString("iLzero", nullptr));
  EXPECT_EQ(NumberDisplayText(2.25, "%4.2f", small, sizeof small), 2u);
  EXPECT_STREQ(small, "2.");
}

TEST(SettingsFanOut, NoStageSeesAStrengthOrGammaItCannotTake) {
  // The settings blocks are static and shared by the whole process, so the test starts from a
  // known state.
  ResetPipelineModuleState();
  AdjustmentSettings s = FixedDefaults();
  s.monitorGamma = 0.0;
  SpreadSettings(s);
  EXPECT_EQ(StaticPipelineConfig().monitorGamma, 2.2);
  // NaN compares false with every number, so a check that only rejected values at or below zero
  // would let it through to the stages.
  s.monitorGamma = std::nan("");
  SpreadSettings(s);
  EXPECT_EQ(StaticPipelineConfig().monitorGamma, 2.2);
  s.monitorGamma = 1.8;
  SpreadSettings(s);
  EXPECT_EQ(StaticPipelineConfig().monitorGamma, 1.8);

  // Strengths beyond the tables reach the stages as the nearest strength.
  s.colorCorrection = 9;
  s.imageGamma = -1.0;
  SpreadSettings(s);
  EXPECT_EQ(GammaEstimationBlock().lowSaturationGamma, 2.0);
  // An image gamma that is not positive is replaced by 2.2, while the 1.9 set below passes
  // unchanged.
  EXPECT_EQ(GammaEstimationBlock().imageGamma, 2.2);
  s.colorCorrection = -2;
  s.imageGamma = 1.9;
  SpreadSettings(s);
  EXPECT_EQ(GammaEstimationBlock().lowSaturationGamma, 1.6);
  EXPECT_EQ(GammaEstimationBlock().imageGamma, 1.9);
  // Both blocks were altered, so both are restored for the tests that follow.
  ResetPipelineModuleState();
  ResetGammaEstimationForTests();
}

// Compares addresses: each setter must be paired with the very block that its stage reads. A
// mixed-up pair would write one stage's settings into the other's block.
TEST(SettingsFanOut, SettersInTheirOrderWithTheirBlocks) {
  const SettingsTarget* targets = SettingsTargets();
  EXPECT_EQ(targets[0].setter, &PipelineConfigSetter);
  EXPECT_EQ(targets[0].block, &StaticPipelineConfig());
  EXPECT_EQ(targets[1].setter, &GammaEstimationSetter);
  EXPECT_EQ(targets[1].block, &GammaEstimationBlock());
}

}  // namespace
}  // namespace lustrado
