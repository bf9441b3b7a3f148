/*
 * Holds the settings schema against everything that repeats it: the module's INI key table, the
 * fixed defaults, the limits applied to values, and the JSON description. Further tests write an
 * INI file into a temporary directory and load it, which shows how missing, out-of-range and
 * unreadable values turn into usable settings with one warning each for those that had to be
 * changed. The expected lists follow schema order, so moving a row means changing them too.
 */
#include "host/settings_schema.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "hosting/report.h"
#include "hosting/saved_settings.h"
#include "module/entry.h"
#include "platform/platform.h"
#include "tests/platform/temp_dir.h"

namespace lustrado {
namespace {

TEST(SettingsSchema, TheModulesKeyTableAndDefaultsFollowIt) {
  size_t count = 0;
  const IniKeyRow* rows = SettingsKeyTable(&count);
  ASSERT_EQ(count, static_cast<size_t>(kSettingCount));
  // Both lists run parallel to the schema, so the order of the rows is tested along with their
  // contents.
  const char* keys[] = {"contrastEnhancement", "colorCorrection", "sharpening", "noiseSuppression", "imageGamma",
                        "monitorGamma",        "prefSkinR",       "prefSkinG",  "prefSkinB"};
  const IniValueType types[] = {iniInt16, iniInt16, iniInt16, iniInt16, iniDouble, iniDouble, iniByte, iniByte, iniByte};
  for (int i = 0; i < kSettingCount; ++i) {
    EXPECT_STREQ(rows[i].key, keys[i]);
    EXPECT_EQ(rows[i].type, types[i]) << keys[i];
    EXPECT_EQ(rows[i].size, SettingSize(kSettingsSchema[i])) << keys[i];
  }
  const AdjustmentSettings fixed = FixedDefaults(), schema = SchemaDefaults();
  EXPECT_EQ(std::memcmp(&fixed, &schema, offsetof(AdjustmentSettings, unused)), 0);
}

TEST(SettingsSchema, LimitingWarnsOncePerValueChanged) {
  AdjustmentSettings s = FixedDefaults();
  s.monitorGamma = 9;
  s.contrastEnhancement = 0;
  s.noiseSuppression = 7;
  // NaN compares false with both limits, so a plain range check would let it through. It is
  // replaced by the default 2.2, not by the nearest limit.
  s.imageGamma = std::nan("");
  std::vector<std::string> warnings;
  EXPECT_EQ(LimitSettings(s, &warnings), 4);
  // Warnings come in schema order, not in the order of the assignments above: monitorGamma is set
  // first and reported last.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "contrastEnhancement=0 is outside 1 to 5; 1 is used",
                          "noiseSuppression=7 is outside 1 to 5; 5 is used",
                          "imageGamma=nan is outside 1 to 2.5; 2.2 is used",
                          "monitorGamma=9 is outside 0.5 to 4; 4 is used",
                      }));
  EXPECT_EQ(s.monitorGamma, 4.0);
  EXPECT_EQ(s.contrastEnhancement, 1);
  EXPECT_EQ(s.noiseSuppression, 5);
  EXPECT_EQ(s.imageGamma, 2.2);
  warnings.clear();
  // Values that have been limited once are in range, so a second pass changes nothing and adds no
  // warning.
  EXPECT_EQ(LimitSettings(s, &warnings), 0);
  EXPECT_TRUE(warnings.empty());
}

class SavedSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetPlatformForTests();
    // Points the settings path at the temporary directory, so the tests neither read nor write the
    // machine's own file.
    platform::SetWindowsDirectoryOverride(dir_.Path().c_str());
    platform::SetModuleFileNameOverride("LUSTRADO.8BF");
  }
  void TearDown() override { platform::ResetPlatformForTests(); }
  lustrado::testing::TempDir dir_;
};

TEST_F(SavedSettingsTest, SavedValuesAreLimitedWithTheFileNamedAndTheFileLeftAlone) {
  // The first section belongs to another host code. Its monitorGamma is also out of range, so
  // reading it as well would add a warning to the list expected below.
  const std::string text =
      "[Lustrado.LCLI]\nmonitorGamma=9\n[Lustrado.TEST]\nmonitorGamma=9\nprefSkinR=300\nsharpening=4abc\n"
      "contrastEnhancement=12\nimageGamma=fast\n";
  // The temporary stream closes at the end of this statement, so the text is on disk before it is
  // loaded.
  std::ofstream(dir_.File("LUSTRADO.INI")) << text;
  std::vector<std::string> warnings;
  const hosting::SavedSettings saved = hosting::LoadSavedSettings(0x54455354, &warnings);  // 'TEST'
  const std::string path = hosting::SettingsFilePath();
  EXPECT_EQ(path, dir_.File("LUSTRADO.INI"));
  // A value with a leading number keeps that number, as 4abc gives 4. One without any, such as
  // `fast`, falls back to the default.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          path + ": contrastEnhancement=12 is outside 1 to 5; 5 is used",
                          path + ": sharpening=4abc is not a number; 4 is used",
                          path + ": imageGamma=fast is not a number; 2.2 is used",
                          path + ": monitorGamma=9 is outside 0.5 to 4; 4 is used",
                          path + ": prefSkinR=300 is outside 0 to 255; 255 is used",
                      }));
  EXPECT_EQ(saved.values.monitorGamma, 4.0);
  EXPECT_EQ(saved.values.prefSkinR, 255);
  EXPECT_EQ(saved.values.sharpening, 4);
  EXPECT_EQ(saved.values.contrastEnhancement, 5);
  // This key is missing from the file, so the default stands and no warning is given.
  EXPECT_EQ(saved.values.prefSkinG, 200);
  // In schema order, true for each key found in the section, including those whose value had to be
  // replaced.
  const bool expectedSaved[kSettingCount] = {true, false, true, false, true, true, true, false, false};
  for (int i = 0; i < kSettingCount; ++i) EXPECT_EQ(saved.saved[i], expectedSaved[i]) << i;
  std::ifstream in(dir_.File("LUSTRADO.INI"));
  // Limiting applies to the loaded values only. The file must keep its text byte for byte.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
}

TEST(SettingsSchema, ItsJsonNamesEveryRowAndPart) {
  const std::string json = hosting::SettingsSchemaJson();
  for (int i = 0; i < kSettingCount; ++i) {
    const SettingRow& r = kSettingsSchema[i];
    EXPECT_NE(json.find(std::string("\"iniKey\": \"") + r.iniKey + "\""), std::string::npos) << r.iniKey;
    EXPECT_NE(json.find(std::string("\"argument\": \"") + r.argument + "\""), std::string::npos) << r.argument;
  }
  EXPECT_NE(json.find("\"keyword\": \"image_gamma\""), std::string::npos) << json;
  // The match spans several lines, so it also fixes the order of the fields and the indentation.
  EXPECT_NE(json.find("\"keyword\": \"monitor_gamma\",\n      \"type\": \"gamma\",\n      \"low\": 0.5,\n"
                      "      \"high\": 4,\n      \"default\": 2.2"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"parts\": [\"levels\", \"gamma\", \"contrast\", \"skin\", \"sharpen\", \"borders\", "
                      "\"display-gamma\"]"),
            std::string::npos)
      << json;
}

}  // namespace
}  // namespace lustrado
