/*
 * Carries settings from the host's parameter block into the dialog's controls and, on OK, back
 * again. PreferencesInitialise has to run first: it fills the shared state gDialog with an opening
 * copy and a working copy, which the other handlers rely on. Scrolling and colour picking change
 * only the controls. PreferencesOk then reads and limits them into the working copy, compares its
 * monitor gamma with the opening one, and only after that writes the block. A Cancel in one of the
 * warnings on that path leaves the block untouched and the dialog open.
 */
#include "ui/preferences.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pipeline/display_gamma.h"
#include "resources/strings.h"
#include "resources/dialog_ids.h"

namespace lustrado {

namespace {

// Outlives the dialog. PreferencesInitialise renews each field except text, which is scratch space
// overwritten by every ReadInt and ParseGammaText.
PreferencesState gDialog;
uint32_t gCustomColors[16] = {};
ColorServicesProc gColorServices = nullptr;

// Same order as the strengths array in PreferencesFillControls; the two are paired by index.
constexpr int kStrengthBars[4] = {IDC_CONTRAST, IDC_COLOR_CORRECTION, IDC_SHARPENING, IDC_NOISE_SUPPRESSION};
// Red, green, blue, matching the index order of the skin and rgb arrays below.
constexpr int kSkinEdits[3] = {IDC_SKIN_RED, IDC_SKIN_GREEN, IDC_SKIN_BLUE};

// The host's gamma is 16.16 fixed point: 98304 / 65536 gives 1.5. Without a record the result is
// 0.0.
double HostGamma(const FilterRecord* record) {
  return record != nullptr ? record->monitor.gamma / 65536.0 : 0.0;
}

// A gamma of zero counts as not reported, and the user's own edit then stays in force.
bool HostReportsGamma(const FilterRecord* record) { return record != nullptr && record->monitor.gamma != 0; }

void SetUnsigned(PreferencesControls& controls, int id, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%u", value);
  controls.SetText(id, text);
}

void SetGamma(PreferencesControls& controls, int id, double value, const char* format) {
  char text[64];
  NumberDisplayText(value, format, text, sizeof text);
  controls.SetText(id, text);
}

int32_t ReadInt(PreferencesControls& controls, int id) {
  PreferencesState& d = gDialog;
  controls.GetText(id, d.text, sizeof d.text);
  return ParseDecimalInt(d.text);
}

// One range warning; true when the user accepts the limited value.
bool WarnRange(PreferencesControls& controls, uint32_t formatId, bool integers, double low, double high) {
  char format[256];
  char caption[64];
  char message[320];
  platform::LoadStringResource(formatId, format, sizeof format);
  platform::LoadStringResource(IDS_RANGE_CAPTION, caption, sizeof caption);
  // The loaded text is itself the printf format, so its two conversions must take ints when
  // integers is set and doubles otherwise.
  if (integers) {
    std::snprintf(message, sizeof message, format, static_cast<int>(low), static_cast<int>(high));
  } else {
    std::snprintf(message, sizeof message, format, low, high);
  }
  platform::MessageAnswer answer = platform::ShowMessage(controls.Window(), message, caption,
                                                         platform::MessageIcon::warning,
                                                         platform::MessageButtons::okCancel);
  return answer != platform::MessageAnswer::cancel;
}

// A gamma edit: read, limit with a warning; false on Cancel.
bool ReadGamma(PreferencesControls& controls, int id, double low, double high, uint32_t warningId, double& out) {
  double g = ParseGammaText(controls, id);
  if (LimitDouble(g, low, high)) {
    // The edit shows the limited value before the warning appears, and keeps it after Cancel; out
    // changes only on acceptance.
    SetGamma(controls, id, g, "%g");
    if (!WarnRange(controls, warningId, false, low, high)) return false;
  }
  out = g;
  return true;
}

}  // namespace

PreferencesState& PreferencesDialog() { return gDialog; }
uint32_t* CustomColors() { return gCustomColors; }
void SetHostColorServices(ColorServicesProc proc) { gColorServices = proc; }
ColorServicesProc HostColorServices() { return gColorServices; }

void ResetPreferencesForTests() {
  gDialog = PreferencesState{};
  std::memset(gCustomColors, 0, sizeof gCustomColors);
  gColorServices = nullptr;
}

int32_t ParseDecimalInt(const char* text) {
  errno = 0;
  long v = std::strtol(text, nullptr, 10);
  // These tests matter where long has 64 bits. With a 32-bit long strtol has already saturated, so
  // "3000000000" gives 2147483647 either way.
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

double ConvertGammaText(const char* text) {
  char separator[8];
  platform::ReadLocaleString("sDecimal", ".", separator, sizeof separator);
  char buffer[100];
  std::snprintf(buffer, sizeof buffer, "%s", text);
  if (separator[0] != '\0') {
    // Only the first character of the separator is looked for. With a comma locale "2,2" becomes
    // "2.2", while a typed "2.2" has no comma and is read as it stands.
    char* at = std::strchr(buffer, separator[0]);
    if (at != nullptr) *at = '.';
  }
  // strtod follows the C locale, whose decimal point is '.', as the module never
  // changes it.
  return std::strtod(buffer, nullptr);
}

namespace {
// Brings value into low..high; true when it had to move. A gamma text that
// reads as "nan" is no gamma at all and takes the lower bound.
template <typename T>
bool LimitTo(T& value, T low, T high) {
  // Written as a negation because each comparison with NaN is false: value < low would let NaN
  // pass both tests.
  if (!(value >= low)) {
    value = low;
    return true;
  }
  if (value > high) {
    value = high;
    return true;
  }
  return false;
}
}  // namespace

bool LimitInt(int32_t& value, int32_t low, int32_t high) { return LimitTo(value, low, high); }

bool LimitDouble(double& value, double low, double high) { return LimitTo(value, low, high); }

uint8_t PickerStartComponent(int32_t value) {
  return (value >= 0 && value <= 255) ? static_cast<uint8_t>(value) : 255;
}

uint32_t HelpContextNumber() {
  char text[32];
  platform::LoadStringResource(IDS_HELP_CONTEXT, text, sizeof text);
  int32_t n = ParseDecimalInt(text);
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

// Line and page codes both move one step and stop at the ends. Thumb tracking falls to the
// default, so the position changes only when the thumb is released. Using -1 for "ignored"
// requires that kStrengthMin is not negative.
int NextScrollPosition(int current, int code, int thumbPosition) {
  switch (code) {
    case scrollLineLeft:
    case scrollPageLeft:
      return current > kStrengthMin ? current - 1 : kStrengthMin;
    case scrollLineRight:
    case scrollPageRight:
      return current < kStrengthMax ? current + 1 : kStrengthMax;
    case scrollLeft:
      return kStrengthMin;
    case scrollRight:
      return kStrengthMax;
    case scrollThumbPosition:
      return thumbPosition;
    default:
      return -1;
  }
}

void CenteredOrigin(const ScreenRect& w, const ScreenRect& p, int32_t& x, int32_t& y) {
  // For a parent spanning 100 to 500 and a window 200 wide at 0, (100 + 500 + 0 - 200) / 2 gives
  // 200; the window then spans 200 to 400, around the same middle, 300.
  x = (p.left + p.right + w.left - w.right) / 2;
  y = (p.top + p.bottom + w.top - w.bottom) / 2;
}

Status MonitorGammaCheck(AdjustmentSettings& settings, double a, double b) {
  // The edits are filled with two decimals, which can shift a value by up to about 0.005. A stored
  // 1.796 comes back as 1.80, and the difference of 0.004 raises no question.
  if (std::fabs(a - b) < 0.005) return noErr;
  char question[512];
  char caption[64];
  platform::LoadStringResource(IDS_GAMMA_QUESTION, question, sizeof question);
  platform::LoadStringResource(IDS_PRODUCT, caption, sizeof caption);
  platform::MessageAnswer answer = platform::ShowMessage(nullptr, question, caption, platform::MessageIcon::warning,
                                                         platform::MessageButtons::yesNoCancel);
  // Leaves before settings is touched, so the caller can keep the dialog open and ask again later.
  if (answer == platform::MessageAnswer::cancel) return userCanceledErr;
  if (answer == platform::MessageAnswer::yes) {
    uint32_t packed = settings.prefSkinR | (uint32_t{settings.prefSkinG} << 8) | (uint32_t{settings.prefSkinB} << 16);
    // Red sits in the low byte, then green, then blue. Going from gamma 1.8 to 2.2 passes the
    // exponent 1.8 / 2.2, about 0.82.
    packed = GammaMapColor(packed, a / b);
    settings.prefSkinR = static_cast<uint8_t>(packed & 0xFF);
    settings.prefSkinG = static_cast<uint8_t>((packed >> 8) & 0xFF);
    settings.prefSkinB = static_cast<uint8_t>((packed >> 16) & 0xFF);
  }
  return noErr;
}

Status PickColorWithHost(uint8_t rgb[3], const char* prompt) {
  ColorServicesProc proc = gColorServices;
  if (proc == nullptr) return noErr;
  // A Pascal string: the length byte first, then at most 255 characters, so a longer prompt is
  // cut. "Skin" is stored as 4 followed by its four letters.
  Str255 title = {};
  size_t n = std::strlen(prompt);
  if (n > 255) n = 255;
  title[0] = static_cast<unsigned char>(n);
  std::memcpy(title + 1, prompt, n);

  ColorServicesInfo info{};
  info.infoSize = sizeof(ColorServicesInfo);
  info.selector = plugIncolorServicesChooseColor;
  info.sourceSpace = plugIncolorServicesRGBSpace;
  info.resultSpace = plugIncolorServicesRGBSpace;
  info.reservedSourceSpaceInfo = nullptr;
  info.reservedResultSpaceInfo = nullptr;
  info.reserved = nullptr;
  for (int i = 0; i < 3; ++i) info.colorComponents[i] = rgb[i];
  info.colorComponents[3] = 0;
  // Points into this function's stack, so the prompt is valid only until proc returns.
  info.selectorParameter.pickerPrompt = title;

  Status result = proc(&info);
  // On a non-zero result rgb still holds the caller's colour.
  if (result != noErr) return result;
  for (int i = 0; i < 3; ++i) rgb[i] = static_cast<uint8_t>(info.colorComponents[i] & 0xFF);
  return noErr;
}

Status PickColorWithWindows(platform::WindowHandle owner, uint8_t rgb[3]) {
  // The chooser works on a copy, so rgb stays as it was unless the user confirms.
  uint8_t chosen[3] = {rgb[0], rgb[1], rgb[2]};
  if (platform::ChooseColorWithDialog(owner, chosen, gCustomColors) != platform::ChooserOutcome::chosen) {
    return userCanceledErr;
  }
  std::memcpy(rgb, chosen, 3);
  return noErr;
}

double ParseGammaText(PreferencesControls& controls, int id) {
  PreferencesState& d = gDialog;
  controls.GetText(id, d.text, sizeof d.text);
  return ConvertGammaText(d.text);
}

void PreferencesInitialise(PreferencesControls& controls, FilterRecord* record) {
  PreferencesState& d = gDialog;
  d.record = record;
  // parameters is a handle, a pointer to the block's address. The address read here is used again
  // by PreferencesOk, so the block must not move while the dialog is open.
  d.settingsAddress = (record != nullptr && record->parameters != nullptr) ? *record->parameters : nullptr;
  d.opening = d.settingsAddress != nullptr ? LoadBlockSettings(d.settingsAddress) : FixedDefaults();
  d.working = d.opening;
  d.picked = false;
  if (HostReportsGamma(record)) {
    // Only the working copy takes the host's gamma. If 1.8 was stored and the host reports 2.2, OK
    // therefore asks about the skin tone even when the user has edited nothing.
    d.working.monitorGamma = HostGamma(record);
    controls.EnableControl(IDC_MONITOR_GAMMA, false);
  }
  d.helpContext = HelpContextNumber();
  if (d.helpContext != 0) controls.ShowControl(IDC_HELP_BUTTON, true);
  PreferencesFillControls(controls);
}

void PreferencesFillControls(PreferencesControls& controls) {
  const AdjustmentSettings& w = gDialog.working;
  const int16_t strengths[4] = {w.contrastEnhancement, w.colorCorrection, w.sharpening, w.noiseSuppression};
  for (int i = 0; i < 4; ++i) {
    controls.SetScrollRangeAndPosition(kStrengthBars[i], kStrengthMin, kStrengthMax, strengths[i]);
  }
  SetUnsigned(controls, IDC_SKIN_RED, w.prefSkinR);
  SetUnsigned(controls, IDC_SKIN_GREEN, w.prefSkinG);
  SetUnsigned(controls, IDC_SKIN_BLUE, w.prefSkinB);
  SetGamma(controls, IDC_MONITOR_GAMMA, w.monitorGamma, "%4.2f");
  SetGamma(controls, IDC_IMAGE_GAMMA, w.imageGamma, "%4.2f");
}

bool PreferencesReadAndCheck(PreferencesControls& controls) {
  PreferencesState& d = gDialog;
  AdjustmentSettings& w = d.working;
  // The strengths are not limited here; they rely on the scroll range set by
  // PreferencesFillControls.
  w.contrastEnhancement = static_cast<int16_t>(controls.ScrollPosition(IDC_CONTRAST));
  w.colorCorrection = static_cast<int16_t>(controls.ScrollPosition(IDC_COLOR_CORRECTION));
  w.sharpening = static_cast<int16_t>(controls.ScrollPosition(IDC_SHARPENING));
  w.noiseSuppression = static_cast<int16_t>(controls.ScrollPosition(IDC_NOISE_SUPPRESSION));

  int32_t skin[3];
  bool changed = false;
  for (int i = 0; i < 3; ++i) {
    skin[i] = ReadInt(controls, kSkinEdits[i]);
    // LimitInt stands first in the || so that it runs for each component; the other way round, one
    // limited value would leave the rest unchecked.
    changed = LimitInt(skin[i], kSkinMin, kSkinMax) || changed;
  }
  // Narrowing has to follow the limiting, or an entry of 256 would wrap to 0.
  w.prefSkinR = static_cast<uint8_t>(skin[0]);
  w.prefSkinG = static_cast<uint8_t>(skin[1]);
  w.prefSkinB = static_cast<uint8_t>(skin[2]);
  // One warning covers all three colours, after their edits already show the limited values.
  if (changed) {
    for (int i = 0; i < 3; ++i) SetUnsigned(controls, kSkinEdits[i], static_cast<unsigned>(skin[i]));
    if (!WarnRange(controls, IDS_COLOR_RANGE, true, kSkinMin, kSkinMax)) return false;
  }

  if (!ReadGamma(controls, IDC_MONITOR_GAMMA, kMonitorGammaMin, kMonitorGammaMax, IDS_MONITOR_GAMMA_RANGE,
                 w.monitorGamma)) {
    return false;
  }
  return ReadGamma(controls, IDC_IMAGE_GAMMA, kImageGammaMin, kImageGammaMax, IDS_IMAGE_GAMMA_RANGE, w.imageGamma);
}

bool PreferencesOk(PreferencesControls& controls) {
  PreferencesState& d = gDialog;
  if (!PreferencesReadAndCheck(controls)) return false;
  // The disabled edit holds only a rounded text, so the host's exact value replaces what was read
  // from it.
  if (HostReportsGamma(d.record)) d.working.monitorGamma = HostGamma(d.record);
  // A colour picked since the dialog opened or since the last Defaults is stored as chosen,
  // without the question.
  if (!d.picked && MonitorGammaCheck(d.working, d.opening.monitorGamma, d.working.monitorGamma) != noErr) {
    return false;
  }
  // With no block to write to, OK still closes the dialog and the edits are dropped.
  if (d.settingsAddress != nullptr) StoreBlockSettings(d.settingsAddress, d.working);
  return true;
}

void PreferencesDefaults(PreferencesControls& controls) {
  PreferencesState& d = gDialog;
  // The opening copy is replaced too, so OK measures a gamma change from the defaults and no
  // longer from the stored settings. The block itself stays unchanged until OK.
  d.opening = HostReportsGamma(d.record) ? DefaultsForMonitorGamma(HostGamma(d.record)) : FixedDefaults();
  d.working = d.opening;
  d.picked = false;
  PreferencesFillControls(controls);
}

void PreferencesColorPicker(PreferencesControls& controls) {
  PreferencesState& d = gDialog;
  uint8_t rgb[3];
  // Starts from the edits' present text, which may be newer than the working copy.
  for (int i = 0; i < 3; ++i) rgb[i] = PickerStartComponent(ReadInt(controls, kSkinEdits[i]));
  char prompt[256];
  platform::LoadStringResource(IDS_SKIN_PROMPT, prompt, sizeof prompt);
  Status result = (d.record != nullptr && d.record->colorServices != nullptr)
                      ? PickColorWithHost(rgb, prompt)
                      : PickColorWithWindows(controls.Window(), rgb);
  if (result != noErr) return;
  d.picked = true;
  // The colour goes only into the edits; PreferencesReadAndCheck brings it into the working copy
  // on OK.
  for (int i = 0; i < 3; ++i) SetUnsigned(controls, kSkinEdits[i], rgb[i]);
}

void PreferencesHelp(PreferencesControls& controls) {
  char file[platform::kPathCapacity];
  platform::LoadStringResource(IDS_HELP_FILE, file, sizeof file);
  if (platform::ShowHelpContext(controls.Window(), file, gDialog.helpContext)) return;
  // No help engine: the HTML page installed beside the module.
  char page[platform::kPathCapacity];
  size_t n = platform::ModuleFileName(page, sizeof page);
  if (n == 0) return;
  char* slash = std::strrchr(page, platform::kPathSeparator);
  char* name = slash != nullptr ? slash + 1 : page;
  const char kPage[] = "lustrado_help.html";
  // sizeof kPage is 19, terminator included: a folder part of 30 characters needs 49 bytes. If the
  // path does not fit, no page is opened.
  if (static_cast<size_t>(name - page) + sizeof kPage > sizeof page) return;
  std::memcpy(name, kPage, sizeof kPage);
  (void)platform::OpenHelpPage(controls.Window(), page);
}

void PreferencesScroll(PreferencesControls& controls, int id, int code, int thumbPosition) {
  // The new position lives in the control alone until OK reads it.
  int next = NextScrollPosition(controls.ScrollPosition(id), code, thumbPosition);
  if (next >= 0) controls.SetScrollPosition(id, next);
}

}  // namespace lustrado
