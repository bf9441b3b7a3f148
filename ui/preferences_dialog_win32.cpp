// The Preferences dialog on Windows: window messages adapted to the portable
// logic of preferences.cpp.
#include <windows.h>

#include "resources/dialog_ids.h"
#include "ui/preferences.h"
#include "ui/window_placement.h"

namespace lustrado {

namespace {

// Holds nothing but the window handle, which it does not own, so a new one can be made for each
// message; the lasting state is in PreferencesDialog().
class DialogControls final : public PreferencesControls {
 public:
  explicit DialogControls(HWND dialog) : dialog_(dialog) {}
  void GetText(int id, char* out, size_t size) override {
    if (size == 0) return;
    // Leaves an empty string if the control cannot be read, so the parsers see no stale text.
    out[0] = '\0';
    GetDlgItemTextA(dialog_, id, out, static_cast<int>(size));
  }
  void SetText(int id, const char* text) override { SetDlgItemTextA(dialog_, id, text); }
  int ScrollPosition(int id) override { return GetScrollPos(GetDlgItem(dialog_, id), SB_CTL); }
  void SetScrollRangeAndPosition(int id, int low, int high, int position) override {
    HWND bar = GetDlgItem(dialog_, id);
    // No redraw here; setting the position next repaints the bar once.
    SetScrollRange(bar, SB_CTL, low, high, FALSE);
    SetScrollPos(bar, SB_CTL, position, TRUE);
  }
  void SetScrollPosition(int id, int position) override { SetScrollPos(GetDlgItem(dialog_, id), SB_CTL, position, TRUE); }
  void EnableControl(int id, bool enabled) override { EnableWindow(GetDlgItem(dialog_, id), enabled ? TRUE : FALSE); }
  void ShowControl(int id, bool shown) override { ShowWindow(GetDlgItem(dialog_, id), shown ? SW_SHOW : SW_HIDE); }
  platform::WindowHandle Window() override { return dialog_; }

 private:
  HWND dialog_;
};

INT_PTR HandleMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogControls controls(dialog);
  switch (message) {
    case WM_INITDIALOG:
      CenterOverParent(dialog);
      // For this message lParam is the last argument of DialogBoxParamA, the record given to
      // ShowPreferences.
      PreferencesInitialise(controls, reinterpret_cast<FilterRecord*>(lParam));
      return TRUE;
    case WM_HSCROLL:
    case WM_VSCROLL: {
      HWND bar = reinterpret_cast<HWND>(lParam);
      // A null handle means the window's own scroll bar and not a control.
      if (bar == nullptr) return FALSE;
      // The thumb position is a signed 16-bit value: 0xFFFF becomes -1, which PreferencesScroll
      // ignores.
      PreferencesScroll(controls, GetDlgCtrlID(bar), LOWORD(wParam), static_cast<int16_t>(HIWORD(wParam)));
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          // When PreferencesOk refuses, the dialog stays open for another try.
          if (PreferencesOk(controls)) EndDialog(dialog, IDOK);
          return TRUE;
        case IDCANCEL:
          // Escape also arrives as IDCANCEL. Nothing has been written to the block by then.
          EndDialog(dialog, IDCANCEL);
          return TRUE;
        case IDC_DEFAULTS:
          PreferencesDefaults(controls);
          return TRUE;
        case IDC_COLOR_PICKER:
          PreferencesColorPicker(controls);
          return TRUE;
        case IDC_HELP_BUTTON:
          PreferencesHelp(controls);
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

}  // namespace

Status ShowPreferences(FilterRecord* record) {
  HWND parent = nullptr;
  if (record != nullptr && record->platformData != nullptr) parent = static_cast<HWND>(record->platformData->hwnd);
  INT_PTR ended = DialogBoxParamA(static_cast<HINSTANCE>(platform::ModuleInstance()), "PARAMDLG", parent, ParamDlgProc,
                                  reinterpret_cast<LPARAM>(record));
  // A dialog that could not be created returns 0 or -1 and so counts as cancelled.
  return ended == IDOK ? noErr : userCanceledErr;
}

}  // namespace lustrado

extern "C" INT_PTR CALLBACK ParamDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // A C++ exception must not unwind through the window system's frames that call this procedure;
  // the message is reported as not handled instead.
  try {
    return lustrado::HandleMessage(dialog, message, wParam, lParam);
  } catch (...) {
    return FALSE;
  }
}
