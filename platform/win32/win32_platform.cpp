// The platform services on Windows, through the Windows API itself.
#include <windows.h>
#include <commdlg.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_state.h"
#include "resources/strings.h"

namespace lustrado::platform {
namespace {

HINSTANCE Instance() { return static_cast<HINSTANCE>(detail::State().instance); }

DWORD Capacity(size_t size) { return size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(size); }

UINT IconFlags(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::error: return MB_ICONERROR;
    case MessageIcon::warning: return MB_ICONWARNING;
    case MessageIcon::question: return MB_ICONQUESTION;
    case MessageIcon::information: return MB_ICONINFORMATION;
    case MessageIcon::none: break;
  }
  return 0;
}

UINT ButtonFlags(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::okCancel: return MB_OKCANCEL;
    case MessageButtons::yesNo: return MB_YESNO;
    case MessageButtons::yesNoCancel: return MB_YESNOCANCEL;
    case MessageButtons::ok: break;
  }
  return MB_OK;
}

// ---------------------------------------------------------------- where settings live

constexpr char kSettingsFolder[] = "Lustrado";

// A path as the module's 8-bit file calls can open it: in the code page those
// calls use, or else in its short form when a character has no place there.
bool NarrowPath(const wchar_t* wide, std::string& out) {
  const UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  auto convert = [&](const wchar_t* text) {
    BOOL lossy = FALSE;
    int n = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, text, -1, nullptr, 0, nullptr, &lossy);
    if (n <= 1 || lossy) return false;
    std::string narrow(static_cast<size_t>(n), '\0');
    if (WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, text, -1, narrow.data(), n, nullptr, &lossy) != n ||
        lossy)
      return false;
    narrow.resize(static_cast<size_t>(n - 1));
    out = narrow;
    return true;
  };
  if (convert(wide)) return true;
  wchar_t shortPath[MAX_PATH];
  const DWORD n = GetShortPathNameW(wide, shortPath, MAX_PATH);
  return n > 0 && n < MAX_PATH && convert(shortPath);
}

bool KnownFolder(REFKNOWNFOLDERID id, std::string& out) {
  PWSTR wide = nullptr;
  const bool found = SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &wide)) && NarrowPath(wide, out);
  CoTaskMemFree(wide);
  return found && !out.empty();
}

std::string WithoutTrailingSeparator(std::string path) {
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

// %APPDATA%\Lustrado: the folder the settings are written to.
bool UserSettingsFolder(std::string& out) {
  std::string roaming;
  if (!KnownFolder(FOLDERID_RoamingAppData, roaming)) return false;
  out = WithoutTrailingSeparator(roaming) + '\\' + kSettingsFolder;
  return true;
}

std::string WindowsFolder() {
  char path[MAX_PATH];
  const UINT n = GetWindowsDirectoryA(path, MAX_PATH);
  return n > 0 && n < MAX_PATH ? WithoutTrailingSeparator(path) : std::string();
}

// Where older versions' settings are, newest first: a host without a
// manifest had its writes into the Windows directory redirected into the
// user's virtual store, which then shadows the Windows directory's copy.
std::vector<std::string> FormerSettingsFolders() {
  std::vector<std::string> folders;
  const std::string windows = WindowsFolder();
  if (windows.empty()) return folders;
  std::string local;
  if (windows.size() > 2 && windows[1] == ':' && KnownFolder(FOLDERID_LocalAppData, local))
    folders.push_back(WithoutTrailingSeparator(local) + "\\VirtualStore" + windows.substr(2));
  folders.push_back(windows);
  return folders;
}

bool SameFolder(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()),
                                                b.data(), static_cast<int>(b.size())) == CSTR_EQUAL;
}

size_t NameStart(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? 0 : slash + 1;
}

// The files a profile read consults, in order: the file itself and, for a
// file in the user's settings folder, its namesakes where older versions kept it.
std::vector<std::string> ReadPlaces(const char* path) {
  std::vector<std::string> places{path};
  std::string user;
  const std::string file = path;
  const size_t name = NameStart(file);
  if (name == 0 || !UserSettingsFolder(user) || !SameFolder(WithoutTrailingSeparator(file.substr(0, name)), user))
    return places;
  for (const std::string& folder : FormerSettingsFolders()) places.push_back(folder + '\\' + file.substr(name));
  return places;
}

// ---------------------------------------------------------------- bounded settings files

enum class FileCheck { missing, usable, refused };

// The profile calls read a whole file into memory, and follow links and
// device names: only a regular file of a settings file's size is theirs.
FileCheck CheckSettingsFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FileCheck::missing;
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return FileCheck::refused;
  HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileCheck::missing : FileCheck::refused;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool regular = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
                       !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                       ((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow) <= kMaxProfileFileBytes;
  CloseHandle(file);
  return regular ? FileCheck::usable : FileCheck::refused;
}

std::set<std::string>& RefusedFilesTold() {
  static std::set<std::string> told;
  return told;
}

void TellRefused(const std::string& path) {
  if (!RefusedFilesTold().insert(path).second) return;
  char format[256];
  char caption[64];
  LoadStringResource(IDS_SETTINGS_REFUSED, format, sizeof format);
  LoadStringResource(IDS_PRODUCT, caption, sizeof caption);
  // The path goes where the text says %s, never through a printf format.
  std::string text = format;
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, path);
  (void)ShowMessage(nullptr, text.c_str(), caption, MessageIcon::warning, MessageButtons::ok);
}

// True when the file may be handed to the profile calls (or does not exist).
bool Usable(const std::string& path, bool* exists = nullptr) {
  const FileCheck check = CheckSettingsFile(path);
  if (exists != nullptr) *exists = check != FileCheck::missing;
  if (check == FileCheck::refused) TellRefused(path);
  return check != FileCheck::refused;
}

// Reads through the places in order; false when no place has the key.
// found is the place that has it.
bool FindKey(const char* path, const char* section, const char* key, std::string& value, std::string& found) {
  constexpr char kAbsent[] = "\x01";
  for (const std::string& place : ReadPlaces(path)) {
    bool exists = false;
    if (!Usable(place, &exists) || !exists) continue;
    std::vector<char> buffer(32768);
    const DWORD n = GetPrivateProfileStringA(section, key, kAbsent, buffer.data(), Capacity(buffer.size()),
                                             place.c_str());
    if (n == 1 && buffer[0] == kAbsent[0]) continue;
    value.assign(buffer.data(), n);
    found = place;
    return true;
  }
  return false;
}

}  // namespace

namespace detail {
void ResetImplementation() { RefusedFilesTold().clear(); }
}  // namespace detail

size_t WindowsDirectory(char* out, size_t size) {
  const std::string& forced = detail::State().windowsDirectory;
  if (!forced.empty()) return detail::CopyOut(forced.size() < size ? forced : std::string(), out, size);
  std::string folder;
  if (!UserSettingsFolder(folder)) folder = WindowsFolder();
  return detail::CopyOut(!folder.empty() && folder.size() < size ? folder : std::string(), out, size);
}

size_t ModuleFileName(char* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  std::string name = detail::State().moduleFileName;
  if (!name.empty()) {
    if (name.find_first_of("\\/:") == std::string::npos) {
      char directory[kPathCapacity];
      if (WindowsDirectory(directory, sizeof directory) == 0) return detail::CopyOut(std::string(), out, size);
      std::string base = directory;
      if (base.back() != '\\') base += '\\';
      name = base + name;
    }
    return name.size() < size ? detail::CopyOut(name, out, size) : detail::CopyOut(std::string(), out, size);
  }
  DWORD n = GetModuleFileNameA(Instance(), out, Capacity(size));
  if (n == 0 || n >= size) {  // a truncated name is no name
    out[0] = '\0';
    return 0;
  }
  return n;
}

int FileTitle(const char* path, char* out, uint16_t size) { return GetFileTitleA(path, out, size); }

size_t ReadProfileText(const char* path, const char* section, const char* key, const char* fallback, char* out,
                         size_t size) {
  if (out == nullptr || size == 0) return 0;
  if (path == nullptr || section == nullptr || key == nullptr) {
    if (path != nullptr && !Usable(path)) return detail::CopyOut(std::string(), out, size);
    return GetPrivateProfileStringA(section, key, fallback ? fallback : "", out, Capacity(size), path);
  }
  std::string value, found;
  if (!FindKey(path, section, key, value, found)) value = fallback ? fallback : "";
  return detail::CopyOut(value, out, size);
}

int32_t ReadProfileInt(const char* path, const char* section, const char* key, int32_t fallback) {
  if (path == nullptr || section == nullptr || key == nullptr) return fallback;
  std::string value, found;
  if (!FindKey(path, section, key, value, found)) return fallback;
  // Windows' own reading of the number, from the file that has the key.
  return static_cast<int32_t>(GetPrivateProfileIntA(section, key, fallback, found.c_str()));
}

bool WriteProfileText(const char* path, const char* section, const char* key, const char* value) {
  if (path == nullptr || *path == '\0' || key == nullptr || value == nullptr) return false;
  if (!Usable(path)) return false;
  // The user's settings folder is made on the first save.
  const std::string file = path;
  const size_t name = NameStart(file);
  if (name > 1) {
    const std::string folder = WithoutTrailingSeparator(file.substr(0, name));
    if (GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES) CreateDirectoryA(folder.c_str(), nullptr);
  }
  return WritePrivateProfileStringA(section, key, value, path) != FALSE;
}

size_t ReadLocaleString(const char* key, const char* fallback, char* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  return GetProfileStringA("intl", key, fallback ? fallback : "", out, Capacity(size));
}

int32_t ReadLocaleInt(const char* key, int32_t fallback) {
  return static_cast<int32_t>(GetProfileIntA("intl", key, fallback));
}

bool WriteLocaleString(const char* key, const char* value) {
  if (key == nullptr) return false;
  const bool written = WriteProfileStringA("intl", key, value) != FALSE;
  return written || value == nullptr;  // removing a value that is not there is no failure
}

MessageAnswer ShowMessage(WindowHandle owner, const char* text, const char* caption, MessageIcon icon,
                          MessageButtons buttons) {
  const MessageRequest request{owner, text ? text : "", caption ? caption : "", icon, buttons};
  if (detail::State().responder) return detail::State().responder(request);
  int answer = MessageBoxA(static_cast<HWND>(owner), request.text, request.caption,
                           IconFlags(icon) | ButtonFlags(buttons));
  switch (answer) {
    case IDOK: return MessageAnswer::ok;
    case IDYES: return MessageAnswer::yes;
    case IDNO: return MessageAnswer::no;
    default: return MessageAnswer::cancel;  // IDCANCEL, or the box could not be shown
  }
}

size_t LoadStringResource(uint32_t id, char* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  std::string text;
  if (detail::OverriddenString(id, text)) return detail::CopyOut(text, out, size);
  int n = LoadStringA(Instance(), id, out, static_cast<int>(Capacity(size)));
  if (n > 0) return static_cast<size_t>(n);
  // A program that links the core without the module's resources (tests, the
  // command-line host) still gets the module's texts.
  if (!detail::CompiledInString(id, text)) text.clear();
  return detail::CopyOut(text, out, size);
}

ResourceBytes FindCustomResource(const char* type, uint32_t id) {
  ResourceBytes registered = detail::RegisteredResource(type, id);
  if (registered.data != nullptr) return registered;
  // A program that links the core without the module's resources (tests, the
  // command-line host) gets the compiled-in copy.
  HRSRC found = FindResourceA(Instance(), MAKEINTRESOURCEA(id), type);
  if (found == nullptr) return detail::CompiledInResource(type, id);
  HGLOBAL loaded = LoadResource(Instance(), found);
  if (loaded == nullptr) return {nullptr, 0};
  const void* bytes = LockResource(loaded);
  if (bytes == nullptr) return {nullptr, 0};
  return {static_cast<const uint8_t*>(bytes), static_cast<uint32_t>(SizeofResource(Instance(), found))};
}

void* AllocateMovableMemory(uint32_t bytes) { return GlobalAlloc(GMEM_MOVEABLE, bytes); }

void* LockMovableMemory(void* handle) { return handle ? GlobalLock(static_cast<HGLOBAL>(handle)) : nullptr; }

void FreeMovableMemory(void* handleOrAddress) {
  if (handleOrAddress == nullptr) return;
  // The module keeps only the locked address (in the host's parameters field).
  HGLOBAL handle = GlobalHandle(handleOrAddress);
  if (handle == nullptr) handle = static_cast<HGLOBAL>(handleOrAddress);
  while (GlobalUnlock(handle)) {
  }
  GlobalFree(handle);
}

ChooserOutcome ChooseColorWithDialog(WindowHandle owner, uint8_t rgb[3], uint32_t customColors[16]) {
  COLORREF custom[16];
  for (int i = 0; i < 16; ++i) custom[i] = customColors[i];
  CHOOSECOLORA cc;
  std::memset(&cc, 0, sizeof cc);
  cc.lStructSize = sizeof cc;
  cc.hwndOwner = static_cast<HWND>(owner);
  cc.rgbResult = RGB(rgb[0], rgb[1], rgb[2]);
  cc.lpCustColors = custom;
  cc.Flags = CC_RGBINIT | CC_FULLOPEN;
  const bool chosen = ChooseColorA(&cc) != FALSE;
  // The dialog edits the custom colours in place, kept even when cancelled.
  for (int i = 0; i < 16; ++i) customColors[i] = custom[i];
  if (!chosen) return ChooserOutcome::cancelled;
  rgb[0] = GetRValue(cc.rgbResult);
  rgb[1] = GetGValue(cc.rgbResult);
  rgb[2] = GetBValue(cc.rgbResult);
  return ChooserOutcome::chosen;
}

bool ShowHelpContext(WindowHandle owner, const char* helpFile, uint32_t context) {
  if (helpFile == nullptr || *helpFile == '\0') return false;
  // Current Windows ships only a stub of the help viewer, which starts and
  // shows its own page for any file: ask it only for a help file that is
  // there, found beside the module when the name has no folder.
  std::string file = helpFile;
  if (file.find_first_of("\\/:") == std::string::npos) {
    char module[kPathCapacity];
    const size_t n = ModuleFileName(module, sizeof module);
    if (n == 0) return false;
    std::string beside(module, n);
    file = beside.substr(0, NameStart(beside)) + file;
  }
  const DWORD attributes = GetFileAttributesA(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  return WinHelpA(static_cast<HWND>(owner), file.c_str(), HELP_CONTEXT, context) != FALSE;
}

bool OpenHelpPage(WindowHandle owner, const char* page) {
  HINSTANCE result = ShellExecuteA(static_cast<HWND>(owner), "open", page, nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace lustrado::platform
