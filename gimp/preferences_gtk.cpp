/*
 * Builds and runs the settings dialog, and opens GIMP's colour selector when the module asks for a
 * colour. The portable dialog logic reaches the widgets by control id through GtkControls, while
 * the preview reads the same settings through the adjustments gathered in DialogValues. Button
 * clicks become dialog responses, which the loop in RunPreferencesDialog dispatches. The open
 * dialog and the help page are file-wide state: SetHelpPage has to be called before the dialog is
 * created, and gOpenDialog is set only while the loop runs.
 */
#include "gimp/preferences_gtk.h"

#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "gimp/corrected_preview.h"
#include "gimp/procedure_arguments.h"
#include "resources/dialog_ids.h"
#include "ui/preferences.h"

namespace lustrado::gimp {

namespace {

// Dialog responses of our own buttons (GTK's are negative).
enum Response : int { responseOk = 1, responseCancel = 2, responseDefaults = 3, responseHelp = 4, responsePicker = 5 };

GtkWidget* gOpenDialog = nullptr;  // the Preferences dialog while it runs
std::string gHelpPage;

// Maps the control ids of the portable logic to GTK widgets. It does not own the widgets; they go
// with the dialog. An id that is not in the map, or one whose widget is of another kind, is
// tolerated: setters do nothing, GetText gives an empty string and ScrollPosition gives
// kStrengthMin.
class GtkControls final : public PreferencesControls {
 public:
  explicit GtkControls(GtkWidget* dialog) : dialog_(dialog) {}

  // Also names the widget after its id, replacing a name given earlier. Adding an id twice keeps
  // the later widget.
  void Add(int id, GtkWidget* widget) {
    widgets_[id] = widget;
    gtk_widget_set_name(widget, ControlName(id).c_str());
  }

  void GetText(int id, char* out, size_t size) override {
    // With no room at all, not even the terminator below may be written.
    if (size == 0) return;
    out[0] = '\0';
    GtkWidget* w = Find(id);
    if (w == nullptr || !GTK_IS_ENTRY(w)) return;
    // Cuts a text that is too long and still terminates it.
    g_strlcpy(out, gtk_entry_get_text(GTK_ENTRY(w)), size);
  }
  void SetText(int id, const char* text) override {
    GtkWidget* w = Find(id);
    if (w == nullptr || !GTK_IS_ENTRY(w)) return;
    gtk_entry_set_text(GTK_ENTRY(w), text);
    // The number is also the scale's position and what the preview reads.
    if (GTK_IS_SPIN_BUTTON(w)) gtk_spin_button_update(GTK_SPIN_BUTTON(w));
  }
  int ScrollPosition(int id) override {
    GtkWidget* w = Find(id);
    if (w == nullptr || !GTK_IS_RANGE(w)) return kStrengthMin;
    // The scale holds a double, so the value is rounded; a plain cast would turn 2.9999 into 2.
    return static_cast<int>(std::lround(gtk_range_get_value(GTK_RANGE(w))));
  }
  void SetScrollRangeAndPosition(int id, int low, int high, int position) override {
    GtkWidget* w = Find(id);
    if (w == nullptr || !GTK_IS_RANGE(w)) return;
    // The range has to be set first, because GTK limits a value to the current range: position 5
    // set while the range still ended at 3 would become 3.
    gtk_range_set_range(GTK_RANGE(w), low, high);
    gtk_range_set_value(GTK_RANGE(w), position);
  }
  void SetScrollPosition(int id, int position) override {
    GtkWidget* w = Find(id);
    if (w != nullptr && GTK_IS_RANGE(w)) gtk_range_set_value(GTK_RANGE(w), position);
  }
  void EnableControl(int id, bool enabled) override {
    if (GtkWidget* w = Find(id)) gtk_widget_set_sensitive(w, enabled);
  }
  void ShowControl(int id, bool shown) override {
    GtkWidget* w = Find(id);
    if (w == nullptr) return;
    // A Help button without a page to open would do nothing.
    if (id == IDC_HELP_BUTTON && gHelpPage.empty()) shown = false;
    if (shown) {
      gtk_widget_show(w);
    } else {
      gtk_widget_hide(w);
    }
  }
  platform::WindowHandle Window() override { return dialog_; }

 private:
  GtkWidget* Find(int id) {
    auto it = widgets_.find(id);
    return it != widgets_.end() ? it->second : nullptr;
  }

  GtkWidget* dialog_;
  std::map<int, GtkWidget*> widgets_;
};

// The response number travels inside the signal's data pointer. Without an open dialog a click
// does nothing.
void Respond(GtkWidget*, gpointer response) {
  if (gOpenDialog != nullptr) gtk_dialog_response(GTK_DIALOG(gOpenDialog), GPOINTER_TO_INT(response));
}

GtkWidget* Button(const char* text, int response, const char* name = nullptr) {
  GtkWidget* b = gtk_button_new_with_mnemonic(text);
  if (name != nullptr) gtk_widget_set_name(b, name);
  g_signal_connect(b, "clicked", G_CALLBACK(Respond), GINT_TO_POINTER(response));
  return b;
}

GtkWidget* Frame(const char* title, GtkWidget* child) {
  GtkWidget* f = gimp_frame_new(title);
  gtk_container_add(GTK_CONTAINER(f), child);
  return f;
}

// A label, a scale and a spin button with the value, in one row of table;
// the control the dialog's logic sees is the scale (strengths) or the spin
// button's entry (the typed values, checked at OK as the module's dialog does).
GtkAdjustment* ScaleEntry(GtkControls& controls, GtkWidget* table, int row, const SettingArgument& a, int id,
                          bool typed) {
  // Real values show two decimals and move by 0.01, or 0.1 for a page; whole numbers move by 1.
  const int digits = a.real ? 2 : 0;
  const double step = a.real ? 0.01 : 1;
  // The TRUE constrains the spin button to the scale's range, and the two then share one
  // adjustment. The returned object therefore follows whichever of them the user moves, and the
  // preview can read it whether or not typed is set.
  GtkObject* adjustment = gimp_scale_entry_new(GTK_TABLE(table), 0, row, a.label, 160, 6, a.byDefault, a.low, a.high,
                                               step, a.real ? 0.1 : 1, digits, TRUE, a.low, a.high, a.help, nullptr);
  GtkWidget* scale = GTK_WIDGET(GIMP_SCALE_ENTRY_SCALE(adjustment));
  GtkWidget* spin = GTK_WIDGET(GIMP_SCALE_ENTRY_SPINBUTTON(adjustment));
  // Enter in the number field then triggers the default response, OK.
  gtk_entry_set_activates_default(GTK_ENTRY(spin), TRUE);
  controls.Add(id, typed ? spin : scale);
  return GTK_ADJUSTMENT(adjustment);
}

// The controls the preview reads, in argument order, and the parts' boxes.
struct DialogValues {
  // The index is that of SettingArguments(), not the order on screen, because the preview copies
  // the values straight into ProcedureValues.
  GtkAdjustment* settings[kSettingArgumentCount] = {};
  GtkWidget* parts[kPartArgumentCount] = {};
};

// Builds the four framed groups, registers the controls that the portable logic handles, and fills
// every slot of values that it covers. The literal indices 0 to 8 tie this function to the order
// of SettingArguments(): reordering that table means changing them here too.
GtkWidget* SettingsColumn(GtkControls& controls, DialogValues& values) {
  const SettingArgument* args = SettingArguments();
  GtkWidget* column = gtk_vbox_new(FALSE, 12);

  GtkWidget* strengths = gtk_table_new(4, 3, FALSE);
  gtk_table_set_col_spacings(GTK_TABLE(strengths), 6);
  gtk_table_set_row_spacings(GTK_TABLE(strengths), 2);
  // These ids have to follow the order of the first four setting arguments.
  const int strengthIds[4] = {IDC_CONTRAST, IDC_COLOR_CORRECTION, IDC_SHARPENING, IDC_NOISE_SUPPRESSION};
  for (int i = 0; i < 4; ++i) values.settings[i] = ScaleEntry(controls, strengths, i, args[i], strengthIds[i], false);
  gtk_box_pack_start(GTK_BOX(column), Frame("Strength of adjustments (1 weakest, 5 strongest)", strengths), FALSE,
                     FALSE, 0);

  GtkWidget* display = gtk_table_new(2, 3, FALSE);
  gtk_table_set_col_spacings(GTK_TABLE(display), 6);
  gtk_table_set_row_spacings(GTK_TABLE(display), 2);
  // Monitor gamma is argument 5 but is shown above image gamma, argument 4; each still goes into
  // the slot of its own argument.
  values.settings[5] = ScaleEntry(controls, display, 0, args[5], IDC_MONITOR_GAMMA, true);
  values.settings[4] = ScaleEntry(controls, display, 1, args[4], IDC_IMAGE_GAMMA, true);
  gtk_box_pack_start(GTK_BOX(column), Frame("Display options", display), FALSE, FALSE, 0);

  GtkWidget* skin = gtk_table_new(4, 3, FALSE);
  gtk_table_set_col_spacings(GTK_TABLE(skin), 6);
  gtk_table_set_row_spacings(GTK_TABLE(skin), 2);
  const int skinIds[3] = {IDC_SKIN_RED, IDC_SKIN_GREEN, IDC_SKIN_BLUE};
  // The skin tone's red, green and blue are arguments 6, 7 and 8.
  for (int i = 0; i < 3; ++i) values.settings[6 + i] = ScaleEntry(controls, skin, i, args[6 + i], skinIds[i], true);
  GtkWidget* picker = Button("C_olor picker...", responsePicker);
  gtk_table_attach(GTK_TABLE(skin), picker, 0, 3, 3, 4, GTK_FILL, GTK_FILL, 0, 4);
  // Registering the button lets the portable logic enable, disable, show or hide it like the other
  // controls.
  controls.Add(IDC_COLOR_PICKER, picker);
  gtk_box_pack_start(GTK_BOX(column), Frame("Preferred skin tone", skin), FALSE, FALSE, 0);

  GtkWidget* parts = gtk_table_new(4, 2, TRUE);
  gtk_table_set_col_spacings(GTK_TABLE(parts), 6);
  for (int i = 0; i < kPartArgumentCount; ++i) {
    GtkWidget* box = gtk_check_button_new_with_label(PartArguments()[i].label);
    // The boxes are named after their arguments and not added to controls, so the portable logic
    // does not know them; RunPreferencesDialog sets, resets and reads them itself.
    gtk_widget_set_name(box, PartArguments()[i].name);
    gtk_widget_set_tooltip_text(box, PartArguments()[i].help);
    // Two boxes to a row, filled from left to right: index 3 goes to column 1, row 1.
    gtk_table_attach(GTK_TABLE(parts), box, i % 2, i % 2 + 1, i / 2, i / 2 + 1, GTK_FILL, GTK_FILL, 0, 0);
    values.parts[i] = box;
  }
  gtk_box_pack_start(GTK_BOX(column), Frame("Leave out", parts), FALSE, FALSE, 0);
  return column;
}

bool Checked(GtkWidget* box) { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(box)) != FALSE; }

void OpenHelp(const gchar*, gpointer dialog) {
  if (gHelpPage.empty()) return;
  gchar* uri = g_filename_to_uri(gHelpPage.c_str(), nullptr, nullptr);
  GError* error = nullptr;
  // If no URI could be made, gtk_show_uri is not called and error stays null, so the message below
  // then gives no reason.
  if (uri == nullptr || !gtk_show_uri(gtk_widget_get_screen(GTK_WIDGET(dialog)), uri, GDK_CURRENT_TIME, &error)) {
    std::string text = "The help page " + gHelpPage + " could not be opened";
    if (error != nullptr) text += std::string(": ") + error->message;
    platform::ShowMessage(dialog, text.c_str(), "Lustrado", platform::MessageIcon::error,
                          platform::MessageButtons::ok);
  }
  // g_free accepts null, but g_error_free needs an error, hence the test.
  if (error != nullptr) g_error_free(error);
  g_free(uri);
}

void InvalidatePreview(GtkWidget*, gpointer preview) { static_cast<CorrectedPreview*>(preview)->Invalidate(); }

}  // namespace

void SetHelpPage(const std::string& path) { gHelpPage = path; }

// Takes control ids, not the Response values above: here 1 and 2 are OK and Cancel, and Defaults
// is IDC_DEFAULTS, not 3.
std::string ControlName(int id) {
  switch (id) {
    case 1: return "lustrado-ok";
    case 2: return "lustrado-cancel";
    case IDC_DEFAULTS: return "lustrado-defaults";
    default: return "lustrado-" + std::to_string(id);
  }
}

// Creates the dialog, lets the portable logic fill it from the record, then handles responses
// until OK is accepted or the dialog is dismissed. skip changes only after an accepted OK. Without
// an input the settings appear alone, with no preview.
bool RunPreferencesDialog(FilterRecord& record, SkipParts& skip, gint32 drawable, const DrawableInput* input) {
  // GIMP's order: Help at the far side, then Reset, Cancel, OK.
  GtkWidget* dialog =
      gimp_dialog_new(kTitle, "lustrado-gimp", nullptr, static_cast<GtkDialogFlags>(0),
                      gHelpPage.empty() ? nullptr : OpenHelp, gHelpPage.empty() ? nullptr : kProcedureName,
                      "_Reset", responseDefaults, "_Cancel", responseCancel, "_OK", responseOk, nullptr);
  // Applies where GTK is set to the alternative button order; -1 ends the list.
  gtk_dialog_set_alternative_button_order(GTK_DIALOG(dialog), responseDefaults, responseOk, responseCancel, -1);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), responseOk);
  const struct {
    int response;
    const char* name;
  } buttons[] = {{responseOk, "lustrado-ok"}, {responseCancel, "lustrado-cancel"}, {responseDefaults, "lustrado-defaults"}};
  for (const auto& b : buttons)
    gtk_widget_set_name(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), b.response), b.name);
  // GIMP's Help button answers no response of its own.
  GList* actions = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(GTK_DIALOG(dialog))));
  for (GList* a = actions; a != nullptr; a = a->next) {
    if (gtk_dialog_get_response_for_widget(GTK_DIALOG(dialog), GTK_WIDGET(a->data)) == GTK_RESPONSE_NONE)
      gtk_widget_set_name(GTK_WIDGET(a->data), ControlName(IDC_HELP_BUTTON).c_str());
  }
  g_list_free(actions);
  BelongToHost(dialog);
  GtkControls controls(dialog);

  // The preview's callback holds a reference to values, so values is declared before preview and
  // outlives it.
  DialogValues values;
  GtkWidget* main = gtk_hbox_new(FALSE, 12);
  gtk_container_set_border_width(GTK_CONTAINER(main), 12);
  std::unique_ptr<CorrectedPreview> preview;
  if (input != nullptr) {
    // The callback collects the current settings and parts for the preview. The key is filled in
    // only when ReadArgumentValues finds no problem.
    preview = std::make_unique<CorrectedPreview>(gimp_drawable_preview_new_from_drawable_id(drawable), *input,
                                                 [&values] {
      CorrectedPreview::Choice choice;
      ProcedureValues v{};
      for (int i = 0; i < kSettingArgumentCount; ++i) v.settings[i] = gtk_adjustment_get_value(values.settings[i]);
      for (int i = 0; i < kPartArgumentCount; ++i) v.skip[i] = Checked(values.parts[i]);
      if (ReadArgumentValues(v, choice.settings, choice.skip).empty()) choice.key = ChoiceKey(v);
      return choice;
    });
    gtk_box_pack_start(GTK_BOX(main), preview->Widget(), TRUE, TRUE, 0);
  }
  gtk_box_pack_start(GTK_BOX(main), SettingsColumn(controls, values), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), main, TRUE, TRUE, 0);
  // Comes before PreferencesInitialise, because showing everything afterwards would bring back
  // controls that the logic had hidden.
  gtk_widget_show_all(main);
  for (int i = 0; i < kPartArgumentCount; ++i)
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(values.parts[i]), SkipPart(skip, i));

  gOpenDialog = dialog;
  SetMessageOwner(dialog);
  // The picker reaches the host's colour services the way the module's
  // Parameters step leaves them.
  SetHostColorServices(record.colorServices);
  // The preview's handlers are connected after this, so filling in the controls does not
  // invalidate it once per value; the single Invalidate below covers them all.
  PreferencesInitialise(controls, &record);
  if (preview) {
    for (GtkAdjustment* a : values.settings) g_signal_connect(a, "value-changed", G_CALLBACK(InvalidatePreview), preview.get());
    for (GtkWidget* b : values.parts) g_signal_connect(b, "toggled", G_CALLBACK(InvalidatePreview), preview.get());
    preview->Invalidate();
  }
  bool confirmed = false;
  for (bool open = true; open;) {
    switch (gimp_dialog_run(GIMP_DIALOG(dialog))) {
      case responseOk:
        // When PreferencesOk returns false the dialog stays open, so the user can correct the
        // entry.
        if (PreferencesOk(controls)) {
          confirmed = true;
          open = false;
        }
        break;
      case responseDefaults:
        PreferencesDefaults(controls);
        // The portable defaults cover only registered controls, so the parts are cleared here.
        for (GtkWidget* b : values.parts) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(b), FALSE);
        break;
      case responsePicker: PreferencesColorPicker(controls); break;
      default: open = false; break;  // Cancel, Escape, the window closed
    }
  }
  if (confirmed) {
    for (int i = 0; i < kPartArgumentCount; ++i) SetSkipPart(skip, i, Checked(values.parts[i]));
  }
  if (preview) {
    // The handlers carry a pointer to the preview, so they are removed while the adjustments and
    // boxes still exist and before the preview is destroyed.
    for (GtkAdjustment* a : values.settings) g_signal_handlers_disconnect_by_data(a, preview.get());
    for (GtkWidget* b : values.parts) g_signal_handlers_disconnect_by_data(b, preview.get());
  }
  // Both references to the dialog are dropped before it is destroyed, so neither is left pointing
  // at a dead widget.
  gOpenDialog = nullptr;
  SetMessageOwner(nullptr);
  gtk_widget_destroy(dialog);
  return confirmed;
}

// Serves the one selector for choosing a colour and refuses a null record or any other selector
// with badArgumentErr. The record's components are overwritten only after OK, so a cancelled
// choice leaves the caller's colour as it was.
int16_t ChooseColorWithGimp(ColorServicesInfo* info) {
  if (info == nullptr || info->selector != plugIncolorServicesChooseColor) return badArgumentErr;
  std::string title = "Lustrado";
  if (const unsigned char* prompt = info->selectorParameter.pickerPrompt) {
    // The prompt is a Pascal string, with its length in the first byte and no terminator needed:
    // the bytes 3, 'R', 'e', 'd' give "Red".
    title.assign(reinterpret_cast<const char*>(prompt + 1), prompt[0]);
  }
  GtkWidget* dialog =
      gtk_dialog_new_with_buttons(title.c_str(), gOpenDialog != nullptr ? GTK_WINDOW(gOpenDialog) : nullptr,
                                  GTK_DIALOG_MODAL, "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
  // With the Preferences dialog open, the selector is already attached to it as its parent;
  // otherwise it is tied to the host.
  if (gOpenDialog == nullptr) BelongToHost(dialog);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  GtkWidget* selection = gimp_color_selection_new();
  gimp_color_selection_set_show_alpha(GIMP_COLOR_SELECTION(selection), FALSE);
  GimpRGB color;
  // Only the low byte of each component is used, so 300 would become 44 and not 255.
  gimp_rgb_set_uchar(&color, static_cast<guchar>(info->colorComponents[0] & 0xFF),
                     static_cast<guchar>(info->colorComponents[1] & 0xFF),
                     static_cast<guchar>(info->colorComponents[2] & 0xFF));
  gimp_color_selection_set_color(GIMP_COLOR_SELECTION(selection), &color);
  // The old colour is set as well, so the selector can show the starting colour beside the new
  // one.
  gimp_color_selection_set_old_color(GIMP_COLOR_SELECTION(selection), &color);
  gtk_container_set_border_width(GTK_CONTAINER(selection), 12);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), selection, TRUE, TRUE, 0);
  gtk_widget_show(selection);

  // Closing the window or pressing Escape counts as cancelling, since only the OK response is
  // accepted.
  const bool chosen = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
  if (chosen) {
    gimp_color_selection_get_color(GIMP_COLOR_SELECTION(selection), &color);
    guchar r = 0, g = 0, b = 0;
    // Converts GIMP's 0.0 to 1.0 components back to the 0 to 255 range the record was read in.
    gimp_rgb_get_uchar(&color, &r, &g, &b);
    info->colorComponents[0] = r;
    info->colorComponents[1] = g;
    info->colorComponents[2] = b;
  }
  gtk_widget_destroy(dialog);
  return chosen ? noErr : userCanceledErr;
}

}  // namespace lustrado::gimp
