// The GIMP 2.10 dialog: GIMP's scale entries behind the module's portable
// dialog logic (ui/preferences.h), the parts to leave out, a preview, and
// GIMP's colour selector as the host's colour services.
#pragma once
#include <gtk/gtk.h>

#include <string>

#include "gimp/message_gtk.h"
#include "gimp/plugin_run.h"
#include "host/filter_record.h"
#include "platform/platform.h"

namespace lustrado::gimp {

// Runs the dialog modally over the record's settings and the parts left
// out; true when it ended with OK (the checked settings are then in the
// record's parameter block, the parts in skip). With an input, a preview of
// the drawable shows the correction. Needs gimp_ui_init first.
bool RunPreferencesDialog(FilterRecord& record, SkipParts& skip, gint32 drawable = -1,
                          const DrawableInput* input = nullptr);

// The host's colour services: GIMP's colour selector, opened with the
// record's colour and the module's prompt as title. 0 when chosen, -128 when
// the user cancelled.
int16_t ChooseColorWithGimp(ColorServicesInfo* info);

// Widget names of the dialog's controls, for themes and for finding them:
// "lustrado-" and the control id (3001 ... 3012), or "lustrado-ok",
// "lustrado-cancel", "lustrado-defaults".
std::string ControlName(int id);

// The help page the Help button opens (lustrado_help.html beside the
// plug-in); without one the button stays hidden.
void SetHelpPage(const std::string& path);

}  // namespace lustrado::gimp
