#include "gimp/preferences_gtk.h"

#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <cmath>
#include <cstring>
#include <map>

#include "host/settings_schema.h"
#include "resources/dialog_ids.h"
#include "ui/preferences.h"

namespace lustrado::gimp {

namespace {

// Dialog responses of our own buttons (GTK's are negative).
enum Response : int { responseOk = 1, responseCancel = 2, responseDefaults = 3, responseHelp = 4, responsePicker = 5 };

GtkWidget* gOpenDialog = nullptr;  // the Preferences dialog while it runs
std::string gHelpPage;
TransientSetter gTransient = nullptr;

void BelongToHost(GtkWidget* window) {
  if (gTransient != nullptr) gTransient(GTK_WINDOW(window));
}

class GtkControls final : public PreferencesControls {
 public:
  explicit GtkControls(GtkWidget* dialog) : dialog_(dialog) {}

  void Add(int id, GtkWidget* widget) {
    widgets_[id] = widget;
    gtk_widget_set_name(widget, ControlName(id).c_str());
  }

  void GetText(int id, char* out, size_t size) override {
    if (size == 0) return;
    out[0] = '\0';
    GtkWidget* w = Find(id);
    if (w == nullptr || !GTK_IS_ENTRY(w)) return;
    g_strlcpy(out, gtk_entry_get_text(GTK_ENTRY(w)), size);
  }
  void SetText(int id, const char* text) override {
    GtkWidget* w = Find(id);
    if (w != nullptr && GTK_IS_ENTRY(w)) gtk_entry_set_text(GTK_ENTRY(w), text);
  }
  int ScrollPosition(int id) override {
    GtkWidget* w = Find(id);
    if (w == nullptr || !GTK_IS_RANGE(w)) return kStrengthMin;
    return static_cast<int>(std::lround(gtk_range_get_value(GTK_RANGE(w))));
  }
  void SetScrollRangeAndPosition(int id, int low, int high, int position) override {
    GtkWidget* w = Find(id);
    if (w == nullptr || !GTK_IS_RANGE(w)) return;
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

void Respond(GtkWidget*, gpointer response) {
  if (gOpenDialog != nullptr) gtk_dialog_response(GTK_DIALOG(gOpenDialog), GPOINTER_TO_INT(response));
}

GtkWidget* Button(const char* text, int response, const char* name = nullptr) {
  GtkWidget* b = gtk_button_new_with_mnemonic(text);
  if (name != nullptr) gtk_widget_set_name(b, name);
  g_signal_connect(b, "clicked", G_CALLBACK(Respond), GINT_TO_POINTER(response));
  return b;
}

GtkWidget* Label(const char* text, float xalign) {
  GtkWidget* l = gtk_label_new(text);
  gtk_misc_set_alignment(GTK_MISC(l), xalign, 0.5f);
  return l;
}

GtkWidget* Entry() {
  GtkWidget* e = gtk_entry_new();
  gtk_entry_set_width_chars(GTK_ENTRY(e), 5);
  gtk_entry_set_max_length(GTK_ENTRY(e), 31);
  gtk_entry_set_activates_default(GTK_ENTRY(e), TRUE);
  return e;
}

GtkWidget* Frame(const char* title, GtkWidget* child) {
  GtkWidget* f = gtk_frame_new(title);
  gtk_container_set_border_width(GTK_CONTAINER(child), 6);
  gtk_container_add(GTK_CONTAINER(f), child);
  return f;
}

void Attach(GtkWidget* table, GtkWidget* w, int col, int row, bool expand = false) {
  gtk_table_attach(GTK_TABLE(table), w, col, col + 1, row, row + 1,
                   static_cast<GtkAttachOptions>(expand ? GTK_EXPAND | GTK_FILL : GTK_FILL), GTK_FILL, 0, 0);
}

GtkWidget* StrengthsFrame(GtkControls& controls) {
  GtkWidget* table = gtk_table_new(5, 3, FALSE);
  gtk_table_set_col_spacings(GTK_TABLE(table), 8);
  gtk_table_set_row_spacings(GTK_TABLE(table), 2);
  Attach(table, Label("Weakest", 0.0f), 1, 0);
  Attach(table, Label("Strongest", 1.0f), 2, 0);
  // The four strengths, labelled as the settings schema names them.
  const int ids[] = {IDC_CONTRAST, IDC_COLOR_CORRECTION, IDC_SHARPENING, IDC_NOISE_SUPPRESSION};
  for (int i = 0; i < 4; ++i) {
    Attach(table, Label(kSettingsSchema[settingContrast + i].label, 0.0f), 0, i + 1);
    GtkObject* adjustment = gtk_adjustment_new(kStrengthMin, kStrengthMin, kStrengthMax, 1, 1, 0);
    GtkWidget* scale = gtk_hscale_new(GTK_ADJUSTMENT(adjustment));
    gtk_scale_set_draw_value(GTK_SCALE(scale), FALSE);
    gtk_scale_set_digits(GTK_SCALE(scale), 0);
    for (int v = kStrengthMin; v <= kStrengthMax; ++v)
      gtk_scale_add_mark(GTK_SCALE(scale), v, GTK_POS_BOTTOM, nullptr);
    gtk_widget_set_size_request(scale, 180, -1);
    gtk_table_attach(GTK_TABLE(table), scale, 1, 3, i + 1, i + 2, static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL),
                     GTK_FILL, 0, 0);
    controls.Add(ids[i], scale);
  }
  return Frame("Strength of Adjustments", table);
}

GtkWidget* SkinFrame(GtkControls& controls) {
  GtkWidget* table = gtk_table_new(4, 2, FALSE);
  gtk_table_set_col_spacings(GTK_TABLE(table), 8);
  gtk_table_set_row_spacings(GTK_TABLE(table), 4);
  const struct {
    const char* text;
    int id;
  } rows[] = {{"Red:", IDC_SKIN_RED}, {"Green:", IDC_SKIN_GREEN}, {"Blue:", IDC_SKIN_BLUE}};
  for (int i = 0; i < 3; ++i) {
    Attach(table, Label(rows[i].text, 0.0f), 0, i);
    GtkWidget* entry = Entry();
    Attach(table, entry, 1, i);
    controls.Add(rows[i].id, entry);
  }
  GtkWidget* picker = Button("_Color picker...", responsePicker);
  gtk_table_attach(GTK_TABLE(table), picker, 0, 2, 3, 4, GTK_FILL, GTK_FILL, 0, 4);
  controls.Add(IDC_COLOR_PICKER, picker);
  return Frame("Preferred skin tone", table);
}

GtkWidget* DisplayFrame(GtkControls& controls) {
  GtkWidget* table = gtk_table_new(2, 2, FALSE);
  gtk_table_set_col_spacings(GTK_TABLE(table), 8);
  gtk_table_set_row_spacings(GTK_TABLE(table), 8);
  GtkWidget* monitorLabel = Label("Actual monitor gamma\n(final target gamma):", 0.0f);
  Attach(table, monitorLabel, 0, 0, true);
  GtkWidget* monitor = Entry();
  Attach(table, monitor, 1, 0);
  controls.Add(IDC_MONITOR_GAMMA, monitor);
  Attach(table, Label("Original target gamma:", 0.0f), 0, 1, true);
  GtkWidget* image = Entry();
  Attach(table, image, 1, 1);
  controls.Add(IDC_IMAGE_GAMMA, image);
  return Frame("Display options", table);
}

void OpenHelp(GtkWidget* dialog) {
  if (gHelpPage.empty()) return;
  gchar* uri = g_filename_to_uri(gHelpPage.c_str(), nullptr, nullptr);
  GError* error = nullptr;
  if (uri == nullptr || !gtk_show_uri(gtk_widget_get_screen(dialog), uri, GDK_CURRENT_TIME, &error)) {
    std::string text = "The help page " + gHelpPage + " could not be opened";
    if (error != nullptr) text += std::string(": ") + error->message;
    platform::ShowMessage(dialog, text.c_str(), "Lustrado", platform::MessageIcon::error,
                          platform::MessageButtons::ok);
  }
  if (error != nullptr) g_error_free(error);
  g_free(uri);
}

}  // namespace

void SetHelpPage(const std::string& path) { gHelpPage = path; }

void SetTransientSetter(TransientSetter setter) { gTransient = setter; }

std::string ControlName(int id) {
  switch (id) {
    case 1: return "lustrado-ok";
    case 2: return "lustrado-cancel";
    case IDC_DEFAULTS: return "lustrado-defaults";
    default: return "lustrado-" + std::to_string(id);
  }
}

bool RunPreferencesDialog(FilterRecord& record) {
  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), "Lustrado Preferences");
  gtk_window_set_role(GTK_WINDOW(dialog), "lustrado-preferences");
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  BelongToHost(dialog);
  GtkControls controls(dialog);

  GtkWidget* left = gtk_vbox_new(FALSE, 8);
  gtk_box_pack_start(GTK_BOX(left), StrengthsFrame(controls), FALSE, FALSE, 0);
  GtkWidget* lower = gtk_hbox_new(FALSE, 8);
  gtk_box_pack_start(GTK_BOX(lower), SkinFrame(controls), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(lower), DisplayFrame(controls), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(left), lower, FALSE, FALSE, 0);

  GtkWidget* buttons = gtk_vbox_new(FALSE, 6);
  GtkWidget* ok = Button("_OK", responseOk, "lustrado-ok");
  GtkWidget* help = Button("_Help", responseHelp);
  gtk_box_pack_start(GTK_BOX(buttons), ok, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(buttons), Button("_Cancel", responseCancel, "lustrado-cancel"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(buttons), help, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(buttons), Button("_Defaults", responseDefaults, "lustrado-defaults"), FALSE, FALSE, 0);
  controls.Add(IDC_HELP_BUTTON, help);

  GtkWidget* main = gtk_hbox_new(FALSE, 12);
  gtk_container_set_border_width(GTK_CONTAINER(main), 12);
  gtk_box_pack_start(GTK_BOX(main), left, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(main), buttons, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), main, TRUE, TRUE, 0);
  gtk_widget_show_all(main);
  gtk_widget_hide(gtk_dialog_get_action_area(GTK_DIALOG(dialog)));
  gtk_widget_hide(help);  // shown by the logic when there is help to give
  gtk_widget_set_can_default(ok, TRUE);
  gtk_widget_grab_default(ok);

  gOpenDialog = dialog;
  // The picker reaches the host's colour services the way the module's
  // Parameters step leaves them.
  SetHostColorServices(record.colorServices);
  PreferencesInitialise(controls, &record);
  bool confirmed = false;
  for (bool open = true; open;) {
    switch (gtk_dialog_run(GTK_DIALOG(dialog))) {
      case responseOk:
        if (PreferencesOk(controls)) {
          confirmed = true;
          open = false;
        }
        break;
      case responseDefaults: PreferencesDefaults(controls); break;
      case responsePicker: PreferencesColorPicker(controls); break;
      case responseHelp: OpenHelp(dialog); break;
      default: open = false; break;  // Cancel, Escape, the window closed
    }
  }
  gOpenDialog = nullptr;
  gtk_widget_destroy(dialog);
  return confirmed;
}

platform::MessageAnswer ShowGtkMessage(const platform::MessageRequest& request) {
  GtkMessageType type = GTK_MESSAGE_OTHER;
  switch (request.icon) {
    case platform::MessageIcon::error: type = GTK_MESSAGE_ERROR; break;
    case platform::MessageIcon::warning: type = GTK_MESSAGE_WARNING; break;
    case platform::MessageIcon::question: type = GTK_MESSAGE_QUESTION; break;
    case platform::MessageIcon::information: type = GTK_MESSAGE_INFO; break;
    case platform::MessageIcon::none: break;
  }
  GtkWidget* owner = request.owner != nullptr ? static_cast<GtkWidget*>(request.owner) : gOpenDialog;
  GtkWidget* box = gtk_message_dialog_new(owner != nullptr ? GTK_WINDOW(owner) : nullptr, GTK_DIALOG_MODAL, type,
                                          GTK_BUTTONS_NONE, "%s", request.text != nullptr ? request.text : "");
  if (owner == nullptr) BelongToHost(box);
  gtk_window_set_title(GTK_WINDOW(box), request.caption != nullptr ? request.caption : "Lustrado");
  using platform::MessageAnswer;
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

int16_t ChooseColorWithGimp(ColorServicesInfo* info) {
  if (info == nullptr || info->selector != plugIncolorServicesChooseColor) return badArgumentErr;
  std::string title = "Lustrado";
  if (const unsigned char* prompt = info->selectorParameter.pickerPrompt) {
    title.assign(reinterpret_cast<const char*>(prompt + 1), prompt[0]);
  }
  GtkWidget* dialog =
      gtk_dialog_new_with_buttons(title.c_str(), gOpenDialog != nullptr ? GTK_WINDOW(gOpenDialog) : nullptr,
                                  GTK_DIALOG_MODAL, "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
  if (gOpenDialog == nullptr) BelongToHost(dialog);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  GtkWidget* selection = gimp_color_selection_new();
  gimp_color_selection_set_show_alpha(GIMP_COLOR_SELECTION(selection), FALSE);
  GimpRGB color;
  gimp_rgb_set_uchar(&color, static_cast<guchar>(info->colorComponents[0] & 0xFF),
                     static_cast<guchar>(info->colorComponents[1] & 0xFF),
                     static_cast<guchar>(info->colorComponents[2] & 0xFF));
  gimp_color_selection_set_color(GIMP_COLOR_SELECTION(selection), &color);
  gimp_color_selection_set_old_color(GIMP_COLOR_SELECTION(selection), &color);
  gtk_container_set_border_width(GTK_CONTAINER(selection), 12);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), selection, TRUE, TRUE, 0);
  gtk_widget_show(selection);

  const bool chosen = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
  if (chosen) {
    gimp_color_selection_get_color(GIMP_COLOR_SELECTION(selection), &color);
    guchar r = 0, g = 0, b = 0;
    gimp_rgb_get_uchar(&color, &r, &g, &b);
    info->colorComponents[0] = r;
    info->colorComponents[1] = g;
    info->colorComponents[2] = b;
  }
  gtk_widget_destroy(dialog);
  return chosen ? noErr : userCanceledErr;
}

}  // namespace lustrado::gimp
