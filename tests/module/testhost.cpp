// A Windows host for the real filter module: loads LUSTRADO.8BF (or
// LUSTRADO64.8BF), checks its exports, its menu resources and its property
// list, and plays About, Parameters and a filter run on a photograph, writing
// the corrected pixels for comparison with the native build.
//   testhost.exe MODULE INPUT.ppm OUTPUT.ppm key=value,...
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/settings.h"
#include "tests/module/host_run.h"
#include "tests/module/settings_places.h"
#include "tests/resources/pipl_reader.h"
#include "tests/stages/skin/skin_table_shape.h"

using namespace lustrado;
using namespace lustrado::testing_host;

namespace {

// Runs one straight sequence of checks on a loaded module, from its exports and resources through
// About and Parameters to the filter runs. Most failed checks are only noted and turn the exit
// code to 1 at the end, while a missing module, entry point or parameter block stops the sequence
// at once. About and Parameters hold the main thread inside a dialog, so a helper thread looks for
// that dialog through gMainThread, which main sets before starting any helper. The settings file
// is written before Parameters, and the block Parameters leaves behind is handed to the filter
// runs.
DWORD gMainThread = 0;

// The first visible dialog of the main thread.
HWND FindThreadDialog() {
  HWND found = nullptr;
  EnumThreadWindows(
      gMainThread,
      [](HWND w, LPARAM p) __attribute__((stdcall)) -> BOOL {
        // A longer class name is cut to 15 characters, which still cannot equal the six of #32770,
        // the system's dialog class.
        char cls[16] = {};
        GetClassNameA(w, cls, sizeof cls);
        if (std::strcmp(cls, "#32770") == 0 && IsWindowVisible(w)) {
          *reinterpret_cast<HWND*>(p) = w;
          // FALSE ends the enumeration, so a later dialog cannot replace the one found.
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// Presses OK in the next dialog of the main thread (or gives up after 20 s).
DWORD WINAPI PressOkWhenShown(LPVOID) {
  for (int i = 0; i < 400; ++i) {
    HWND dialog = FindThreadDialog();
    if (dialog != nullptr) {
      Sleep(100);
      // Posted, not sent: the command waits in the main thread's queue for the dialog's own
      // message loop, and this thread can finish without waiting for the dialog to close.
      PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      return 0;
    }
    Sleep(50);
  }
  // The exit code tells main that no dialog was ever found; 0 means the command was posted.
  return 1;
}

void CheckResource(HMODULE module, const char* type, const unsigned char* expected, DWORD size, const char* what) {
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), type);
  HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  // The sizes are compared before the bytes, so memcmp never reads past a shorter resource, and a
  // resource with extra bytes at its end fails as well.
  bool ok = bytes != nullptr && SizeofResource(module, found) == size && std::memcmp(bytes, expected, size) == 0;
  Expect(ok, what);
  if (!ok && bytes != nullptr) {
    std::fprintf(stderr, "   %s has %lu bytes:", type, static_cast<unsigned long>(SizeofResource(module, found)));
    for (DWORD i = 0; i < SizeofResource(module, found); ++i) {
      std::fprintf(stderr, " %02x", static_cast<const unsigned char*>(bytes)[i]);
    }
    std::fprintf(stderr, "\n");
  }
}

// Finds the property list as a host does (resource names are not case
// sensitive), reads it, and calls up the entry point it names for this machine.
void CheckPropertyList(HMODULE module) {
  using namespace lustrado::testing_pipl;
#ifdef _WIN64
  // The key follows this host's own build, since a process can load only a module of its own
  // bitness.
  constexpr uint32_t kEntryKey = Code("8664");
#else
  constexpr uint32_t kEntryKey = Code("wx86");
#endif
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(16000), "PiPL");
  HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
  const auto* bytes = static_cast<const uint8_t*>(loaded != nullptr ? LockResource(loaded) : nullptr);
  Expect(bytes != nullptr, "PiPL 16000 is found");
  if (bytes == nullptr) return;
  std::vector<Property> list;
  std::string fault;
  bool read = ReadPropertyList(bytes, SizeofResource(module, found), list, fault);
  Expect(read, read ? "PiPL 16000 reads as a property list to its last byte" : ("PiPL 16000: " + fault).c_str());
  // After a failed read the list may be incomplete, so checking its properties would only add
  // misleading failures.
  if (!read) return;
  std::vector<std::string> faults = CheckFilterProperties(list, kEntryKey);
  for (const std::string& f : faults) Expect(false, ("PiPL: " + f).c_str());
  Expect(faults.empty(), "PiPL lists a filter with this machine's entry point, version, mode, category and name");
  for (const Property& p : list) {
    // The name is used below as a C string, so data that is empty or lacks a closing zero byte is
    // passed over; testing for empty first keeps back() valid.
    if (p.key != kEntryKey || p.data.empty() || p.data.back() != 0) continue;
    const char* name = reinterpret_cast<const char*>(p.data.data());
    Expect(GetProcAddress(module, name) != nullptr, "the entry point the PiPL names is exported");
  }
}

// The module keeps its settings in the user's application-data folder, in a
// file named after its own: Lustrado\LUSTRADO.INI, or LUSTRADO64.INI for the
// 64-bit module. The copy an older version left in the Windows directory is
// cleared as well, or its keys would show through.
void WriteIniSettings(const char* modulePath, const char* settings) {
  const std::string title = IniTitle(modulePath);
  const std::string section = TestHostSection();
  const std::string folder = UserSettingsFolder();
  // The result is ignored because the folder may well exist from an earlier run.
  CreateDirectoryA(folder.c_str(), nullptr);
  const std::string path = folder + "\\" + title;
  // A null key removes the whole section, so keys from an earlier run that are not in the new
  // settings cannot linger. Other hosts' sections stay, and files that do not exist are left
  // alone.
  for (const std::string& file : {path, WindowsFolder() + "\\" + title})
    if (GetFileAttributesA(file.c_str()) != INVALID_FILE_ATTRIBUTES)
      WritePrivateProfileStringA(section.c_str(), nullptr, nullptr, file.c_str());  // a clean section
  for (const auto& [key, value] : SplitSettings(settings)) {
    WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), path.c_str());
  }
}

// The version resource holds the project's version, as numbers and as text.
void CheckVersion(const char* modulePath) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(modulePath, &ignored);
  // VerQueryValueA returns pointers into this buffer, so it must outlive the last use of fixed and
  // text. A size of 0 makes read false and skips the queries.
  std::vector<char> info(size);
  const bool read = size > 0 && GetFileVersionInfoA(modulePath, 0, size, info.data());
  VS_FIXEDFILEINFO* fixed = nullptr;
  char* text = nullptr;
  UINT length = 0;
  const bool numbers = read && VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length) &&
                       fixed != nullptr;
  char expected[32];
  // Each 32-bit half packs two numbers: MS 0x00010002 and LS 0x00030000 give "1.2.3". The low word
  // of LS, the fourth number, is left out. Without numbers this prints "0.0.0", but the check
  // below fails on numbers first.
  std::snprintf(expected, sizeof expected, "%u.%u.%u", HIWORD(numbers ? fixed->dwFileVersionMS : 0),
                LOWORD(numbers ? fixed->dwFileVersionMS : 0), HIWORD(numbers ? fixed->dwFileVersionLS : 0));
  Expect(numbers && std::strcmp(expected, LUSTRADO_EXPECTED_VERSION) == 0,
         "the version resource's numbers are the project's version");
  const bool named = read &&
                     VerQueryValueA(info.data(), "\\StringFileInfo\\040904B0\\ProductVersion",
                                    reinterpret_cast<void**>(&text), &length) &&
                     text != nullptr && std::strcmp(text, LUSTRADO_EXPECTED_VERSION) == 0;
  Expect(named, "the version resource's text is the project's version");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: testhost MODULE INPUT.ppm OUTPUT.ppm key=value,...\n");
    return 2;
  }
  gMainThread = GetCurrentThreadId();
  RgbImage image;
  // Bad arguments and an unreadable picture exit with 2, which keeps them apart from failed
  // checks, which exit with 1.
  if (!ReadPpm(argv[2], image)) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 2;
  }

  HMODULE module = LoadLibraryA(argv[1]);
  Expect(module != nullptr, "the module loads");
  if (module == nullptr) return 1;
  auto entry = reinterpret_cast<EntryPoint>(reinterpret_cast<void*>(GetProcAddress(module, "ENTRYPOINT1")));
  Expect(entry != nullptr, "ENTRYPOINT1 is exported by name");
  Expect(GetProcAddress(module, "ParamDlgProc") != nullptr, "ParamDlgProc is exported by name");
  Expect(GetProcAddress(module, "AboutDlgProc") != nullptr, "AboutDlgProc is exported by name");
  // Left until all three exports have been looked up, so one run reports every missing name.
  if (entry == nullptr) return 1;

  static const unsigned char kMenu[30] = {3, 0, 'L', 'u', 's', 't', 'r', 'a', 'd', 'o', ' ', 'A', 'u', 't', 'o',
                                          ' ', 'A', 'd', 'j', 'u', 's', 't', 'm', 'e', 'n', 't', '.', '.', '.', 0};
  static const unsigned char kInfo[28] = {3,   0,   'L', 'u', 's', 't', 'r', 'a', 'd', 'o', 0, 4, 0, 0,
                                          0,   0,   0,   0x10, 0,  0,   0,   8,   0,   ' ', ' ', ' ', ' ', 0};
  CheckResource(module, "_8BFM", kMenu, sizeof kMenu, "_8BFM 1 holds the menu text, byte for byte");
  CheckResource(module, "PIMI", kInfo, sizeof kInfo, "PIMI 1 holds the plug-in information, byte for byte");
  CheckPropertyList(module);
  CheckVersion(argv[1]);
  {
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), "MPRO");
    HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    const auto* table = static_cast<const uint8_t*>(loaded != nullptr ? LockResource(loaded) : nullptr);
    const auto faults = skin_table_shape::Faults(table, table != nullptr ? SizeofResource(module, found) : 0);
    Expect(faults.empty(), "MPRO 1 holds the skin likelihood table with its shape");
    for (const auto& fault : faults) std::fprintf(stderr, "   %s\n", fault.c_str());
  }

  HostPlatformData platform{nullptr};
  {
    AboutRecord about{};
    about.platformData = &platform;
    // Started before the call, because a modal box keeps this thread inside entry until something
    // closes it.
    HANDLE closer = CreateThread(nullptr, 0, PressOkWhenShown, nullptr, 0, nullptr);
    intptr_t data = 0;
    // Starts at -1 so that a call that never sets its result cannot pass for an answer of 0.
    int16_t result = -1;
    entry(0, &about, &data, &result);
    // Only a helper that posted its command leaves 0 here. One still searching after the wait
    // reports STILL_ACTIVE (259), which fails the check too.
    DWORD closed = 1;
    WaitForSingleObject(closer, 5000);
    GetExitCodeThread(closer, &closed);
    CloseHandle(closer);
    Expect(result == 0 && closed == 0, "About shows the box, closes on a command and answers 0");
  }

  // Must come before Parameters: the helper only presses OK and types no values, so the wanted
  // settings have to be in the file by then.
  WriteIniSettings(argv[1], argv[4]);
  char** parameters = nullptr;
  {
    FilterRecord record;
    // The null block means that any block found after the call was put there by the module.
    PrepareRecord(record, platform, image, nullptr);
    HANDLE presser = CreateThread(nullptr, 0, PressOkWhenShown, nullptr, 0, nullptr);
    intptr_t data = 0;
    int16_t result = -1;
    entry(1, &record, &data, &result);
    WaitForSingleObject(presser, 5000);
    CloseHandle(presser);
    Expect(result == 0, "Parameters runs the Preferences dialog and answers 0 on OK");
    // Taken out of the record, which ends with this scope, because the filter runs below need the
    // block.
    parameters = record.parameters;
    // The settings must follow the pointer directly: 4 bytes past the start of the block on 32
    // bits, 8 on 64.
    Expect(parameters != nullptr && *parameters == reinterpret_cast<char*>(parameters) + sizeof(void*),
           "the parameter block is a handle: its first word points at its settings");
    // The handle's pointer, then the 32 bytes of settings.
    constexpr SIZE_T kBlockSize = sizeof(void*) == 8 ? 40 : 36;
    // Ties the sizes above to the struct: 4 + 32 = 36 and 8 + 32 = 40. A changed
    // AdjustmentSettings stops the build here.
    static_assert(sizeof(AdjustmentSettings) == 32);
    Expect(GlobalSize(GlobalHandle(parameters)) == kBlockSize, "the parameter block is 36 bytes (40 on 64 bits)");
  }
  if (parameters == nullptr) return 1;

  CheckRuns(entry, parameters, platform, image);
  Expect(WritePpm(argv[3], image), "the corrected photograph is written");

  if (gFailures != 0) {
    std::fprintf(stderr, "%d check(s) failed\n", gFailures);
    return 1;
  }
  return 0;
}
