// Library entry of the filter module: remember the instance (dialogs, bitmaps,
// strings and the skin table are looked up in it) and build the start-up tables.
#include <windows.h>

#include "host/startup.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) return lustrado::OnModuleLoad(instance) ? TRUE : FALSE;
  return TRUE;
}
