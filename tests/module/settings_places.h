// Where the module keeps its settings file, as a host on Windows finds it.
#pragma once
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>
#include <string>

#include "tests/module/host_run.h"

namespace lustrado::testing_host {

// The settings file's name: the module's file title with INI for its extension.
inline std::string IniTitle(const char* modulePath) {
  std::string title = modulePath;
  const size_t slash = title.find_last_of("\\/");
  if (slash != std::string::npos) title.erase(0, slash + 1);
  const size_t dot = title.rfind('.');
  if (dot != std::string::npos) title.erase(dot);
  return title + ".INI";
}

inline std::string TestHostSection() {
  char section[32];
  std::snprintf(section, sizeof section, "Lustrado.%c%c%c%c", static_cast<char>(kTestHostSig >> 24),
                static_cast<char>(kTestHostSig >> 16), static_cast<char>(kTestHostSig >> 8),
                static_cast<char>(kTestHostSig));
  return section;
}

inline std::string KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR wide = nullptr;
  std::string folder;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &wide))) {
    char narrow[MAX_PATH] = {};
    WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, MAX_PATH, nullptr, nullptr);
    folder = narrow;
  }
  CoTaskMemFree(wide);
  return folder;
}

// %APPDATA%\Lustrado, where the module writes.
inline std::string UserSettingsFolder() { return KnownFolder(FOLDERID_RoamingAppData) + "\\Lustrado"; }
inline std::string LocalAppDataFolder() { return KnownFolder(FOLDERID_LocalAppData); }

// Where older versions wrote.
inline std::string WindowsFolder() {
  char path[MAX_PATH] = {};
  GetWindowsDirectoryA(path, MAX_PATH);
  return path;
}

}  // namespace lustrado::testing_host
