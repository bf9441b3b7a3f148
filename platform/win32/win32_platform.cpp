// The platform services on Windows, through the Windows API itself.
#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/platform_state.h"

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

}  // namespace

namespace detail {
void ResetImplementation() {}
}  // namespace detail

size_t WindowsDirectory(char* out, size_t size) {
  const std::string& forced = detail::State().windowsDirectory;
  if (!forced.empty()) return detail::CopyOut(forced.size() < size ? forced : std::string(), out, size);
  if (out == nullptr || size == 0) return 0;
  UINT n = GetWindowsDirectoryA(out, static_cast<UINT>(Capacity(size)));
  if (n == 0 || n >= size) {
    out[0] = '\0';
    return 0;
  }
  return n;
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
  return GetPrivateProfileStringA(section, key, fallback ? fallback : "", out, Capacity(size), path);
}

int32_t ReadProfileInt(const char* path, const char* section, const char* key, int32_t fallback) {
  return static_cast<int32_t>(GetPrivateProfileIntA(section, key, fallback, path));
}

bool WriteProfileText(const char* path, const char* section, const char* key, const char* value) {
  if (path == nullptr || *path == '\0' || key == nullptr || value == nullptr) return false;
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
  return WinHelpA(static_cast<HWND>(owner), helpFile, HELP_CONTEXT, context) != FALSE;
}

bool OpenHelpPage(WindowHandle owner, const char* page) {
  HINSTANCE result = ShellExecuteA(static_cast<HWND>(owner), "open", page, nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace lustrado::platform
