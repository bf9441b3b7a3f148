// The part of the platform layer that is the same everywhere: overrides, the
// message responder hook, the compiled-in string table and resource registry.
#include <cstring>
#include <map>
#include <utility>

#include "platform/platform.h"
#include "platform/platform_state.h"
#include "resources/strings.h"

namespace lustrado::platform {
namespace detail {

PlatformState& State() {
  static PlatformState state;
  return state;
}

size_t CopyOut(const std::string& text, char* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return n;
}

namespace {

std::map<uint32_t, std::string>& StringOverrides() {
  static std::map<uint32_t, std::string> overrides;
  return overrides;
}

struct ResourceKey {
  std::string type;
  uint32_t id;
  bool operator<(const ResourceKey& o) const { return type != o.type ? type < o.type : id < o.id; }
};

std::map<ResourceKey, ResourceBytes>& Resources() {
  static std::map<ResourceKey, ResourceBytes> resources;
  return resources;
}

std::string UpperCase(const char* s) {
  std::string r = s ? s : "";
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

}  // namespace

bool OverriddenString(uint32_t id, std::string& text) {
  auto it = StringOverrides().find(id);
  if (it == StringOverrides().end()) return false;
  text = it->second;
  return true;
}

bool CompiledInString(uint32_t id, std::string& text) {
  static const std::pair<uint32_t, const char*> table[] = {
      {IDS_INI_PATH, STR_INI_PATH},
      {IDS_PRODUCT, STR_PRODUCT},
      {IDS_RANGE_CAPTION, STR_RANGE_CAPTION},
      {IDS_COLOR_RANGE, STR_COLOR_RANGE},
      {IDS_MONITOR_GAMMA_RANGE, STR_MONITOR_GAMMA_RANGE},
      {IDS_IMAGE_GAMMA_RANGE, STR_IMAGE_GAMMA_RANGE},
      {IDS_GAMMA_QUESTION, STR_GAMMA_QUESTION},
      {IDS_SKIN_PROMPT, STR_SKIN_PROMPT},
      {IDS_SAVE_FAILED, STR_SAVE_FAILED},
      {IDS_HELP_FILE, STR_HELP_FILE},
      {IDS_HELP_CONTEXT, STR_HELP_CONTEXT},
      {IDS_SETTINGS_REFUSED, STR_SETTINGS_REFUSED},
  };
  for (const auto& [key, value] : table) {
    if (key == id) {
      text = value;
      return true;
    }
  }
  return false;
}

ResourceBytes RegisteredResource(const char* type, uint32_t id) {
  auto it = Resources().find(ResourceKey{UpperCase(type), id});
  return it == Resources().end() ? ResourceBytes{nullptr, 0} : it->second;
}

ResourceBytes CompiledInResource(const char* type, uint32_t id) {
  // The same bytes the resource script embeds (resources/skin_table.bin).
  static const uint8_t kSkinTable[] = {
#include "resources/skin_table.inc"
  };
  static_assert(sizeof kSkinTable == 4096);
  if (UpperCase(type) == "MPRO" && id == 1) return {kSkinTable, static_cast<uint32_t>(sizeof kSkinTable)};
  return {nullptr, 0};
}

}  // namespace detail

void SetModuleInstance(InstanceHandle instance) { detail::State().instance = instance; }
InstanceHandle ModuleInstance() { return detail::State().instance; }

void SetModuleFileNameOverride(const char* nameOrPath) { detail::State().moduleFileName = nameOrPath ? nameOrPath : ""; }
void SetWindowsDirectoryOverride(const char* directory) { detail::State().windowsDirectory = directory ? directory : ""; }

MessageResponder SetMessageResponder(MessageResponder responder) {
  return std::exchange(detail::State().responder, std::move(responder));
}

MessageAnswer DefaultAnswer(MessageButtons buttons) {
  return (buttons == MessageButtons::yesNo || buttons == MessageButtons::yesNoCancel) ? MessageAnswer::yes
                                                                                       : MessageAnswer::ok;
}

void SetStringResourceOverride(uint32_t id, const char* text) {
  if (text == nullptr)
    detail::StringOverrides().erase(id);
  else
    detail::StringOverrides()[id] = text;
}

void RegisterCustomResource(const char* type, uint32_t id, const void* data, uint32_t size) {
  detail::Resources()[detail::ResourceKey{detail::UpperCase(type), id}] =
      ResourceBytes{static_cast<const uint8_t*>(data), size};
}

void ResetPlatformForTests() {
  detail::State().moduleFileName.clear();
  detail::State().windowsDirectory.clear();
  detail::State().responder = nullptr;
  detail::StringOverrides().clear();
  detail::ResetImplementation();
}

}  // namespace lustrado::platform
