// The platform services besides profile files, on both implementations.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "resources/strings.h"

namespace lustrado::platform {
namespace {

class PlatformServices : public ::testing::Test {
 protected:
  // Overrides, the message responder and registered resources are state of the whole process, so
  // they are reset on both sides of a test.
  void SetUp() override { ResetPlatformForTests(); }
  void TearDown() override { ResetPlatformForTests(); }
};

TEST_F(PlatformServices, StringTableByIdWithOverrides) {
  char text[300];
  // The result counts the characters without the terminator: "Lustrado" gives 8, although 9 bytes
  // are written.
  EXPECT_EQ(LoadStringResource(IDS_PRODUCT, text, sizeof text), 8u);
  EXPECT_STREQ(text, "Lustrado");
  EXPECT_EQ(LoadStringResource(IDS_INI_PATH, text, sizeof text), 0u);  // built in empty
  EXPECT_EQ(LoadStringResource(IDS_SAVE_FAILED, text, sizeof text), std::strlen(STR_SAVE_FAILED));
  // An unknown id is no error of its own kind: it gives 0, just like a string that is built in
  // empty. The buffer is still written, so the text of the previous call does not remain in it.
  EXPECT_EQ(LoadStringResource(9999, text, sizeof text), 0u);
  EXPECT_STREQ(text, "");
  char small[4];
  // Four bytes leave room for three characters and the terminator, and the result is the length
  // after the cut.
  EXPECT_EQ(LoadStringResource(IDS_PRODUCT, small, sizeof small), 3u);
  EXPECT_STREQ(small, "Lus");
  SetStringResourceOverride(IDS_HELP_CONTEXT, "0");
  LoadStringResource(IDS_HELP_CONTEXT, text, sizeof text);
  EXPECT_STREQ(text, "0");
  // A null text removes the override instead of setting an empty string, so the built-in "1100"
  // comes back.
  SetStringResourceOverride(IDS_HELP_CONTEXT, nullptr);
  LoadStringResource(IDS_HELP_CONTEXT, text, sizeof text);
  EXPECT_STREQ(text, "1100");
}

TEST_F(PlatformServices, FileTitleIsTheLastComponent) {
  char title[64];
  // The directory "y.z" contains a dot, so code that took the first dot or the first separator for
  // the end of the path would give a wrong title.
  const std::string path = std::string("x") + kPathSeparator + "y.z" + kPathSeparator + "LUSTRADO.8BF";
  ASSERT_EQ(FileTitle(path.c_str(), title, sizeof title), 0);
  // Windows may leave the extension off, as the user's Explorer setting says.
  EXPECT_TRUE(std::string(title) == "LUSTRADO.8BF" || std::string(title) == "LUSTRADO") << title;
  char tiny[4];
  // Unlike the string table, a title that does not fit is reported with a nonzero result.
  EXPECT_NE(FileTitle(path.c_str(), tiny, sizeof tiny), 0);
}

TEST_F(PlatformServices, OverriddenDirectoryAndModuleName) {
  const std::string dir = std::string("settings") + kPathSeparator + "here";
  SetWindowsDirectoryOverride(dir.c_str());
  char out[kPathCapacity];
  EXPECT_EQ(WindowsDirectory(out, sizeof out), dir.size());
  EXPECT_EQ(std::string(out), dir);
  SetModuleFileNameOverride("OTHER.8BF");
  ModuleFileName(out, sizeof out);
  // The module path is put together from the directory override and the name override, so both
  // have to be set before this call.
  EXPECT_EQ(std::string(out), dir + kPathSeparator + "OTHER.8BF");
  char small[5];
  // A cut path would name some other file. The result is therefore 0 with an empty string, not the
  // first four characters.
  EXPECT_EQ(ModuleFileName(small, sizeof small), 0u);  // never a cut name
  EXPECT_STREQ(small, "");
}

#ifndef _WIN32
TEST_F(PlatformServices, NativeDirectoryFollowsTheConfigurationHome) {
  const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
  // The value is copied because setenv may invalidate the pointer that getenv returned. After
  // this, savedXdg is only tested for null, to tell an unset variable from an empty one.
  const std::string xdg = savedXdg ? savedXdg : "";
  char out[kPathCapacity];
  setenv("XDG_CONFIG_HOME", "/tmp/lustrado-xdg", 1);
  WindowsDirectory(out, sizeof out);
  EXPECT_STREQ(out, "/tmp/lustrado-xdg/lustrado");
  ModuleFileName(out, sizeof out);
  EXPECT_STREQ(out, "/tmp/lustrado-xdg/lustrado/LUSTRADO.8BF");
  setenv("XDG_CONFIG_HOME", "relative/ignored", 1);  // not absolute: not to be used
  const char* home = std::getenv("HOME");
  WindowsDirectory(out, sizeof out);
  // The fallback below HOME can only be checked where HOME is set and not empty.
  if (home != nullptr && home[0] != '\0') {
    EXPECT_EQ(std::string(out), std::string(home) + "/.config/lustrado");
  }
  if (savedXdg)
    setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

TEST_F(PlatformServices, NativeDialogsAreNotAvailable) {
  uint8_t rgb[3] = {1, 2, 3};
  uint32_t custom[16] = {};
  EXPECT_EQ(ChooseColorWithDialog(nullptr, rgb, custom), ChooserOutcome::unavailable);
  // A caller must be able to tell "unavailable" from a choice, and its colour has to stay as it
  // was.
  EXPECT_EQ(rgb[0], 1);
  EXPECT_FALSE(ShowHelpContext(nullptr, "LUSTRADO.HLP", 1100));
  EXPECT_FALSE(OpenHelpPage(nullptr, "lustrado_help.html"));
}

TEST_F(PlatformServices, NativeMessageBoxTakesTheDefaultButton) {
  ::testing::internal::CaptureStderr();
  // With no dialog to show, the text goes to stderr and the answer is the first button: yes for
  // yesNoCancel, ok for okCancel.
  EXPECT_EQ(ShowMessage(nullptr, "text", "Caption", MessageIcon::warning, MessageButtons::yesNoCancel),
            MessageAnswer::yes);
  EXPECT_EQ(ShowMessage(nullptr, "other", "Caption", MessageIcon::error, MessageButtons::okCancel),
            MessageAnswer::ok);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("text"), std::string::npos) << printed;
  EXPECT_NE(printed.find("other"), std::string::npos) << printed;
}
#endif

TEST_F(PlatformServices, ScriptedMessageAnswers) {
  std::vector<std::string> seen;
  const MessageAnswer script[] = {MessageAnswer::no, MessageAnswer::cancel};
  size_t next = 0;
  // The responder refers to seen, script and next on this stack frame, so it must not be called
  // once the test has returned.
  SetMessageResponder([&](const MessageRequest& r) {
    seen.push_back(std::string(r.caption) + ":" + r.text);
    // The script holds two answers and the index is not checked, so a third message in this test
    // would read past its end.
    return script[next++];
  });
  int owner = 0;
  EXPECT_EQ(ShowMessage(&owner, "q1", "C", MessageIcon::warning, MessageButtons::yesNoCancel), MessageAnswer::no);
  EXPECT_EQ(ShowMessage(nullptr, "q2", "C", MessageIcon::warning, MessageButtons::okCancel), MessageAnswer::cancel);
  EXPECT_EQ(seen, (std::vector<std::string>{"C:q1", "C:q2"}));
  // Setting null uninstalls the responder and returns the one that was in place, which lets a
  // caller restore it later.
  EXPECT_FALSE(SetMessageResponder(nullptr) == nullptr);  // hands back the scripted one
}

TEST_F(PlatformServices, MovableMemoryForTheParameterBlock) {
  // The handle is not the address of the bytes: the block has to be locked to get a pointer that
  // can be written through.
  void* handle = AllocateMovableMemory(36);
  ASSERT_NE(handle, nullptr);
  auto* bytes = static_cast<uint8_t*>(LockMovableMemory(handle));
  ASSERT_NE(bytes, nullptr);
  std::memset(bytes, 0xA5, 36);
  EXPECT_EQ(bytes[35], 0xA5);
  // Freeing works from the locked address as well as from the handle, so a caller that kept just
  // one of the two can still release the block.
  FreeMovableMemory(bytes);  // by the address the module keeps
  void* other = AllocateMovableMemory(36);
  ASSERT_NE(LockMovableMemory(other), nullptr);
  FreeMovableMemory(other);  // or by the handle
}

TEST_F(PlatformServices, RegisteredCustomResources) {
  // The lookup returns this same address, not a copy, so the table is static and outlives the
  // registration.
  static const uint8_t table[] = {1, 2, 3, 4};
  EXPECT_EQ(FindCustomResource("TEST", 7).data, nullptr);
  RegisterCustomResource("TEST", 7, table, sizeof table);
  // The type was registered as "TEST" and is found as "test": the case of the name does not count,
  // while the number must match exactly.
  const ResourceBytes found = FindCustomResource("test", 7);
  EXPECT_EQ(found.data, table);
  EXPECT_EQ(found.size, 4u);
  EXPECT_EQ(FindCustomResource("TEST", 8).data, nullptr);
}

}  // namespace
}  // namespace lustrado::platform
