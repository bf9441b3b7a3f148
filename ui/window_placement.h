// Windows-only helpers shared by the module's dialogs, and the exported
// dialog procedures.
#pragma once
#include <windows.h>

namespace lustrado {

// Moves a window, without repainting, to the centre of its parent's client
// area (of the screen when it has no parent).
void CenterOverParent(HWND window);

}  // namespace lustrado

extern "C" INT_PTR CALLBACK ParamDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
extern "C" INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
