// Finding and driving the dialogs and message boxes the module shows on the
// host's main thread, from a second thread, with window messages.
#pragma once
#include <windows.h>

#include <cstring>
#include <string>

namespace lustrado::testing_windows {

// The host's thread, where the module's modal loops run.
inline DWORD gMainThread = 0;

inline std::string WindowText(HWND w) {
  char text[512] = {};
  SendMessageA(w, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
  return text;
}

// A visible dialog of the main thread whose caption is title (null: any).
inline HWND FindDialog(const char* title) {
  struct Search {
    const char* title;
    HWND found;
  } search{title, nullptr};
  EnumThreadWindows(
      gMainThread,
      [](HWND w, LPARAM p) __attribute__((stdcall)) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        char cls[16] = {};
        GetClassNameA(w, cls, sizeof cls);
        if (std::strcmp(cls, "#32770") != 0 || !IsWindowVisible(w)) return TRUE;
        char caption[128] = {};
        GetWindowTextA(w, caption, sizeof caption);
        if (s->title == nullptr || std::strcmp(caption, s->title) == 0) {
          s->found = w;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

inline HWND WaitForDialog(const char* title, int milliseconds = 8000) {
  for (int waited = 0; waited < milliseconds; waited += 25) {
    HWND w = FindDialog(title);
    if (w != nullptr) {
      Sleep(50);  // let the dialog finish its initialisation
      return w;
    }
    Sleep(25);
  }
  return nullptr;
}

inline bool WaitGone(HWND w, int milliseconds = 4000) {
  for (int waited = 0; waited < milliseconds; waited += 25) {
    if (!IsWindow(w) || !IsWindowVisible(w)) return true;
    Sleep(25);
  }
  return false;
}

inline std::string Text(HWND dialog, int id) { return WindowText(GetDlgItem(dialog, id)); }
inline void SetText(HWND dialog, int id, const char* text) {
  SendMessageA(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}
inline void Press(HWND dialog, int id) { PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id))); }
// For commands that open no window of their own: returns once the dialog
// has handled the click, so the next check needs no wait.
inline void PressAndWait(HWND dialog, int id) {
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}
inline int ScrollPos(HWND dialog, int id) { return static_cast<int>(SendMessageA(GetDlgItem(dialog, id), SBM_GETPOS, 0, 0)); }
inline void Scroll(HWND dialog, int id, int code, int position = 0) {
  SendMessageA(dialog, WM_HSCROLL, MAKEWPARAM(code, position), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// The text of a message box: its longest static text.
inline std::string MessageText(HWND box) {
  std::string longest;
  EnumChildWindows(
      box,
      [](HWND w, LPARAM p) __attribute__((stdcall)) -> BOOL {
        char cls[16] = {};
        GetClassNameA(w, cls, sizeof cls);
        if (_stricmp(cls, "Static") == 0) {
          std::string t = WindowText(w);
          auto* best = reinterpret_cast<std::string*>(p);
          if (t.size() > best->size()) *best = t;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&longest));
  return longest;
}

}  // namespace lustrado::testing_windows
