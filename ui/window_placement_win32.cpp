/*
 * Centers a window over its parent's client area, or over the desktop work area without one,
 * keeping its size.
 */
#include "ui/window_placement.h"

#include "ui/preferences.h"

namespace lustrado {

void CenterOverParent(HWND window) {
  RECT own;
  if (!GetWindowRect(window, &own)) return;
  HWND parent = GetParent(window);
  RECT client;
  if (parent != nullptr && GetClientRect(parent, &client)) {
    // The client rectangle starts at 0,0, so both corners must become screen coordinates to match
    // those from GetWindowRect.
    MapWindowPoints(parent, nullptr, reinterpret_cast<POINT*>(&client), 2);
  } else if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &client, 0)) {
    return;
  }
  int32_t x, y;
  CenteredOrigin({own.left, own.top, own.right, own.bottom}, {client.left, client.top, client.right, client.bottom}, x,
                 y);
  MoveWindow(window, x, y, own.right - own.left, own.bottom - own.top, FALSE);
}

}  // namespace lustrado
