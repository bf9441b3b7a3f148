// The few operating-system services the module uses, in the module's own terms.
// platform/win32 implements them with the Windows API; platform/posix is a real
// implementation for Linux (profile files, configuration directory, compiled-in
// string table, scriptable message boxes). Core code includes only this header.
//
// Text is 8-bit (the module's own code page); buffers are caller-owned and
// always come back zero-terminated when their size is at least 1.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

namespace lustrado::platform {

using InstanceHandle = void*;  // the module's instance (HINSTANCE)
using WindowHandle = void*;    // an owner window (HWND); null = no owner

// Separator between a directory and a file name in this platform's paths.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Capacity of every path buffer the module keeps (the Windows MAX_PATH there).
#ifdef _WIN32
inline constexpr size_t kPathCapacity = 260;
#else
inline constexpr size_t kPathCapacity = 4096;
#endif

// ---------------------------------------------------------------- module

// The module instance recorded at load; resources are looked up in it.
void SetModuleInstance(InstanceHandle instance);
InstanceHandle ModuleInstance();

// Full path of the module's own file into out; returns its length, 0 on failure.
// Natively: the name set below (default LUSTRADO.8BF) in WindowsDirectory().
size_t ModuleFileName(char* out, size_t size);

// Test and command-line overrides (both platforms). A null or empty value
// removes the override. The module file name may be a bare name (it is then
// placed in the Windows directory) or a full path.
void SetModuleFileNameOverride(const char* nameOrPath);
void SetWindowsDirectoryOverride(const char* directory);

// ---------------------------------------------------------------- files

// The directory that holds the settings file; returns its length, 0 on failure.
// Natively: $XDG_CONFIG_HOME/lustrado, else ~/.config/lustrado (not created
// here; a profile write creates it).
size_t WindowsDirectory(char* out, size_t size);

// The file title of a path as the common-dialog function returns it (the last
// path component; on Windows possibly without its extension, depending on the
// user's Explorer setting). Returns 0 on success, else the buffer size needed
// (positive) or a negative error.
int FileTitle(const char* path, char* out, uint16_t size);

// ---------------------------------------------------------------- profile files

// Private profile (INI) files: sections and keys compare case-insensitively.
// ReadProfileText copies the value (or fallback when the key is missing) to
// out and returns its length; surrounding blanks and one pair of quotes are
// removed, as Windows does.
size_t ReadProfileText(const char* path, const char* section, const char* key, const char* fallback, char* out,
                         size_t size);
// The value as a decimal integer (leading blanks, sign, digits up to the first
// other character; no digits = 0); fallback when the key is missing or empty.
int32_t ReadProfileInt(const char* path, const char* section, const char* key, int32_t fallback);
// A settings file holds a few short lines: anything larger than this is not
// one (a link to /dev/zero, a log file), and no profile reader takes more.
inline constexpr uint64_t kMaxProfileFileBytes = uint64_t{1} << 20;
// Writes key=value into the section, creating file and section when missing and
// keeping every other line. False when the file cannot be written; the old file
// is then left as it was.
[[nodiscard]] bool WriteProfileText(const char* path, const char* section, const char* key, const char* value);

#ifndef _WIN32
// Why a profile file gives no values: only an existing regular file of at
// most kMaxProfileFileBytes is read (a FIFO would block the reader, a device
// never ends). A file that starts with a UTF-8 byte-order mark is read
// after it.
enum class ProfileFileState { ok, missing, notRegular, tooLarge, unreadable };
ProfileFileState InspectProfileFile(const char* path);
#endif

// The user's locale values of WIN.INI's intl section (sDecimal, iLzero, ...).
size_t ReadLocaleString(const char* key, const char* fallback, char* out, size_t size);
int32_t ReadLocaleInt(const char* key, int32_t fallback);
// Sets (or, with a null value, removes) a locale value: WIN.INI on Windows, a
// per-process table natively. For tests and the command-line host.
bool WriteLocaleString(const char* key, const char* value);

// ---------------------------------------------------------------- message boxes

enum class MessageIcon { none, error, warning, question, information };
enum class MessageButtons { ok, okCancel, yesNo, yesNoCancel };
// The values are the Windows dialog-result identifiers.
enum class MessageAnswer : int { ok = 1, cancel = 2, yes = 6, no = 7 };

struct MessageRequest {
  WindowHandle owner;
  const char* text;
  const char* caption;
  MessageIcon icon;
  MessageButtons buttons;
};

// Shows a modal message box and returns the button pressed.
MessageAnswer ShowMessage(WindowHandle owner, const char* text, const char* caption, MessageIcon icon,
                          MessageButtons buttons);

// A replacement for the message box (both platforms). The request's texts
// belong to the caller and are valid only during the call: copy what you keep. Natively the built-in
// responder prints the message to stderr and takes the first (default) button;
// on Windows the real message box is shown. An empty function restores the
// built-in behaviour. Returns the responder that was installed before.
using MessageResponder = std::function<MessageAnswer(const MessageRequest&)>;
MessageResponder SetMessageResponder(MessageResponder responder);

// The answer a message box gives when its default (first) button is taken.
MessageAnswer DefaultAnswer(MessageButtons buttons);

// ---------------------------------------------------------------- resources

// String table entry id into out; returns its length, 0 when missing or empty.
// Natively from the compiled-in table of resources/strings.h; on Windows from
// the module, falling back to that table when the module holds none.
size_t LoadStringResource(uint32_t id, char* out, size_t size);
// Test hook: replaces one string (both platforms); null removes the override.
void SetStringResourceOverride(uint32_t id, const char* text);

struct ResourceBytes {
  const uint8_t* data;  // null when the resource does not exist
  uint32_t size;
};
// A custom resource (type name, numeric id), e.g. MPRO #1. The bytes stay valid
// while the module is loaded.
ResourceBytes FindCustomResource(const char* type, uint32_t id);
// Adds a compiled-in custom resource (natively the only source; on Windows
// searched before the module). The bytes must outlive the process's use.
void RegisterCustomResource(const char* type, uint32_t id, const void* data, uint32_t size);

// ---------------------------------------------------------------- global memory

// Movable global memory (the host's parameter block). Allocate returns a
// handle, null on failure; Lock returns the block's address, null on failure.
void* AllocateMovableMemory(uint32_t bytes);
void* LockMovableMemory(void* handle);
// Unlocks and frees a block, given its handle or the address Lock returned.
// The module never frees the host's block; tests do.
void FreeMovableMemory(void* handleOrAddress);

// ---------------------------------------------------------------- colour chooser and help

enum class ChooserOutcome { chosen, cancelled, unavailable };

// The Windows colour dialog, opened full and initialised with rgb; on chosen,
// rgb holds the new colour and customColors (16 entries, 0x00BBGGRR) the
// user's custom colours.
ChooserOutcome ChooseColorWithDialog(WindowHandle owner, uint8_t rgb[3], uint32_t customColors[16]);

// The help engine: shows the topic with the given context number of a help
// file. False when it could not be shown (natively always).
bool ShowHelpContext(WindowHandle owner, const char* helpFile, uint32_t context);
// Opens a page (file path or address) in the user's browser: the fallback
// where the help engine is missing. False when it could not be opened.
bool OpenHelpPage(WindowHandle owner, const char* page);

// ---------------------------------------------------------------- tests

// Removes every override and hook above and forgets the native locale values.
void ResetPlatformForTests();

}  // namespace lustrado::platform
