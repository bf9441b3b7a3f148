// Without a window system the host shell still runs: Parameters behaves as if
// the user confirmed the stored settings, and About shows nothing.
#include "ui/preferences.h"

namespace lustrado {

Status ShowPreferences(FilterRecord*) { return noErr; }

void ShowAbout(AboutRecord*) {}

}  // namespace lustrado
