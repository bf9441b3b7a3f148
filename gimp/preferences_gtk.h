// The Preferences dialog in GIMP: GTK widgets behind the module's portable
// dialog logic (ui/preferences.h), message boxes as GTK message dialogs and
// GIMP's colour selector as the host's colour services.
#pragma once
#include <gtk/gtk.h>

#include <string>

#include "host/filter_record.h"
#include "platform/platform.h"

namespace lustrado::gimp {

// Runs the dialog modally over the record's settings; true when it ended
// with OK (the checked settings are then in the record's parameter block).
// Needs gimp_ui_init first.
bool RunPreferencesDialog(FilterRecord& record);

// A message box of the module as a GTK message dialog over its owner (or
// over the open Preferences dialog).
platform::MessageAnswer ShowGtkMessage(const platform::MessageRequest& request);

// The host's colour services: GIMP's colour selector, opened with the
// record's colour and the module's prompt as title. 0 when chosen, -128 when
// the user cancelled.
int16_t ChooseColorWithGimp(ColorServicesInfo* info);

// Makes a new top-level window (the dialog, a message box, the picker)
// belong to the host's window; the plug-in hands in GIMP's. None by default.
using TransientSetter = void (*)(GtkWindow* window);
void SetTransientSetter(TransientSetter setter);

// Widget names of the dialog's controls, for themes and for finding them:
// "lustrado-" and the control id (3001 ... 3012), or "lustrado-ok",
// "lustrado-cancel", "lustrado-defaults".
std::string ControlName(int id);

// The help page the Help button opens (lustrado_help.html beside the
// plug-in); without one the button stays hidden.
void SetHelpPage(const std::string& path);

}  // namespace lustrado::gimp
