// The module's message boxes as GTK message dialogs, in either GIMP.
#pragma once
#include <gtk/gtk.h>

#include "platform/platform.h"

namespace lustrado::gimp {

// A message box of the module as a GTK message dialog over its owner (or
// over the open dialog).
platform::MessageAnswer ShowGtkMessage(const platform::MessageRequest& request);

// Makes a new top-level window (the dialog, a message box, the picker)
// belong to the host's window; the plug-in hands in GIMP's. None by default.
using TransientSetter = void (*)(GtkWindow* window);
void SetTransientSetter(TransientSetter setter);

// The dialog message boxes belong to while it is open (null: none).
void SetMessageOwner(GtkWidget* dialog);

// Makes a window without an owner belong to the host's window.
void BelongToHost(GtkWidget* window);

}  // namespace lustrado::gimp
