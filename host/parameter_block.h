// The parameter block in the host's `parameters` handle: one movable block
// used as a handle, whose first pointer holds the address of the settings
// that follow it. The module creates it when the host has none; a host that
// brings its own lays it out the same way. Whoever allocated it frees it.
#pragma once
#include <cstdint>
#include <cstring>

#include "host/settings.h"

namespace lustrado {

// The handle's pointer, then the settings (36 bytes on 32 bits, 40 on 64).
inline constexpr uint32_t kParameterBlockSize = sizeof(void*) + sizeof(AdjustmentSettings);
static_assert(kParameterBlockSize == (sizeof(void*) == 8 ? 40 : 36));

// Makes the locked block at `block` a handle to its own settings and returns
// that handle, ready for FilterRecord::parameters.
inline char** MakeParameterHandle(char* block) {
  char* settingsAddress = block + sizeof(void*);
  std::memcpy(block, &settingsAddress, sizeof settingsAddress);
  return reinterpret_cast<char**>(block);
}

// The settings inside a parameter block (copied: the block's address need not
// suit the record's alignment).
inline AdjustmentSettings LoadBlockSettings(const char* address) {
  AdjustmentSettings s;
  std::memcpy(&s, address, sizeof s);
  return s;
}
inline void StoreBlockSettings(char* address, const AdjustmentSettings& settings) {
  std::memcpy(address, &settings, sizeof settings);
}

}  // namespace lustrado
