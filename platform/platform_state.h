// State shared by the platform implementations: the overrides and hooks that
// tests and the command-line host set on either platform.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace lustrado::platform::detail {

struct PlatformState {
  InstanceHandle instance = nullptr;
  std::string moduleFileName;    // override, empty = none
  std::string windowsDirectory;  // override, empty = none
  MessageResponder responder;    // empty = built-in behaviour
};

PlatformState& State();

// Copies text into a caller buffer, truncating; returns the length copied.
size_t CopyOut(const std::string& text, char* out, size_t size);

// The string table entry from a test override or the compiled-in table;
// false when neither has the id.
bool OverriddenString(uint32_t id, std::string& text);
bool CompiledInString(uint32_t id, std::string& text);

// A registered custom resource, or {null, 0}.
ResourceBytes RegisteredResource(const char* type, uint32_t id);
// A custom resource compiled into the core (MPRO #1, the skin table), or {null, 0}.
ResourceBytes CompiledInResource(const char* type, uint32_t id);

// Forgets what the implementation keeps of its own (natively the locale table).
void ResetImplementation();

}  // namespace lustrado::platform::detail
