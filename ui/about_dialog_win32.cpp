// The About box: two picture buttons drawn from the module's bitmaps; any
// click, command or key release closes it.
#include <windows.h>

#include "ui/preferences.h"
#include "ui/window_placement.h"

namespace lustrado {

namespace {

// The control ID doubles as the resource ID of the bitmap: button 120 shows bitmap 120, so the two
// numbers have to be kept equal in the resources.
void DrawBitmapButton(const DRAWITEMSTRUCT& item) {
  HINSTANCE instance = static_cast<HINSTANCE>(platform::ModuleInstance());
  HBITMAP bitmap = LoadBitmapA(instance, MAKEINTRESOURCEA(item.CtlID));
  if (bitmap == nullptr) return;  // the button stays blank
  BITMAP info{};
  GetObjectA(bitmap, sizeof info, &info);
  HDC memory = CreateCompatibleDC(item.hDC);
  if (memory != nullptr) {
    HGDIOBJ previous = SelectObject(memory, bitmap);
    // BitBlt does not scale, so the bitmap keeps its own size whatever the button measures.
    BitBlt(item.hDC, 0, 0, info.bmWidth, info.bmHeight, memory, 0, 0, SRCCOPY);
    // GDI cannot delete a bitmap that is still selected into a device context, so the old object
    // goes back first.
    SelectObject(memory, previous);
    DeleteDC(memory);
  }
  DeleteObject(bitmap);
}

}  // namespace

void ShowAbout(AboutRecord* record) {
  HWND parent = nullptr;
  if (record != nullptr && record->platformData != nullptr) parent = static_cast<HWND>(record->platformData->hwnd);
  // Modal: returns only after AboutDlgProc calls EndDialog or the creation fails. A null parent
  // leaves the box without an owner.
  DialogBoxParamA(static_cast<HINSTANCE>(platform::ModuleInstance()), "ABOUTDLG", parent, AboutDlgProc, 0);
}

}  // namespace lustrado

extern "C" INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      lustrado::CenterOverParent(dialog);
      return TRUE;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (item == nullptr || item->CtlType != ODT_BUTTON) return FALSE;
      lustrado::DrawBitmapButton(*item);
      return TRUE;
    }
    case WM_KEYUP:
    case WM_COMMAND:
    case WM_LBUTTONUP:
      EndDialog(dialog, 1);
      return TRUE;
    // FALSE hands the message to the dialog manager's default handling.
    default:
      return FALSE;
  }
}
