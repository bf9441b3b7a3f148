/*
 * Shows a message request as a modal GTK dialog and turns the button pressed back into the
 * module's answer. The answer values serve as GTK response ids, so one set of numbers runs from
 * the buttons through gtk_dialog_run to the final switch. Two file-wide pointers supply what a
 * request may lack: an owning dialog, and a function that ties an ownerless window to the host.
 * Both are set beforehand by the plug-in and are null until then.
 */
#include "gimp/message_gtk.h"

namespace lustrado::gimp {

namespace {
// A borrowed pointer without a reference: it has to be set back to null before the dialog it names
// is destroyed.
GtkWidget* gOwner = nullptr;
TransientSetter gTransient = nullptr;
}  // namespace

void SetMessageOwner(GtkWidget* dialog) { gOwner = dialog; }

void SetTransientSetter(TransientSetter setter) { gTransient = setter; }

void BelongToHost(GtkWidget* window) {
  if (gTransient != nullptr) gTransient(GTK_WINDOW(window));
}

platform::MessageAnswer ShowGtkMessage(const platform::MessageRequest& request) {
  // Stays in force for MessageIcon::none, which gives a box without an icon.
  GtkMessageType type = GTK_MESSAGE_OTHER;
  switch (request.icon) {
    case platform::MessageIcon::error: type = GTK_MESSAGE_ERROR; break;
    case platform::MessageIcon::warning: type = GTK_MESSAGE_WARNING; break;
    case platform::MessageIcon::question: type = GTK_MESSAGE_QUESTION; break;
    case platform::MessageIcon::information: type = GTK_MESSAGE_INFO; break;
    case platform::MessageIcon::none: break;
  }
  // The request's own owner wins over the open dialog.
  GtkWidget* owner = request.owner != nullptr ? static_cast<GtkWidget*>(request.owner) : gOwner;
  // The text goes through "%s", so a percent sign in it is shown and not read as a format.
  GtkWidget* box = gtk_message_dialog_new(owner != nullptr ? GTK_WINDOW(owner) : nullptr, GTK_DIALOG_MODAL, type,
                                          GTK_BUTTONS_NONE, "%s", request.text != nullptr ? request.text : "");
  if (owner == nullptr) BelongToHost(box);
  gtk_window_set_title(GTK_WINDOW(box), request.caption != nullptr ? request.caption : "Lustrado");
  using platform::MessageAnswer;
  // GTK lays the buttons out in the order they are added, so the affirmative one comes last.
  switch (request.buttons) {
    case platform::MessageButtons::ok:
      gtk_dialog_add_button(GTK_DIALOG(box), "_OK", static_cast<int>(MessageAnswer::ok));
      break;
    case platform::MessageButtons::okCancel:
      gtk_dialog_add_button(GTK_DIALOG(box), "_Cancel", static_cast<int>(MessageAnswer::cancel));
      gtk_dialog_add_button(GTK_DIALOG(box), "_OK", static_cast<int>(MessageAnswer::ok));
      break;
    case platform::MessageButtons::yesNo:
      gtk_dialog_add_button(GTK_DIALOG(box), "_No", static_cast<int>(MessageAnswer::no));
      gtk_dialog_add_button(GTK_DIALOG(box), "_Yes", static_cast<int>(MessageAnswer::yes));
      break;
    case platform::MessageButtons::yesNoCancel:
      gtk_dialog_add_button(GTK_DIALOG(box), "_Cancel", static_cast<int>(MessageAnswer::cancel));
      gtk_dialog_add_button(GTK_DIALOG(box), "_No", static_cast<int>(MessageAnswer::no));
      gtk_dialog_add_button(GTK_DIALOG(box), "_Yes", static_cast<int>(MessageAnswer::yes));
      break;
  }
  // The default button is the first one of the Windows box: OK or Yes.
  const MessageAnswer first = platform::DefaultAnswer(request.buttons);
  gtk_dialog_set_default_response(GTK_DIALOG(box), static_cast<int>(first));
  // Blocks in a nested main loop until there is a response. Closing the window yields one of GTK's
  // own negative ids, such as -4 for the delete event, so no answer may share those values.
  const int response = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  switch (response) {
    case static_cast<int>(MessageAnswer::ok): return MessageAnswer::ok;
    case static_cast<int>(MessageAnswer::yes): return MessageAnswer::yes;
    case static_cast<int>(MessageAnswer::no): return MessageAnswer::no;
    case static_cast<int>(MessageAnswer::cancel): return MessageAnswer::cancel;
    default:
      // Closed with Escape or the window's close button: Cancel where there
      // is one, else the only other answer.
      if (request.buttons == platform::MessageButtons::okCancel ||
          request.buttons == platform::MessageButtons::yesNoCancel)
        return MessageAnswer::cancel;
      return request.buttons == platform::MessageButtons::yesNo ? MessageAnswer::no : MessageAnswer::ok;
  }
}

}  // namespace lustrado::gimp
