// The platform services natively: the configuration directory stands in for
// the Windows directory, strings come from the compiled-in table, message boxes
// go to the responder (stderr by default), and there is no colour dialog or
// help engine.
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "platform/platform.h"
#include "platform/platform_state.h"

namespace lustrado::platform {
namespace {

constexpr const char* kDefaultModuleName = "LUSTRADO.8BF";

std::string LowerCase(const char* s) {
  std::string r = s ? s : "";
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

std::map<std::string, std::string>& LocaleTable() {
  static std::map<std::string, std::string> table;
  return table;
}

std::string ConfigurationDirectory() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/lustrado";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    const passwd* pw = ::getpwuid(::getuid());
    home = pw != nullptr ? pw->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] == '\0') return std::string();
  return std::string(home) + "/.config/lustrado";
}

const char* IconName(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::error: return "error";
    case MessageIcon::warning: return "warning";
    case MessageIcon::question: return "question";
    case MessageIcon::information: return "note";
    case MessageIcon::none: break;
  }
  return "message";
}

const char* AnswerName(MessageAnswer answer) {
  switch (answer) {
    case MessageAnswer::yes: return "Yes";
    case MessageAnswer::no: return "No";
    case MessageAnswer::cancel: return "Cancel";
    case MessageAnswer::ok: break;
  }
  return "OK";
}

}  // namespace

namespace detail {
void ResetImplementation() { LocaleTable().clear(); }
}  // namespace detail

size_t WindowsDirectory(char* out, size_t size) {
  const std::string& forced = detail::State().windowsDirectory;
  std::string directory = forced.empty() ? ConfigurationDirectory() : forced;
  if (directory.empty() || directory.size() >= size) return detail::CopyOut(std::string(), out, size);
  return detail::CopyOut(directory, out, size);
}

size_t ModuleFileName(char* out, size_t size) {
  std::string name = detail::State().moduleFileName;
  if (name.empty()) name = kDefaultModuleName;
  if (name.find('/') == std::string::npos) {
    char directory[kPathCapacity];
    if (WindowsDirectory(directory, sizeof directory) == 0) return detail::CopyOut(std::string(), out, size);
    std::string base = directory;
    if (base.back() != '/') base += '/';
    name = base + name;
  }
  if (name.size() >= size) return detail::CopyOut(std::string(), out, size);
  return detail::CopyOut(name, out, size);
}

int FileTitle(const char* path, char* out, uint16_t size) {
  if (path == nullptr) return -1;
  const char* title = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') title = p + 1;
  size_t n = std::strlen(title);
  if (n == 0) return -1;
  if (out == nullptr || n + 1 > size) return static_cast<int>(n + 1);
  std::memcpy(out, title, n + 1);
  return 0;
}

size_t ReadLocaleString(const char* key, const char* fallback, char* out, size_t size) {
  auto it = LocaleTable().find(LowerCase(key));
  return detail::CopyOut(it != LocaleTable().end() ? it->second : std::string(fallback ? fallback : ""), out, size);
}

int32_t ReadLocaleInt(const char* key, int32_t fallback) {
  auto it = LocaleTable().find(LowerCase(key));
  if (it == LocaleTable().end() || it->second.empty()) return fallback;
  return static_cast<int32_t>(std::strtol(it->second.c_str(), nullptr, 10));
}

bool WriteLocaleString(const char* key, const char* value) {
  if (key == nullptr) return false;
  if (value == nullptr)
    LocaleTable().erase(LowerCase(key));
  else
    LocaleTable()[LowerCase(key)] = value;
  return true;
}

MessageAnswer ShowMessage(WindowHandle owner, const char* text, const char* caption, MessageIcon icon,
                          MessageButtons buttons) {
  const MessageRequest request{owner, text ? text : "", caption ? caption : "", icon, buttons};
  if (detail::State().responder) return detail::State().responder(request);
  MessageAnswer answer = DefaultAnswer(buttons);
  std::fprintf(stderr, "%s: %s: %s\n", request.caption, IconName(icon), request.text);
  if (buttons != MessageButtons::ok) std::fprintf(stderr, "%s: answered %s\n", request.caption, AnswerName(answer));
  return answer;
}

size_t LoadStringResource(uint32_t id, char* out, size_t size) {
  std::string text;
  if (!detail::OverriddenString(id, text) && !detail::CompiledInString(id, text)) text.clear();
  return detail::CopyOut(text, out, size);
}

ResourceBytes FindCustomResource(const char* type, uint32_t id) {
  ResourceBytes registered = detail::RegisteredResource(type, id);
  return registered.data != nullptr ? registered : detail::CompiledInResource(type, id);
}

// Natively a block never moves: the handle is the block's address. Live
// blocks are listed, as the system's handle table lists movable blocks, so a
// block the host keeps stays reachable and only a listed block is freed.
namespace {
std::set<void*>& MovableBlocks() {
  static auto* blocks = new std::set<void*>;  // never destroyed: blocks outlive exit
  return *blocks;
}
}  // namespace

void* AllocateMovableMemory(uint32_t bytes) {
  void* block = std::calloc(1, bytes == 0 ? 1 : bytes);
  if (block == nullptr) return nullptr;
  try {
    MovableBlocks().insert(block);
  } catch (...) {
    std::free(block);
    return nullptr;
  }
  return block;
}

void* LockMovableMemory(void* handle) { return MovableBlocks().count(handle) != 0 ? handle : nullptr; }

void FreeMovableMemory(void* handleOrAddress) {
  if (MovableBlocks().erase(handleOrAddress) != 0) std::free(handleOrAddress);
}

ChooserOutcome ChooseColorWithDialog(WindowHandle, uint8_t[3], uint32_t[16]) { return ChooserOutcome::unavailable; }

bool ShowHelpContext(WindowHandle, const char*, uint32_t) { return false; }
bool OpenHelpPage(WindowHandle, const char*) { return false; }

}  // namespace lustrado::platform
