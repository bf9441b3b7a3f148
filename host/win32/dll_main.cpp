// Library entry of the filter module: remember the instance (dialogs, bitmaps,
// strings and the skin table are looked up in it).
#include <windows.h>

#include "platform/platform.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    lustrado::platform::SetModuleInstance(instance);
  }
  return TRUE;
}
