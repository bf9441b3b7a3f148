// The Preferences dialog: what it does with its controls, kept apart from the
// window system so that it runs and is tested natively. The Win32 dialog
// procedure (ParamDlgProc) only adapts window messages to these calls.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/filter_record.h"
#include "host/parameter_block.h"
#include "host/settings.h"
#include "host/settings_schema.h"
#include "base/status.h"
#include "platform/platform.h"

namespace lustrado {

// The dialog's controls as the logic sees them.
class PreferencesControls {
 public:
  virtual ~PreferencesControls() = default;
  virtual void GetText(int id, char* out, size_t size) = 0;
  virtual void SetText(int id, const char* text) = 0;
  virtual int ScrollPosition(int id) = 0;
  virtual void SetScrollRangeAndPosition(int id, int low, int high, int position) = 0;
  virtual void SetScrollPosition(int id, int position) = 0;
  virtual void EnableControl(int id, bool enabled) = 0;
  virtual void ShowControl(int id, bool shown) = 0;
  virtual platform::WindowHandle Window() = 0;  // owner of warnings, help and the colour dialog
};

// Accepted ranges, from the settings schema; the bounds themselves are
// accepted without a warning.
inline constexpr int kSkinMin = static_cast<int>(kSettingsSchema[settingSkinR].low);
inline constexpr int kSkinMax = static_cast<int>(kSettingsSchema[settingSkinR].high);
inline constexpr double kMonitorGammaMin = kSettingsSchema[settingMonitorGamma].low;
inline constexpr double kMonitorGammaMax = kSettingsSchema[settingMonitorGamma].high;
inline constexpr double kImageGammaMin = kSettingsSchema[settingImageGamma].low;
inline constexpr double kImageGammaMax = kSettingsSchema[settingImageGamma].high;
inline constexpr int kStrengthMin = static_cast<int>(kSettingsSchema[settingContrast].low);
inline constexpr int kStrengthMax = static_cast<int>(kSettingsSchema[settingContrast].high);

// Dialog state: one dialog at a time.
struct PreferencesState {
  FilterRecord* record = nullptr;
  char* settingsAddress = nullptr;  // inside the host's parameter block
  AdjustmentSettings opening{};
  AdjustmentSettings working{};
  bool picked = false;
  uint32_t helpContext = 0;
  char text[100] = {};
};

PreferencesState& PreferencesDialog();

// The 16 custom colours of the Windows colour dialog, kept while the module
// is loaded.
uint32_t* CustomColors();

// The host's colour services, kept from the last Parameters or Start.
void SetHostColorServices(ColorServicesProc proc);
ColorServicesProc HostColorServices();

// Clears the dialog state, the custom colours and the kept colour services.
void ResetPreferencesForTests();

// The settings inside a parameter block: LoadBlockSettings and
// StoreBlockSettings of host/parameter_block.h.

// ---- pieces without a window

// A decimal integer as the dialog reads colour edits: leading blanks, sign,
// digits up to the first other character; no digits give 0. Saturates far
// outside the 32-bit range instead of overflowing.
int32_t ParseDecimalInt(const char* text);

// Gamma text with the locale decimal separator: its first occurrence becomes
// '.', then the text is read as a double (no number gives 0.0).
double ConvertGammaText(const char* text);

// Limits value to [low, high]; true when it had to change.
bool LimitInt(int32_t& value, int32_t low, int32_t high);
bool LimitDouble(double& value, double low, double high);

// A colour edit's value as the picker's starting colour: 0 to 255 as is,
// anything else 255.
uint8_t PickerStartComponent(int32_t value);

// The help context number from string 11 (0: no help, the button stays hidden).
uint32_t HelpContextNumber();

// Scroll-bar codes of the window system.
enum ScrollCode : int {
  scrollLineLeft = 0,
  scrollLineRight = 1,
  scrollPageLeft = 2,
  scrollPageRight = 3,
  scrollThumbPosition = 4,
  scrollThumbTrack = 5,
  scrollLeft = 6,
  scrollRight = 7,
  scrollEndScroll = 8,
};
// The new position of a strength bar, or -1 when the code is ignored.
int NextScrollPosition(int current, int code, int thumbPosition);

// Top-left corner that centres a window rectangle over a parent's client
// rectangle (both in screen coordinates), each half truncated towards zero.
struct ScreenRect {
  int32_t left, top, right, bottom;
};
void CenteredOrigin(const ScreenRect& window, const ScreenRect& parentClient, int32_t& x, int32_t& y);

// Asks whether the preferred skin tone is to follow a change of monitor gamma
// from a to b; Yes re-maps it with the exponent a / b. -128 on Cancel.
[[nodiscard]] Status MonitorGammaCheck(AdjustmentSettings& settings, double a, double b);

// The host's colour picker (the kept colour services). 0 with rgb unchanged
// when the host has none; the host's non-zero result is passed on unchanged.
[[nodiscard]] Status PickColorWithHost(uint8_t rgb[3], const char* prompt);

// The Windows colour dialog, opened full with rgb; -128 when not confirmed.
[[nodiscard]] Status PickColorWithWindows(platform::WindowHandle owner, uint8_t rgb[3]);

// ---- the dialog's behaviour

// ParseGammaText: the edit's text through ConvertGammaText.
double ParseGammaText(PreferencesControls& controls, int id);

void PreferencesInitialise(PreferencesControls& controls, FilterRecord* record);
void PreferencesFillControls(PreferencesControls& controls);
// Reads the controls into the working copy, limiting values with warnings;
// false when the user chose Cancel in a warning.
bool PreferencesReadAndCheck(PreferencesControls& controls);
// True when the dialog ends with OK (the settings are then in the block).
bool PreferencesOk(PreferencesControls& controls);
void PreferencesDefaults(PreferencesControls& controls);
void PreferencesColorPicker(PreferencesControls& controls);
void PreferencesHelp(PreferencesControls& controls);
// A scroll notification of one of the four strength bars.
void PreferencesScroll(PreferencesControls& controls, int id, int code, int thumbPosition);

// Runs the dialog for the Parameters selector: 0 on OK, else -128.
// Without a window system it answers OK with the stored settings.
[[nodiscard]] Status ShowPreferences(FilterRecord* record);

// Runs the About box for the About selector; its outcome is not reported.
void ShowAbout(AboutRecord* record);

}  // namespace lustrado
