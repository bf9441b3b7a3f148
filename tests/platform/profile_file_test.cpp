// Private profile files. The same expectations hold for the native
// implementation and, under Wine, for the Windows functions themselves.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/platform/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace lustrado::platform {
namespace {

using lustrado::testing::TempDir;

std::string Slurp(const std::string& path) {
  // Binary mode keeps \r\n as two characters on Windows, so tests can compare files byte for byte.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Spill(const std::string& path, const std::string& content) {
  // Opening truncates an existing file, and the stream closes at the end of the function, so the
  // content is complete before the code under test opens the file.
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::string Read(const std::string& path, const char* section, const char* key, const char* fallback = "<none>") {
  char buffer[64];
  ReadProfileText(path.c_str(), section, key, fallback, buffer, sizeof buffer);
  return buffer;
}

void MakeReadOnly(const std::string& path) {
#ifdef _WIN32
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
#else
  chmod(path.c_str(), 0444);
#endif
}

// Whether the file system refuses to write the file now (Wine running as root
// maps the read-only attribute to permissions that root may ignore).
bool WriteIsRefused(const std::string& path) {
#ifdef _WIN32
  // OPEN_EXISTING neither creates nor truncates, so the trial leaves the file's content alone.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return true;
  CloseHandle(h);
  return false;
#else
  (void)path;
  return true;  // the native layer honours a file without write permission itself
#endif
}

void MakeWritable(const std::string& path) {
#ifdef _WIN32
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
#else
  chmod(path.c_str(), 0644);
#endif
}

TEST(ProfileFile, MissingFileGivesTheFallbacks) {
  TempDir dir;
  const std::string path = dir.File("absent.ini");
  EXPECT_EQ(Read(path, "Lustrado.8BIM", "sharpening", "7"), "7");
  EXPECT_EQ(ReadProfileInt(path.c_str(), "Lustrado.8BIM", "sharpening", 3), 3);
  // Reading must not leave an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ProfileFile, WriteCreatesTheFileAndReadsBackIgnoringCase) {
  TempDir dir;
  const std::string path = dir.File("LUSTRADO.INI");
  ASSERT_TRUE(WriteProfileText(path.c_str(), "Lustrado.8BIM", "imageGamma", "1.8"));
  ASSERT_TRUE(WriteProfileText(path.c_str(), "Lustrado.8BIM", "sharpening", "5"));
  EXPECT_EQ(Read(path, "lustrado.8bim", "IMAGEGAMMA"), "1.8");
  // Section and key names are matched without regard to case, both here and when a write looks for
  // the line to replace.
  EXPECT_EQ(ReadProfileInt(path.c_str(), "LUSTRADO.8BIM", "Sharpening", 3), 5);
  // A second write of the same key replaces it rather than adding a line.
  ASSERT_TRUE(WriteProfileText(path.c_str(), "LUSTRADO.8bim", "SHARPENING", "2"));
  EXPECT_EQ(ReadProfileInt(path.c_str(), "Lustrado.8BIM", "sharpening", 3), 2);
  const std::string content = Slurp(path);
  EXPECT_EQ(content.find("harpening", content.find("harpening") + 1), std::string::npos) << content;
}

TEST(ProfileFile, OtherSectionsAndKeysSurviveAWrite) {
  TempDir dir;
  const std::string path = dir.File("shared.ini");
  // The section to be changed stands between two others and holds a key that this program does not
  // write, so damage on either side or inside would show.
  const std::string before =
      "[Other]\r\nalpha=1\r\nbeta=two words\r\n"
      "[Lustrado.8BIM]\r\nforeign=keep me\r\nsharpening=4\r\n"
      "[Tail]\r\nomega=last\r\n";
  Spill(path, before);
  ASSERT_TRUE(WriteProfileText(path.c_str(), "Lustrado.8BIM", "sharpening", "1"));
  ASSERT_TRUE(WriteProfileText(path.c_str(), "Lustrado.8BIM", "prefSkinR", "233"));
  // This section does not exist yet, and its name differs from an existing one only in the last
  // character. It must become a section of its own and leave the sharpening value of the other at
  // 1.
  ASSERT_TRUE(WriteProfileText(path.c_str(), "Lustrado.8BI8", "sharpening", "5"));
  const std::string after = Slurp(path);
  // The text in front of the changed section has to stay identical to the byte, including its line
  // ends.
  EXPECT_EQ(after.substr(0, after.find("[Lustrado.8BIM]")), "[Other]\r\nalpha=1\r\nbeta=two words\r\n");
  // The tail is searched for instead of compared at a fixed place, because the new key and the new
  // section move it or follow it.
  EXPECT_NE(after.find("[Tail]\r\nomega=last\r\n"), std::string::npos) << after;
  EXPECT_EQ(Read(path, "Lustrado.8BIM", "foreign"), "keep me");
  EXPECT_EQ(Read(path, "Lustrado.8BIM", "sharpening"), "1");
  EXPECT_EQ(Read(path, "Lustrado.8BIM", "prefSkinR"), "233");
  EXPECT_EQ(Read(path, "Lustrado.8BI8", "sharpening"), "5");
  EXPECT_EQ(Read(path, "Tail", "omega"), "last");
}

TEST(ProfileFile, ValuesLoseSurroundingBlanksAndQuotes) {
  TempDir dir;
  const std::string path = dir.File("blanks.ini");
  // Blanks around the key and the value go, the one inside "a b" stays, and one pair of enclosing
  // quotes is removed.
  Spill(path, "[S]\r\n  spaced  =  a b  \r\nquoted=\"x y\"\r\nempty=\r\n");
  EXPECT_EQ(Read(path, "S", "spaced"), "a b");
  EXPECT_EQ(Read(path, "S", "quoted"), "x y");
  EXPECT_EQ(Read(path, "S", "empty"), "");
  // An empty value above gave "", while a key that is not there gives the fallback.
  EXPECT_EQ(Read(path, "S", "missing"), "<none>");
}

TEST(ProfileFile, LongValuesAreCutToTheBuffer) {
  TempDir dir;
  const std::string path = dir.File("long.ini");
  ASSERT_TRUE(WriteProfileText(path.c_str(), "S", "k", "0123456789"));
  char small[5];
  // Five bytes hold four characters and the terminator; the result counts the characters copied,
  // not the ten that are stored.
  EXPECT_EQ(ReadProfileText(path.c_str(), "S", "k", "", small, sizeof small), 4u);
  EXPECT_STREQ(small, "0123");
}

TEST(ProfileFile, IntegersAsTheProfileIntegerReadConvertsThem) {
  TempDir dir;
  const std::string path = dir.File("ints.ini");
  const struct {
    const char* text;
    int32_t expected;
  } cases[] = {{"42", 42}, {"  -7", -7}, {"+3", 3}, {"4abc", 4}, {"abc", 0}, {"", 99}, {"2147483647", 2147483647}};
  // Conversion stops at the first character that is not a digit, so "4abc" gives 4. Text without a
  // leading number, such as "abc", gives 0 and not the fallback; only the empty value gives 99.
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteProfileText(path.c_str(), "S", "k", c.text));
    EXPECT_EQ(ReadProfileInt(path.c_str(), "S", "k", 99), c.expected) << '"' << c.text << '"';
  }
}

TEST(ProfileFile, ReadOnlyFileRefusesTheWriteAndStaysAsItWas) {
  TempDir dir;
  const std::string path = dir.File("readonly.ini");
  const std::string before = "[S]\r\nk=1\r\n";
  Spill(path, before);
  MakeReadOnly(path);
  if (!WriteIsRefused(path)) {
    // GTEST_SKIP returns from the test at once, so the write permission has to be restored before
    // it.
    MakeWritable(path);
    GTEST_SKIP() << "this file system lets us write a read-only file";
  }
  EXPECT_FALSE(WriteProfileText(path.c_str(), "S", "k", "2"));
  // The first write would replace a value and this one would add a section. Both have to be
  // refused, and the comparison at the end shows that neither left a trace.
  EXPECT_FALSE(WriteProfileText(path.c_str(), "T", "n", "3"));
  MakeWritable(path);
  EXPECT_EQ(Slurp(path), before);
}

TEST(ProfileFile, UnreachableDirectoryRefusesTheWrite) {
  TempDir dir;
  // An ordinary file takes the place of the directory. No path below it can be created whatever
  // the user's rights are, so the refusal does not depend on permissions.
  const std::string blocker = dir.File("notadir");
  Spill(blocker, "x");
  const std::string path = blocker + kPathSeparator + "LUSTRADO.INI";
  EXPECT_FALSE(WriteProfileText(path.c_str(), "S", "k", "1"));
  EXPECT_EQ(Slurp(blocker), "x");
}

// Editors on Windows may begin a UTF-8 file with a byte-order mark.
TEST(ProfileFile, AByteOrderMarkIsNotPartOfTheFirstSection) {
  TempDir dir;
  const std::string path = dir.File("bom.ini");
  // The mark is the three bytes EF BB BF. If they counted as text, the first line would not begin
  // with a bracket and k in S would not be found. The second section checks that parsing goes on
  // normally afterwards.
  Spill(path, "\xEF\xBB\xBF[S]\nk=1\n[T]\nk=2\n");
  EXPECT_EQ(Read(path, "S", "k"), "1");
  EXPECT_EQ(Read(path, "T", "k"), "2");
}

#ifndef _WIN32
TEST(ProfileFile, NativeWriteKeepsTheByteOrderMark) {
  TempDir dir;
  const std::string path = dir.File("bom.ini");
  Spill(path, "\xEF\xBB\xBF[S]\nk=1\n");
  ASSERT_TRUE(WriteProfileText(path.c_str(), "S", "k", "3"));
  // Only the value changes: the mark stays in front, and the file keeps its plain \n line ends.
  EXPECT_EQ(Slurp(path), "\xEF\xBB\xBF[S]\nk=3\n");
}

// What is not a settings file is neither read nor replaced: a FIFO would
// block the reader for ever, a device or a huge file would fill memory.
TEST(ProfileFile, OnlyARegularFileWithinTheBoundIsRead) {
  TempDir dir;
  const std::string fifo = dir.File("fifo.ini"), zero = dir.File("zero.ini"), huge = dir.File("huge.ini"),
                    folder = dir.File("folder.ini"), fits = dir.File("fits.ini");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The link leads to a character device that never reaches an end. The check has to judge the
  // target, not the link.
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  std::string content = "[S]\nk=1\n";
  // The padding of semicolons is a comment line, so the file reaches exactly the permitted size
  // and k can still be read. One more byte, in huge, is over the bound.
  content.resize(kMaxProfileFileBytes, ';');
  Spill(fits, content);
  Spill(huge, content + ";");
  struct Case {
    std::string path;
    ProfileFileState state;
  };
  for (const Case& c : {Case{fifo, ProfileFileState::notRegular}, Case{zero, ProfileFileState::notRegular},
                        Case{folder, ProfileFileState::notRegular}, Case{huge, ProfileFileState::tooLarge},
                        Case{dir.File("none.ini"), ProfileFileState::missing}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(InspectProfileFile(c.path.c_str()), c.state);
    EXPECT_EQ(Read(c.path, "S", "k"), "<none>");
    EXPECT_EQ(ReadProfileInt(c.path.c_str(), "S", "k", 7), 7);
    // A missing file is left out because a write is meant to create it.
    if (c.state != ProfileFileState::missing) {
      EXPECT_FALSE(WriteProfileText(c.path.c_str(), "S", "k", "2"));
    }
  }
  // The refused write must not have cut the oversized file down or replaced it.
  EXPECT_EQ(Slurp(huge), content + ";");
  EXPECT_EQ(InspectProfileFile(fits.c_str()), ProfileFileState::ok);
  EXPECT_EQ(Read(fits, "S", "k"), "1");
}

TEST(ProfileFile, NativeWriteCreatesTheDirectoryAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir.File("a/b/LUSTRADO.INI");
  ASSERT_TRUE(WriteProfileText(path.c_str(), "S", "k", "1"));
  EXPECT_EQ(Slurp(path), "[S]\nk=1\n");
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.File("a/b"))) {
    (void)entry;
    // Every entry counts, so a temporary file left beside the finished one would make the total 2.
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST(ProfileFile, NativeWriteKeepsTheFilesPermissionsAndLineEnds) {
  TempDir dir;
  const std::string path = dir.File("mode.ini");
  // The last line has no line end. The write has to finish "k=1" before it adds "n=2", or the two
  // would run together as "k=1n=2".
  Spill(path, "; comment line\n[S]\nk=1");
  chmod(path.c_str(), 0600);
  ASSERT_TRUE(WriteProfileText(path.c_str(), "S", "n", "2"));
  EXPECT_EQ(Slurp(path), "; comment line\n[S]\nk=1\nn=2\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permissions. The file was limited to its
  // owner, and a write must not open it to others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}
#endif

TEST(LocaleValues, WrittenValuesAreReadBackAndRemovable) {
  ASSERT_TRUE(WriteLocaleString("sDecimal", ","));
  ASSERT_TRUE(WriteLocaleString("iLzero", "0"));
  char buffer[8];
  ReadLocaleString("sDecimal", ".", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, ",");
  // The fallback is 1, so a result of 0 can only come from the stored value.
  EXPECT_EQ(ReadLocaleInt("iLzero", 1), 0);
  // A null value deletes the entry. The reads that follow get their fallbacks again, and no
  // setting is left for later tests.
  WriteLocaleString("sDecimal", nullptr);
  WriteLocaleString("iLzero", nullptr);
  ReadLocaleString("sDecimal", ".", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, ".");
  EXPECT_EQ(ReadLocaleInt("iLzero", 1), 1);
}

}  // namespace
}  // namespace lustrado::platform
