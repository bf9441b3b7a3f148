// The module's real dialogs under Wine, driven from a second thread with
// window messages while the main thread sits in the module's modal loop.
//   dialog_test.exe MODULE            run every case
//   dialog_test.exe MODULE --show WHICH SECONDS
//                                     hold a dialog or message box open (for
//                                     screenshots); WHICH is preferences, about,
//                                     colour-range, gamma-range or gamma-question
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/filter_record.h"
#include "host/settings.h"
#include "resources/dialog_ids.h"
#include "tests/module/window_driver.h"

using namespace lustrado;
using namespace lustrado::testing_windows;

namespace {

using EntryPoint = void (*)(int16_t selector, void* record, intptr_t* data, int16_t* result);

// The module's one entry point, whose selector picks the job: 0 for About, 1 for Parameters,
// filterSelectorStart for Start. main sets it before a case runs.
EntryPoint gEntry = nullptr;
HWND gHostWindow = nullptr;
// Raised by Expect on the driver thread as well as on the main thread, and turned into the exit
// code at the end.
int gFailures = 0;
// Name of the running case, put in front of each result line. The runners set it before they start
// their driver thread.
std::string gCase;

// A failed check is counted and printed, but the case goes on. The script therefore still reaches
// the steps that close its dialogs.
void Expect(bool ok, const std::string& what) {
  std::fprintf(ok ? stdout : stderr, "%s: [%s] %s\n", ok ? "ok" : "FAILED", gCase.c_str(), what.c_str());
  if (!ok) ++gFailures;
}

// Waits for a message box, checks its text begins with prefix, answers it.
bool Answer(const char* caption, const char* prefix, int button) {
  HWND box = WaitForDialog(caption);
  if (box == nullptr) {
    Expect(false, std::string("a message box \"") + caption + "\" appears");
    return false;
  }
  std::string text = MessageText(box);
  // rfind with start position 0 can match only at the very beginning, so this is a "starts with"
  // test. A box with the wrong text is still answered below and does not stay open.
  Expect(text.rfind(prefix, 0) == 0, std::string("message reads \"") + prefix + "...\" (got \"" + text + "\")");
  // Posted and not sent, so this thread does not wait for the box to handle it. The message is the
  // one a click on the button would produce.
  PostMessageA(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
  return WaitGone(box);
}

// Closes whatever the module still shows, so that a failed case cannot hang.
void CloseEverything() {
  // Closing one window can uncover another, for example the dialog beneath a warning, hence the
  // repeated search. Ten rounds of 100 ms keep this from going on forever if a window refuses
  // Cancel.
  for (int i = 0; i < 10; ++i) {
    HWND w = FindDialog(nullptr);
    if (w == nullptr) return;
    PostMessageA(w, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    Sleep(100);
  }
}

// ---- the host side

struct ParameterBlock {
  // One block holds a pointer followed by the settings, and that pointer holds the address of the
  // settings. The module can thus be handed a pointer to a pointer, with *parameters leading to
  // the data.
  HGLOBAL handle = nullptr;
  char** parameters = nullptr;
  explicit ParameterBlock(const AdjustmentSettings& s) {
    handle = GlobalAlloc(GMEM_MOVEABLE, sizeof(void*) + sizeof s);
    // The block stays locked until the destructor runs. It is movable memory, and the address
    // stored at its start would be wrong if it moved.
    char* block = static_cast<char*>(GlobalLock(handle));
    char* data = block + sizeof(void*);
    std::memcpy(block, &data, sizeof data);
    std::memcpy(data, &s, sizeof s);
    parameters = reinterpret_cast<char**>(block);
  }
  ~ParameterBlock() {
    GlobalUnlock(handle);
    GlobalFree(handle);
  }
  // Reads through the stored pointer, so after a run this gives whatever the module has written
  // into the block.
  AdjustmentSettings Settings() const {
    AdjustmentSettings s;
    std::memcpy(&s, *parameters, sizeof s);
    return s;
  }
};

// Starting point for the cases, with the same values that the Defaults button is expected to
// restore. Another monitor gamma makes the stored settings differ from what the dialog or the host
// will say.
AdjustmentSettings Stored(double monitorGamma = 2.2) {
  AdjustmentSettings s{};
  s.contrastEnhancement = s.colorCorrection = s.sharpening = s.noiseSuppression = 3;
  s.imageGamma = 2.2;
  s.monitorGamma = monitorGamma;
  s.prefSkinR = 233;
  s.prefSkinG = 200;
  s.prefSkinB = 181;
  return s;
}

// The expected skin value after a gamma change: scale to 0..1, apply the power, scale back and
// round to nearest. With the exponent 2.2 / 1.8, 181 becomes 167.7 and so 168; 0 and 255 stay as
// they are.
uint8_t Remap(uint8_t c, double exponent) {
  return static_cast<uint8_t>(std::trunc(255.0 * std::pow(c / 255.0, exponent) + 0.5));
}

// Its window handle is filled in by main once the host window exists. The records carry a pointer
// to it, so it must outlive each call of the module.
HostPlatformData gPlatform{nullptr};

// Runs the Parameters selector while script drives the dialog.
int16_t RunPreferences(const char* name, ParameterBlock& block, Fixed hostGamma, ColorServicesProc colorServices,
                       const std::function<void(HWND)>& script) {
  gCase = name;
  FilterRecord record;
  // Fields not set below reach the module as zero or null.
  std::memset(&record, 0, sizeof record);
  record.parameters = block.parameters;
  record.hostSig = 0x444C4754u;  // 'DLGT'
  record.monitor.gamma = hostGamma;
  record.platformData = &gPlatform;
  record.colorServices = colorServices;
  // The driver thread gets a pointer to this local variable, and through it to the caller's
  // script. The wait further down comes before both go out of scope.
  struct Job {
    const std::function<void(HWND)>* script;
  } job{&script};
  // The thread has to be running before the module is called, because gEntry does not return until
  // the modal dialog has ended.
  HANDLE driver = CreateThread(
      nullptr, 0,
      [](LPVOID p) __attribute__((stdcall)) -> DWORD {
        auto* j = static_cast<Job*>(p);
        HWND dialog = WaitForDialog("Lustrado Preferences");
        if (dialog == nullptr) {
          Expect(false, "the Preferences dialog appears");
        } else {
          (*j->script)(dialog);
        }
        // Gives the windows time to close by themselves first. Anything left open after that would
        // keep gEntry from returning.
        Sleep(200);
        CloseEverything();
        return 0;
      },
      &job, 0, nullptr);
  intptr_t data = 0;
  // Starts at 1, so that a 0 seen afterwards must have come from the module.
  int16_t result = 1;
  gEntry(1, &record, &data, &result);
  // The script may still be checking things after the dialog has gone, so its results are waited
  // for before the caller makes its own checks.
  WaitForSingleObject(driver, 20000);
  CloseHandle(driver);
  return result;
}

void ExpectSkin(const AdjustmentSettings& s, int r, int g, int b, const char* what) {
  char text[160];
  std::snprintf(text, sizeof text, "%s: skin %d,%d,%d (stored %d,%d,%d)", what, r, g, b, s.prefSkinR, s.prefSkinG,
                s.prefSkinB);
  Expect(s.prefSkinR == r && s.prefSkinG == g && s.prefSkinB == b, text);
}

// ---- the cases

void ColourRange() {
  // 300 and -5 lie outside 0 to 255 and are replaced by the nearest limits, 255 and 0, while 181
  // is kept. Cancel in the warning goes back to the dialog with these values; OK accepts them and
  // ends the dialog.
  ParameterBlock block(Stored());
  int16_t result = RunPreferences("colour range", block, 0, nullptr, [](HWND d) {
    SetText(d, IDC_SKIN_RED, "300");
    SetText(d, IDC_SKIN_GREEN, "-5");
    SetText(d, IDC_SKIN_BLUE, "181");
    Press(d, IDOK);
    Answer("Value out of range", "Color values must be between 0 and 255. Closest value inserted.", IDCANCEL);
    Sleep(100);
    Expect(IsWindowVisible(d) != FALSE, "Cancel in the warning keeps the dialog open");
    Expect(Text(d, IDC_SKIN_RED) == "255" && Text(d, IDC_SKIN_GREEN) == "0" && Text(d, IDC_SKIN_BLUE) == "181",
           "the edits show 255, 0, 181");
    // The edits hold valid values after the first warning, so a new wrong one is needed to bring
    // the warning up again.
    SetText(d, IDC_SKIN_GREEN, "-1");
    Press(d, IDOK);
    Answer("Value out of range", "Color values must be between", IDOK);
    Expect(WaitGone(d), "OK in the warning accepts the limited values");
  });
  Expect(result == 0, "the dialog ends with OK");
  ExpectSkin(block.Settings(), 255, 0, 181, "limited colour stored");
}

void CommaLocale() {
  // Set before the dialog opens, as the gammas are already expected with a comma when it appears.
  WriteProfileStringA("intl", "sDecimal", ",");
  ParameterBlock block(Stored());
  int16_t result = RunPreferences("comma locale", block, 0, nullptr, [](HWND d) {
    Expect(Text(d, IDC_MONITOR_GAMMA) == "2,20", "gammas are shown with the locale's comma (got " +
                                                     Text(d, IDC_MONITOR_GAMMA) + ")");
    SetText(d, IDC_MONITOR_GAMMA, "0,8");
    Press(d, IDOK);
    // 0,8 is in range: the next box is the monitor-gamma question, not a warning.
    Expect(FindDialog("Value out of range") == nullptr, "no range warning for 0,8");
    Answer("Lustrado", "The preferred skin tone RGB values were originally selected", IDNO);
  });
  // A null value removes the entry, so that later cases, which expect texts such as "1.80", get
  // the decimal point back.
  WriteProfileStringA("intl", "sDecimal", nullptr);
  Expect(result == 0, "the dialog ends with OK");
  Expect(block.Settings().monitorGamma == 0.8, "monitor gamma \"0,8\" is read as 0.8");
}

void GammaLimits() {
  ParameterBlock block(Stored());
  int16_t result = RunPreferences("gamma limits", block, 0, nullptr, [](HWND d) {
    // Both gammas are out of range, so two warnings follow one press of OK, monitor gamma first.
    // After them comes the skin tone question, because the monitor gamma has gone from 2.2 to 4.
    SetText(d, IDC_MONITOR_GAMMA, "5");
    SetText(d, IDC_IMAGE_GAMMA, "0.9");
    Press(d, IDOK);
    Answer("Value out of range", "Actual gamma must be between 0.5 and 4.0. Closest value inserted.", IDOK);
    Expect(Text(d, IDC_MONITOR_GAMMA) == "4", "monitor gamma 5 is shown as 4");
    Answer("Value out of range", "Intended gamma must be between 1.0 and 2.5. Closest value inserted.", IDOK);
    Expect(Text(d, IDC_IMAGE_GAMMA) == "1", "image gamma 0.9 is shown as 1");
    Answer("Lustrado", "The preferred skin tone", IDNO);
  });
  Expect(result == 0, "the dialog ends with OK");
  Expect(block.Settings().monitorGamma == 4.0 && block.Settings().imageGamma == 1.0, "stored gammas 4 and 1");
}

void HostGamma() {
  ParameterBlock block(Stored(2.2));
  // 16.16 fixed point: 1.8 * 65536 = 117964.8, rounded to 117965, which reads back as about
  // 1.800003.
  const Fixed host = 117965;  // 1.8 as the host reports it
  int16_t result = RunPreferences("host gamma", block, host, nullptr, [](HWND d) {
    // With a gamma from the host the edit is only a display. The cases that pass 0 as host gamma
    // can type into it.
    Expect(IsWindowEnabled(GetDlgItem(d, IDC_MONITOR_GAMMA)) == FALSE, "edit 3005 is disabled");
    Expect(Text(d, IDC_MONITOR_GAMMA) == "1.80", "edit 3005 shows the host's 1.80");
    Press(d, IDOK);
    Answer("Lustrado", "The preferred skin tone", IDYES);
  });
  Expect(result == 0, "the dialog ends with OK");
  AdjustmentSettings s = block.Settings();
  // An exact comparison: a value read back from the displayed "1.80" would be 1.8 and not 117965 /
  // 65536, and would fail here.
  Expect(s.monitorGamma == host / 65536.0, "exactly the host's gamma is stored");
  // The exponent is the old monitor gamma divided by the new one, here about 1.2222, which darkens
  // the skin tone: 181 becomes 168.
  double e = 2.2 / (host / 65536.0);
  ExpectSkin(s, Remap(233, e), Remap(200, e), Remap(181, e), "Yes re-maps the skin tone 2.2 -> 1.8");
}

void GammaQuestion() {
  {
    // Cancel returns to the dialog with nothing decided, so the second OK asks the same question
    // again. No then stores the new gamma but leaves the colour alone.
    ParameterBlock block(Stored());
    int16_t result = RunPreferences("question: Cancel, then No", block, 0, nullptr, [](HWND d) {
      SetText(d, IDC_MONITOR_GAMMA, "1.8");
      Press(d, IDOK);
      Answer("Lustrado", "The preferred skin tone", IDCANCEL);
      Sleep(100);
      Expect(IsWindowVisible(d) != FALSE, "Cancel in the question keeps the dialog open");
      Press(d, IDOK);
      Answer("Lustrado", "The preferred skin tone", IDNO);
    });
    Expect(result == 0, "the dialog ends with OK");
    ExpectSkin(block.Settings(), 233, 200, 181, "No keeps the skin tone");
    Expect(block.Settings().monitorGamma == 1.8, "the typed gamma is stored");
  }
  {
    // A fresh block is needed: the first one now holds 1.8, and typing 1.8 would no longer be a
    // change.
    ParameterBlock block(Stored());
    int16_t result = RunPreferences("question: Yes", block, 0, nullptr, [](HWND d) {
      SetText(d, IDC_MONITOR_GAMMA, "1.8");
      Press(d, IDOK);
      Answer("Lustrado", "The preferred skin tone", IDYES);
    });
    Expect(result == 0, "the dialog ends with OK");
    double e = 2.2 / 1.8;
    ExpectSkin(block.Settings(), Remap(233, e), Remap(200, e), Remap(181, e), "Yes re-maps the skin tone");
  }
}

// What the module handed to the host's picker, kept for the checks made after the dialog has
// closed.
ColorServicesInfo gPickerSaw{};
std::string gPickerPrompt;
int16_t PickTen(ColorServicesInfo* info) {
  // Copied before the components are overwritten below, since the checks need the colour the
  // picker was opened with.
  gPickerSaw = *info;
  const unsigned char* p = info->selectorParameter.pickerPrompt;
  // The prompt is a Pascal string: the first byte is the length, 20 for the expected text, and the
  // characters follow without a terminating zero.
  gPickerPrompt.assign(reinterpret_cast<const char*>(p + 1), p[0]);
  info->colorComponents[0] = 10;
  info->colorComponents[1] = 20;
  info->colorComponents[2] = 30;
  return 0;
}

void HostPicker() {
  ParameterBlock block(Stored());
  int16_t result = RunPreferences("host colour picker", block, 0, PickTen, [](HWND d) {
    // A negative value on its way to the picker is expected to arrive as 255, unlike on OK, where
    // ColourRange sees -5 turned into 0.
    SetText(d, IDC_SKIN_RED, "-3");
    PressAndWait(d, IDC_COLOR_PICKER);
    Expect(Text(d, IDC_SKIN_RED) == "10" && Text(d, IDC_SKIN_GREEN) == "20" && Text(d, IDC_SKIN_BLUE) == "30",
           "the picked colour is written into the edits");
    // This same change brings up the question in GammaQuestion. Here the colour has just been
    // picked, and the dialog must close without asking.
    SetText(d, IDC_MONITOR_GAMMA, "1.8");
    Press(d, IDOK);
    // Leaves time for a question box to appear; without the pause its absence would prove nothing.
    Sleep(300);
    Expect(FindDialog("Lustrado") == nullptr, "no gamma question after a picked colour");
  });
  Expect(result == 0, "the dialog ends with OK");
  constexpr int32_t kInfoSize = sizeof(void*) == 8 ? 56 : 36;  // the host's record on this machine
  Expect(gPickerSaw.infoSize == kInfoSize && gPickerSaw.colorComponents[0] == 255 && gPickerSaw.colorComponents[1] == 200 &&
             gPickerSaw.colorComponents[2] == 181,
         "the host picker opens with red 255 for -3, green 200, blue 181");
  Expect(gPickerPrompt == "Preferred skin tone:", "the host picker's prompt");
  ExpectSkin(block.Settings(), 10, 20, 30, "picked colour stored");
}

void DefaultsAndScrollBars() {
  // These values differ from the defaults, so Defaults has something to change. Contrast at 5 and
  // noise suppression at 1 also start the bars at opposite ends of their range, where a single
  // step tests the stop.
  AdjustmentSettings s = Stored(1.8);
  s.contrastEnhancement = 5;
  s.noiseSuppression = 1;
  s.prefSkinR = 10;
  ParameterBlock block(s);
  int16_t result = RunPreferences("Defaults", block, 0, nullptr, [](HWND d) {
    Expect(IsWindowVisible(GetDlgItem(d, IDC_HELP_BUTTON)) != FALSE, "Help is shown for context 1100");
    Expect(ScrollPos(d, IDC_CONTRAST) == 5 && ScrollPos(d, IDC_NOISE_SUPPRESSION) == 1, "bars show the strengths");
    Scroll(d, IDC_NOISE_SUPPRESSION, SB_LINELEFT);
    Expect(ScrollPos(d, IDC_NOISE_SUPPRESSION) == 1, "a bar stops at 1");
    Scroll(d, IDC_NOISE_SUPPRESSION, SB_PAGERIGHT);
    Expect(ScrollPos(d, IDC_NOISE_SUPPRESSION) == 2, "page right adds 1");
    // While the thumb is being dragged the position 5 must not be taken over. Only the message for
    // the end of the drag, sent next with 4, moves the bar.
    Scroll(d, IDC_NOISE_SUPPRESSION, SB_THUMBTRACK, 5);
    Expect(ScrollPos(d, IDC_NOISE_SUPPRESSION) == 2, "thumb tracking is ignored");
    Scroll(d, IDC_NOISE_SUPPRESSION, SB_THUMBPOSITION, 4);
    Expect(ScrollPos(d, IDC_NOISE_SUPPRESSION) == 4, "the end of a drag sets the position");
    Scroll(d, IDC_CONTRAST, SB_LINERIGHT);
    Expect(ScrollPos(d, IDC_CONTRAST) == 5, "a bar stops at 5");
    PressAndWait(d, IDC_DEFAULTS);
    Expect(ScrollPos(d, IDC_CONTRAST) == 3 && ScrollPos(d, IDC_NOISE_SUPPRESSION) == 3, "Defaults: strengths 3");
    Expect(Text(d, IDC_SKIN_RED) == "233" && Text(d, IDC_SKIN_GREEN) == "200" && Text(d, IDC_SKIN_BLUE) == "181",
           "Defaults: skin 233, 200, 181");
    Expect(Text(d, IDC_MONITOR_GAMMA) == "2.20" && Text(d, IDC_IMAGE_GAMMA) == "2.20", "Defaults: gammas 2.20");
    Press(d, IDOK);
    Sleep(300);
    // The gamma has changed from the stored 1.8 to 2.2, which would otherwise lead to the
    // question. Defaults also replaces the values the dialog compares with, so no change is seen.
    Expect(FindDialog("Lustrado") == nullptr, "no gamma question after Defaults (opening copy replaced)");
  });
  Expect(result == 0, "the dialog ends with OK");
  AdjustmentSettings after = block.Settings();
  Expect(after.contrastEnhancement == 3 && after.noiseSuppression == 3 && after.monitorGamma == 2.2 &&
             after.prefSkinR == 233,
         "the defaults are stored");
}

void CancelKeepsSettings() {
  AdjustmentSettings s = Stored();
  ParameterBlock block(s);
  int16_t result = RunPreferences("Cancel", block, 0, nullptr, [](HWND d) {
    // A bar and an edit are changed first, so that an unchanged block shows that Cancel dropped
    // the changes.
    Scroll(d, IDC_SHARPENING, SB_RIGHT);
    SetText(d, IDC_SKIN_RED, "12");
    Press(d, IDCANCEL);
  });
  Expect(result == -128, "Cancel answers -128");
  // Compares the whole block byte by byte, so a write to a field the dialog does not show would be
  // noticed too.
  Expect(std::memcmp(*block.parameters, &s, sizeof s) == 0, "Cancel leaves the parameter block unchanged");
}

// About: returns whether the box closed after the action.
bool RunAbout(const char* name, const std::function<void(HWND)>& action, RECT* placed = nullptr) {
  gCase = name;
  // The About selector takes its own, different record instead of a FilterRecord.
  AboutRecord about{};
  about.platformData = &gPlatform;
  // closed starts as false and stays so if no box appears, which makes the caller's check fail. It
  // is read after the wait for the driver thread.
  struct Job {
    const std::function<void(HWND)>* action;
    RECT* placed;
    bool closed;
  } job{&action, placed, false};
  HANDLE driver = CreateThread(
      nullptr, 0,
      [](LPVOID p) __attribute__((stdcall)) -> DWORD {
        auto* j = static_cast<Job*>(p);
        HWND box = WaitForDialog(nullptr);
        if (box == nullptr) return 0;
        // Measured before the action, since the window is gone afterwards.
        if (j->placed != nullptr) GetWindowRect(box, j->placed);
        (*j->action)(box);
        // Decided before CloseEverything runs, because that would close the box whether or not the
        // action had worked.
        j->closed = WaitGone(box, 3000);
        CloseEverything();
        return 0;
      },
      &job, 0, nullptr);
  intptr_t data = 0;
  int16_t result = 1;
  gEntry(0, &about, &data, &result);
  WaitForSingleObject(driver, 15000);
  CloseHandle(driver);
  Expect(result == 0, "About answers 0");
  return job.closed;
}

void About() {
  RECT placed{};
  bool closed = RunAbout("About: click on the logo", [](HWND box) {
    // A click is a press and a release, posted to the logo control itself and not to the box
    // around it.
    HWND logo = GetDlgItem(box, IDB_LOGO);
    PostMessageA(logo, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
    PostMessageA(logo, WM_LBUTTONUP, 0, MAKELPARAM(20, 20));
  }, &placed);
  Expect(closed, "a click on the logo closes the box");
  RECT client;
  GetClientRect(gHostWindow, &client);
  // Turns the client rectangle into screen coordinates, which GetWindowRect uses as well. The RECT
  // is passed as two points, its top left and bottom right corners.
  MapWindowPoints(gHostWindow, nullptr, reinterpret_cast<POINT*>(&client), 2);
  // Left plus right is twice the centre, so the sums can be compared without dividing. A
  // difference of 1 is half a pixel, as happens when one width is odd and the other even.
  long dx = (placed.left + placed.right) - (client.left + client.right);
  long dy = (placed.top + placed.bottom) - (client.top + client.bottom);
  Expect(std::labs(dx) <= 1 && std::labs(dy) <= 1, "the box is centred over the host window's client area");

  Expect(RunAbout("About: Enter", [](HWND box) { PostMessageA(box, WM_KEYDOWN, VK_RETURN, 0); }),
         "Enter closes the box");
  Expect(RunAbout("About: Esc", [](HWND box) { PostMessageA(box, WM_KEYDOWN, VK_ESCAPE, 0); }), "Esc closes the box");
  // No key press comes before it: the release alone has to close the box.
  Expect(RunAbout("About: key release", [](HWND box) { PostMessageA(box, WM_KEYUP, 'A', 0); }),
         "a key release closes the box");
}

// Waits for a message box, leaves it on screen for the hold, then answers it.
int gHold = 5;
void HoldMessage(const char* caption, int button) {
  HWND box = WaitForDialog(caption);
  Expect(box != nullptr, std::string("a message box \"") + caption + "\" appears");
  if (box == nullptr) return;
  // The hold is in seconds, Sleep takes milliseconds.
  Sleep(gHold * 1000);
  PostMessageA(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
  WaitGone(box);
}

// Runs the Start selector as the host does before filtering, while script
// answers what the module asks.
int16_t RunStart(const char* name, ParameterBlock& block, Fixed hostGamma, const std::function<void()>& script) {
  // Unlike RunPreferences this waits for no dialog of its own. The script has to find the box it
  // wants to answer.
  gCase = name;
  FilterRecord record;
  std::memset(&record, 0, sizeof record);
  record.parameters = block.parameters;
  record.hostSig = 0x444C4754u;  // 'DLGT'
  record.monitor.gamma = hostGamma;
  record.platformData = &gPlatform;
  struct Job {
    const std::function<void()>* script;
  } job{&script};
  HANDLE driver = CreateThread(
      nullptr, 0,
      [](LPVOID p) __attribute__((stdcall)) -> DWORD {
        (*static_cast<Job*>(p)->script)();
        Sleep(200);
        CloseEverything();
        return 0;
      },
      &job, 0, nullptr);
  intptr_t data = 0;
  int16_t result = 1;
  gEntry(filterSelectorStart, &record, &data, &result);
  // The 20 seconds begin once gEntry has returned, so a long hold on screen does not use them up.
  WaitForSingleObject(driver, 20000);
  CloseHandle(driver);
  return result;
}

// Every mode ends with Cancel, so that nothing is written to the INI file.
bool Show(const char* which, int seconds) {
  // Set before a runner starts its thread, as the scripts below read it from there.
  gHold = seconds;
  if (std::strcmp(which, "about") == 0) {
    RunAbout("show About", [](HWND box) {
      Sleep(gHold * 1000);
      PostMessageA(box, WM_COMMAND, IDOK, 0);
    });
  } else if (std::strcmp(which, "preferences") == 0) {
    ParameterBlock block(Stored());
    (void)RunPreferences("show Preferences", block, 0, nullptr, [](HWND d) {
      Sleep(gHold * 1000);
      Press(d, IDCANCEL);
    });
  } else if (std::strcmp(which, "colour-range") == 0) {
    // Red 300 typed into the dialog, then OK: the warning over the dialog.
    ParameterBlock block(Stored());
    (void)RunPreferences("show colour range warning", block, 0, nullptr, [](HWND d) {
      SetText(d, IDC_SKIN_RED, "300");
      Press(d, IDOK);
      HoldMessage("Value out of range", IDCANCEL);
      // Cancel in the warning only leads back to the dialog, which needs a Cancel of its own to
      // end. The gamma warning below works the same way.
      Press(d, IDCANCEL);
    });
  } else if (std::strcmp(which, "gamma-range") == 0) {
    // Monitor gamma 5 typed into the dialog, then OK.
    ParameterBlock block(Stored());
    (void)RunPreferences("show gamma range warning", block, 0, nullptr, [](HWND d) {
      SetText(d, IDC_MONITOR_GAMMA, "5");
      Press(d, IDOK);
      HoldMessage("Value out of range", IDCANCEL);
      Press(d, IDCANCEL);
    });
  } else if (std::strcmp(which, "gamma-question") == 0) {
    // Stored monitor gamma 2.2, the host reports 1.8: Start asks before filtering.
    ParameterBlock block(Stored(2.2));
    int16_t result = RunStart("show monitor gamma question", block, 117965,
                              [] { HoldMessage("Lustrado", IDCANCEL); });
    // The stored 2.2 differs from the host's 1.8, so Start has to ask; -128 is also the answer of
    // a cancelled Preferences dialog.
    Expect(result == -128, "Cancel in the question cancels the filter");
  } else {
    std::fprintf(stderr, "unknown --show mode %s\n", which);
    return false;
  }
  return gFailures == 0;
}

}  // namespace


// Help where no help file lies beside the module (as on every Windows since
// the old help viewer became a stub): the HTML page installed beside the
// module opens in whatever the user has for web pages. For the test that is
// this program, registered for .html in its recording mode.
std::string gSelf;
// HelpOpensPage finds the module's folder through this handle.
HMODULE gModule = nullptr;

// Expands short names such as PROGRA~1, so that two spellings of one path can be compared. If the
// path cannot be resolved, it is returned unchanged.
std::string LongPath(const std::string& path) {
  char full[MAX_PATH] = {};
  if (GetLongPathNameA(path.c_str(), full, sizeof full) == 0) return path;
  return full;
}

// Web pages open through the classes root (Wine reads no per-user classes).
bool SetDefaultValue(const char* key, const std::string& value) {
  HKEY k = nullptr;
  // Opens the key or creates it if it does not exist yet. A null value name in the call below
  // means the key's default value.
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return false;
  // The size of a string value includes its terminating zero, hence the + 1.
  const bool ok = RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
  RegCloseKey(k);
  return ok;
}

// The program the prefix had for .html, put back after the case.
bool DefaultValue(const char* key, std::string& value) {
  char text[512] = {};
  DWORD size = sizeof text;
  // On failure value is left untouched, and the false result tells the caller that there is
  // nothing to put back.
  if (RegGetValueA(HKEY_CLASSES_ROOT, key, nullptr, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) return false;
  value = text;
  return true;
}

// The path where the second instance of this program leaves its record. The driver's script, which
// captures nothing, reads it from here.
std::string gOpenedRecord;

void HelpOpensPage() {
  gCase = "Help";
  char modulePath[MAX_PATH] = {};
  GetModuleFileNameA(gModule, modulePath, sizeof modulePath);
  std::string folder(modulePath);
  // Keeps the trailing separator, so file names can be appended directly.
  folder.erase(folder.find_last_of("\\/") + 1);
  const std::string page = folder + "lustrado_help.html";
  Expect(GetFileAttributesA((folder + "LUSTRADO.HLP").c_str()) == INVALID_FILE_ATTRIBUTES,
         "no help file lies beside the module");
  Expect(GetFileAttributesA(page.c_str()) != INVALID_FILE_ATTRIBUTES, "the HTML page lies beside the module");

  char temp[MAX_PATH] = {};
  GetTempPathA(sizeof temp, temp);
  gOpenedRecord = std::string(temp) + "lustrado_help_opened.txt";
  // The wait below takes the mere presence of this file as the signal, so one from an earlier run
  // must go first.
  DeleteFileA(gOpenedRecord.c_str());
  std::string before;
  // Has to be read before the registration below overwrites it.
  const bool hadPages = DefaultValue(".html", before);
  // The default value of .html names a class, and that class holds the command to run. The quotes
  // keep paths with spaces in one argument, and %1 stands for the page being opened.
  const bool registered =
      SetDefaultValue(".html", "LustradoTestPage") &&
      SetDefaultValue("LustradoTestPage\\shell\\open\\command",
                      "\"" + gSelf + "\" --record \"" + gOpenedRecord + "\" \"%1\"");
  Expect(registered, "a program is registered for web pages");

  ParameterBlock block(Stored());
  RunPreferences("Help", block, 0, nullptr, [](HWND d) {
    Press(d, IDC_HELP_BUTTON);
    // Help starts another process that writes the file, so its arrival is polled for, up to 200 *
    // 100 ms = 20 seconds.
    for (int i = 0; i < 200 && GetFileAttributesA(gOpenedRecord.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
    Expect(FindDialog("Lustrado Preferences") == d, "the dialog stays open");
    Press(d, IDCANCEL);
  });

  std::string opened;
  if (FILE* f = std::fopen(gOpenedRecord.c_str(), "rb")) {
    char text[MAX_PATH * 2] = {};
    opened.assign(text, std::fread(text, 1, sizeof text - 1, f));
    std::fclose(f);
  }
  // The page may be passed on with short names or other upper and lower case, so both paths are
  // expanded and compared without regard to case.
  Expect(!opened.empty() && lstrcmpiA(LongPath(opened).c_str(), LongPath(page).c_str()) == 0,
         "Help opens " + page + " (opened \"" + opened + "\")");
  DeleteFileA(gOpenedRecord.c_str());
  RegDeleteTreeA(HKEY_CLASSES_ROOT, "LustradoTestPage");
  // An earlier program for .html is put back; if there was none, the key made for this case is
  // removed.
  if (hadPages) {
    SetDefaultValue(".html", before);
  } else {
    RegDeleteTreeA(HKEY_CLASSES_ROOT, ".html");
  }
}

// The recording mode: writes what it was asked to open, whole or not at all.
int Record(const char* file, const char* opened) {
  // Written under another name and then renamed, so the waiting instance cannot see the file
  // before its text is complete.
  const std::string part = std::string(file) + ".part";
  FILE* f = std::fopen(part.c_str(), "wb");
  if (f == nullptr) return 1;
  const bool written = std::fputs(opened, f) >= 0;
  // Buffered text may reach the disk only on closing, so a failing fclose counts as a failed
  // write.
  if (std::fclose(f) != 0 || !written) return 1;
  return MoveFileExA(part.c_str(), file, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}

int main(int argc, char** argv) {
  // Comes before everything else: the system starts this mode while the first instance has its
  // dialog open, and it needs neither the module nor a window.
  if (argc == 4 && std::strcmp(argv[1], "--record") == 0) return Record(argv[2], argv[3]);
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: dialog_test MODULE [--show preferences|about|colour-range|gamma-range|gamma-question "
                 "SECONDS]\n");
    return 2;
  }
  // This is the thread that calls the module and so owns its dialogs; it is noted before a case
  // looks for them.
  gMainThread = GetCurrentThreadId();
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, sizeof self);
  gSelf = self;
  HMODULE module = LoadLibraryA(argv[1]);
  gModule = module;
  if (module == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 1;
  }
  gEntry = reinterpret_cast<EntryPoint>(reinterpret_cast<void*>(GetProcAddress(module, "ENTRYPOINT1")));
  if (gEntry == nullptr) return 1;

  // A host window for the dialogs to centre over.
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "LustradoTestHost";
  // A system colour used as a class background has to be given as its index plus 1.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
  RegisterClassA(&wc);
  gHostWindow = CreateWindowA("LustradoTestHost", "Test host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 40, 760, 560,
                              nullptr, nullptr, wc.hInstance, nullptr);
  // Must be set before the first case, since each runner hands gPlatform to the module.
  gPlatform.hwnd = gHostWindow;

  // Without a number of seconds the window is held for 5.
  if (argc == 4 && std::strcmp(argv[2], "--show") == 0) return Show(argv[3], 5) ? 0 : 1;
  if (argc == 5 && std::strcmp(argv[2], "--show") == 0) return Show(argv[3], std::atoi(argv[4])) ? 0 : 1;

  ColourRange();
  CommaLocale();
  GammaLimits();
  HostGamma();
  GammaQuestion();
  HostPicker();
  DefaultsAndScrollBars();
  CancelKeepsSettings();
  HelpOpensPage();
  About();

  DestroyWindow(gHostWindow);
  // The exit code is 0 when all checks passed and 1 after a failed check; 2 is kept for wrong
  // usage.
  if (gFailures != 0) {
    std::fprintf(stderr, "%d check(s) failed\n", gFailures);
    return 1;
  }
  std::printf("all dialog checks passed\n");
  return 0;
}
