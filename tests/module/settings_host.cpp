// A host run against the real module, to see where its settings go.
//   settings_host.exe MODULE choose key=value,... [MESSAGE]
//       Parameters: the values are put into the Preferences dialog and OK is
//       pressed, as a user does.
//   settings_host.exe MODULE expect key=value,...|defaults [MESSAGE]
//       a filter run on a small image with no parameter block yet: the module
//       reads its settings file, and the block must hold these values.
//   settings_host.exe MODULE where
//       prints the user's settings folder, the Windows directory and the
//       user's local application-data folder.
// Every message box the module shows is printed and answered with OK. With
// MESSAGE, one of them must contain it; without, none may appear.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/settings.h"
#include "resources/dialog_ids.h"
#include "tests/module/host_run.h"
#include "tests/module/settings_places.h"
#include "tests/module/window_driver.h"

using namespace lustrado;
using namespace lustrado::testing_host;
using namespace lustrado::testing_windows;

namespace {

struct Driver {
  std::vector<std::pair<std::string, std::string>> dialogValues;  // empty: no dialog expected
  std::atomic<bool> callReturned{false};
  std::vector<std::string> messages;
  bool dialogSeen = false;
};

int ControlFor(const std::string& key) {
  static const std::pair<const char*, int> kControls[] = {
      {"contrastEnhancement", IDC_CONTRAST}, {"colorCorrection", IDC_COLOR_CORRECTION},
      {"sharpening", IDC_SHARPENING},        {"noiseSuppression", IDC_NOISE_SUPPRESSION},
      {"monitorGamma", IDC_MONITOR_GAMMA},   {"imageGamma", IDC_IMAGE_GAMMA},
      {"prefSkinR", IDC_SKIN_RED},           {"prefSkinG", IDC_SKIN_GREEN},
      {"prefSkinB", IDC_SKIN_BLUE}};
  for (const auto& [name, id] : kControls)
    if (key == name) return id;
  return 0;
}

// Fills and confirms the Preferences dialog, then answers every message box
// until the module's call has returned.
DWORD WINAPI Drive(LPVOID parameter) {
  auto* d = static_cast<Driver*>(parameter);
  while (!d->callReturned) {
    HWND w = FindDialog(nullptr);
    if (w == nullptr) {
      Sleep(20);
      continue;
    }
    Sleep(50);  // let the dialog finish its initialisation
    if (WindowText(w) == "Lustrado Preferences" && !d->dialogSeen) {
      d->dialogSeen = true;
      for (const auto& [key, value] : d->dialogValues) {
        const int id = ControlFor(key);
        if (id >= IDC_CONTRAST && id <= IDC_NOISE_SUPPRESSION)
          SendMessageA(GetDlgItem(w, id), SBM_SETPOS, std::atoi(value.c_str()), TRUE);
        else if (id != 0)
          SetText(w, id, value.c_str());
      }
      Press(w, IDOK);
    } else {
      d->messages.push_back(MessageText(w));
      std::printf("message: %s\n", d->messages.back().c_str());
      PostMessageA(w, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }
    WaitGone(w);
  }
  return 0;
}

bool SetField(AdjustmentSettings& s, const std::string& key, const std::string& value) {
  const long n = std::strtol(value.c_str(), nullptr, 10);
  if (key == "contrastEnhancement") s.contrastEnhancement = static_cast<int16_t>(n);
  else if (key == "colorCorrection") s.colorCorrection = static_cast<int16_t>(n);
  else if (key == "sharpening") s.sharpening = static_cast<int16_t>(n);
  else if (key == "noiseSuppression") s.noiseSuppression = static_cast<int16_t>(n);
  else if (key == "imageGamma") s.imageGamma = std::strtod(value.c_str(), nullptr);
  else if (key == "monitorGamma") s.monitorGamma = std::strtod(value.c_str(), nullptr);
  else if (key == "prefSkinR") s.prefSkinR = static_cast<uint8_t>(n);
  else if (key == "prefSkinG") s.prefSkinG = static_cast<uint8_t>(n);
  else if (key == "prefSkinB") s.prefSkinB = static_cast<uint8_t>(n);
  else return false;
  return true;
}

std::string Describe(const AdjustmentSettings& s) {
  char text[256];
  std::snprintf(text, sizeof text,
                "contrastEnhancement=%d,colorCorrection=%d,sharpening=%d,noiseSuppression=%d,imageGamma=%g,"
                "monitorGamma=%g,prefSkinR=%d,prefSkinG=%d,prefSkinB=%d",
                s.contrastEnhancement, s.colorCorrection, s.sharpening, s.noiseSuppression, s.imageGamma,
                s.monitorGamma, s.prefSkinR, s.prefSkinG, s.prefSkinB);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[2], "where") == 0) {
    std::printf("%s\n%s\n%s\n", UserSettingsFolder().c_str(), WindowsFolder().c_str(), LocalAppDataFolder().c_str());
    return 0;
  }
  if (argc < 4 || argc > 5 || (std::strcmp(argv[2], "choose") != 0 && std::strcmp(argv[2], "expect") != 0)) {
    std::fprintf(stderr, "usage: settings_host MODULE choose|expect key=value,...|defaults [MESSAGE]\n");
    return 2;
  }
  const bool choose = std::strcmp(argv[2], "choose") == 0;
  const char* wantedMessage = argc == 5 ? argv[4] : nullptr;
  gMainThread = GetCurrentThreadId();

  AdjustmentSettings expected = FixedDefaults();
  Driver driver;
  if (std::strcmp(argv[3], "defaults") != 0) {
    for (const auto& [key, value] : SplitSettings(argv[3])) {
      if (!SetField(expected, key, value)) {
        std::fprintf(stderr, "unknown setting %s\n", key.c_str());
        return 2;
      }
      driver.dialogValues.emplace_back(key, value);
    }
  }

  HMODULE module = LoadLibraryA(argv[1]);
  auto entry = module != nullptr
                   ? reinterpret_cast<EntryPoint>(reinterpret_cast<void*>(GetProcAddress(module, "ENTRYPOINT1")))
                   : nullptr;
  Expect(entry != nullptr, "the module loads and exports ENTRYPOINT1");
  if (entry == nullptr) return 1;

  RgbImage image;
  image.width = 8;
  image.height = 8;
  image.pixels.assign(8 * 8 * 3, 0);
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<uint8_t>(i * 37 % 251);
  HostPlatformData platform{nullptr};
  FilterRecord record;
  PrepareRecord(record, platform, image, nullptr);

  HANDLE thread = CreateThread(nullptr, 0, Drive, &driver, 0, nullptr);
  if (choose) {
    intptr_t data = 0;
    int16_t result = -1;
    entry(1, &record, &data, &result);
    Expect(result == 0, "Parameters answers 0 after OK");
  } else {
    RunOutcome run = PlayRun(entry, record, image);
    Expect(run.start == 0 && run.continueResult == 0, "the filter runs");
  }
  driver.callReturned = true;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  Expect(driver.dialogSeen == choose, choose ? "the Preferences dialog was shown" : "no dialog was shown");

  if (record.parameters != nullptr) {
    AdjustmentSettings got;
    std::memcpy(&got, *record.parameters, sizeof got);
    std::printf("settings: %s\n", Describe(got).c_str());
    if (!choose) {
      const bool same = Describe(got) == Describe(expected);
      Expect(same, ("the settings read are " + Describe(expected)).c_str());
    }
  }
  bool messageFound = false;
  for (const std::string& m : driver.messages)
    if (wantedMessage != nullptr && m.find(wantedMessage) != std::string::npos) messageFound = true;
  if (wantedMessage != nullptr)
    Expect(messageFound, (std::string("a message says \"") + wantedMessage + "\"").c_str());
  else
    Expect(driver.messages.empty(), "no message box");
  return gFailures == 0 ? 0 : 1;
}
