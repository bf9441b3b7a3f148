// lustrado-gimp3: the plug-in for GIMP 3. One image procedure,
// plug-in-lustrado, under Filters > Enhance and Colors > Auto; its arguments
// are the settings and the parts that can be left out, each with its range,
// default and help, so that GIMP keeps the last values and presets in the
// procedure config and its procedure dialog shows them with their numbers.
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "gimp/corrected_preview.h"
#include "gimp/plugin_run.h"
#include "gimp/message_gtk.h"
#include "gimp/procedure_arguments.h"

using namespace lustrado;
using namespace lustrado::gimp;

// GObject casts between a type and its parent, so the parent has to be the first member here and
// in the class struct.
struct LustradoPlugIn {
  GimpPlugIn parent_instance;
};
struct LustradoPlugInClass {
  GimpPlugInClass parent_class;
};

// Generates lustrado_plug_in_get_type and declares the static class_init and init functions at
// global scope. Their definitions therefore stand outside the unnamed namespace, where they would
// be different functions.
G_DEFINE_TYPE(LustradoPlugIn, lustrado_plug_in, GIMP_TYPE_PLUG_IN)

namespace {

constexpr char kDescription[] =
    "Levels and colour cast, gamma with saturation compensation, contrast, skin tone, sharpening with noise "
    "suppression, and the conversion to the monitor's gamma, in one pass over the selection. Greyscale is "
    "corrected as colour and stays grey; alpha is left as it is.";

// Reads the config's properties by the argument tables' names, so index i here means row i of the
// table. The ranges are checked later, by ReadArgumentValues.
ProcedureValues ValuesOfConfig(GimpProcedureConfig* config) {
  ProcedureValues v{};
  for (int i = 0; i < kSettingArgumentCount; ++i) {
    const SettingArgument& a = SettingArguments()[i];
    if (a.real) {
      g_object_get(config, a.name, &v.settings[i], nullptr);
    } else {
      // g_object_get writes through the pointer in the property's own type. An integer property
      // therefore needs a gint to land in, and is then widened to double.
      gint whole = 0;
      g_object_get(config, a.name, &whole, nullptr);
      v.settings[i] = whole;
    }
  }
  for (int i = 0; i < kPartArgumentCount; ++i) {
    gboolean on = FALSE;
    g_object_get(config, PartArguments()[i].name, &on, nullptr);
    v.skip[i] = on != FALSE;
  }
  return v;
}

// Builds the return values for success and failure alike. A failure with an empty message, such as
// a cancelled dialog, carries no GError; otherwise the error passes to the return values, which
// own it from then on.
GimpValueArray* Finish(GimpProcedure* procedure, const Outcome& outcome) {
  GError* error = nullptr;
  if (outcome.status != GIMP_PDB_SUCCESS && !outcome.message.empty())
    error = g_error_new_literal(GIMP_PLUG_IN_ERROR, 0, outcome.message.c_str());
  return gimp_procedure_new_return_values(procedure, outcome.status, error);
}

// The procedure dialog: the preview, the settings as spin scales, the parts
// as check boxes. True on OK, with the choice in the config.
bool RunDialog(GimpProcedure* procedure, GimpProcedureConfig* config, GimpDrawable* drawable,
               const DrawableInput& input) {
  // Has to come before the first widget is made, since it initialises GTK.
  gimp_ui_init("lustrado-gimp3");
  GtkWidget* dialog = gimp_procedure_dialog_new(procedure, config, kTitle);
  auto* pd = GIMP_PROCEDURE_DIALOG(dialog);
  GtkWidget* preview = gimp_procedure_dialog_get_drawable_preview(pd, "preview", drawable);
  // Runs at each draw and reads the config afresh, so the preview follows the dialog without a
  // copy of the settings. When a value is refused the key stays empty, and Draw then leaves the
  // original showing.
  CorrectedPreview corrected(preview, input, [config] {
    CorrectedPreview::Choice choice;
    const ProcedureValues v = ValuesOfConfig(config);
    if (ReadArgumentValues(v, choice.settings, choice.skip).empty()) choice.key = ChoiceKey(v);
    return choice;
  });

  // Each setting as a scale with its number, as GIMP's own filters show them.
  for (int i = 0; i < kSettingArgumentCount; ++i) {
    const SettingArgument& a = SettingArguments()[i];
    // Asking for the scale first fixes the widget type for this property. The dialog keeps it
    // under the property's name, and the fill_box calls below pick up the same widget.
    GtkWidget* scale = gimp_procedure_dialog_get_spin_scale(pd, a.name, 1.0);
    if (a.real && GIMP_IS_LABEL_SPIN(scale)) gimp_label_spin_set_digits(GIMP_LABEL_SPIN(scale), 2);
  }
  // Labels, boxes and frames are found by their string ids, so each must be made before the
  // container that names it: title and box first, then the frame, then the outer "settings" box.
  gimp_procedure_dialog_get_label(pd, "strengths-title", "Strength of adjustments", FALSE, FALSE);
  gimp_procedure_dialog_fill_box(pd, "strengths", "contrast", "color", "sharpen", "noise", nullptr);
  gimp_procedure_dialog_fill_frame(pd, "strengths-frame", "strengths-title", FALSE, "strengths");
  gimp_procedure_dialog_get_label(pd, "display-title", "Display options", FALSE, FALSE);
  gimp_procedure_dialog_fill_box(pd, "display", "monitor-gamma", "image-gamma", nullptr);
  gimp_procedure_dialog_fill_frame(pd, "display-frame", "display-title", FALSE, "display");
  gimp_procedure_dialog_get_label(pd, "skin-title", "Preferred skin tone", FALSE, FALSE);
  gimp_procedure_dialog_fill_box(pd, "skin", "skin-r", "skin-g", "skin-b", nullptr);
  gimp_procedure_dialog_fill_frame(pd, "skin-frame", "skin-title", FALSE, "skin");
  gimp_procedure_dialog_get_label(pd, "parts-title", "Leave out", FALSE, FALSE);
  // Prepending from the last part to the first leaves the list in table order: for three parts it
  // adds 2, 1, 0 and reads 0, 1, 2.
  GList* parts = nullptr;
  for (int i = kPartArgumentCount - 1; i >= 0; --i)
    parts = g_list_prepend(parts, const_cast<char*>(PartArguments()[i].name));
  gimp_procedure_dialog_fill_flowbox_list(pd, "parts", parts);
  // Frees the list's nodes only; the names belong to the argument table.
  g_list_free(parts);
  gimp_procedure_dialog_fill_frame(pd, "parts-frame", "parts-title", FALSE, "parts");
  GtkWidget* settings = gimp_procedure_dialog_fill_box(pd, "settings", "strengths-frame", "display-frame",
                                                       "skin-frame", "parts-frame", nullptr);
  gtk_widget_set_size_request(settings, 360, -1);
  // The preview (with its comparison button) beside the settings.
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_box_pack_start(GTK_BOX(row), corrected.Widget(), TRUE, TRUE, 0);
  // Taking the box out of its parent drops the parent's reference, which could be the last one.
  // This extra reference keeps it alive until the row holds it.
  g_object_ref(settings);
  // The dialog has already packed the box into its own content, and a GTK widget can have only one
  // parent.
  if (GtkWidget* parent = gtk_widget_get_parent(settings)) gtk_container_remove(GTK_CONTAINER(parent), settings);
  gtk_box_pack_start(GTK_BOX(row), settings, FALSE, FALSE, 0);
  g_object_unref(settings);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), row, TRUE, TRUE, 0);
  gtk_widget_show_all(row);

  // The swapped form passes &corrected as the first argument, so the callback can ignore the rest.
  // The plus sign turns the lambda into the plain function pointer that G_CALLBACK needs.
  g_signal_connect_swapped(config, "notify", G_CALLBACK(+[](CorrectedPreview* p) { p->Invalidate(); }),
                           &corrected);
  const bool confirmed = gimp_procedure_dialog_run(pd) != FALSE;
  // The config outlives this function, while corrected is a local. Left connected, a later change
  // of a property would call into a dead object.
  g_signal_handlers_disconnect_by_data(config, &corrected);
  gtk_widget_destroy(dialog);
  return confirmed;
}

// Checks the drawable and arguments, opens the pixels, lets the user choose in an interactive run,
// and then corrects. Each step returns early with its own outcome, so the session is made only
// from accepted settings.
Outcome RunProcedure(GimpProcedure* procedure, GimpRunMode mode, GimpImage*, GimpDrawable** drawables,
                     GimpProcedureConfig* config) {
  // The array ends with a null pointer, so exactly one drawable means that the first entry is set
  // and the second is null.
  if (drawables == nullptr || drawables[0] == nullptr || drawables[1] != nullptr)
    return Fail(GIMP_PDB_CALLING_ERROR, "Lustrado corrects one drawable at a time");
  GimpDrawable* drawable = drawables[0];
  if (!gimp_drawable_is_rgb(drawable) && !gimp_drawable_is_gray(drawable))
    return Fail(GIMP_PDB_CALLING_ERROR, "Lustrado corrects RGB and greyscale drawables, not indexed ones");

  AdjustmentSettings settings{};
  SkipParts skip;
  std::string problem = ReadArgumentValues(ValuesOfConfig(config), settings, skip);
  if (!problem.empty()) return Fail(GIMP_PDB_CALLING_ERROR, problem);

  DrawableInput input;
  Outcome opened = OpenDrawable(drawable, input);
  // A successful outcome without a buffer also ends the run here, and is passed on unchanged.
  if (opened.status != GIMP_PDB_SUCCESS || input.buffer == nullptr) return opened;

  if (mode == GIMP_RUN_INTERACTIVE) {
    if (!HaveDisplay()) return Fail(GIMP_PDB_EXECUTION_ERROR, kNoDisplay);
    // Set before the dialog opens, so that messages raised while it is up already appear as GTK
    // boxes.
    platform::SetMessageResponder(ShowGtkMessage);
    if (!RunDialog(procedure, config, drawable, input)) return Fail(GIMP_PDB_CANCEL, {});
    // The dialog writes into the config, so the values read before it may be out of date.
    problem = ReadArgumentValues(ValuesOfConfig(config), settings, skip);
    if (!problem.empty()) return Fail(GIMP_PDB_CALLING_ERROR, problem);
  } else {
    platform::SetMessageResponder(QuietMessage);
  }

  ModuleSession session(settings, InterruptWatch::Abort, HostProgress, nullptr);
  if (!session.Ready()) return FailedStatus(memFullErr);
  session.Skip(skip);
  if (mode == GIMP_RUN_INTERACTIVE) {
    // The module saves the confirmed settings in the INI file, as after its
    // own dialog; a failed save is told in a message box and is no failure.
    (void)session.ConfirmParameters();
  }
  // The last argument is true for interactive and last-values runs and false for non-interactive
  // ones.
  return CorrectDrawable(drawable, input, session, mode != GIMP_RUN_NONINTERACTIVE);
}

GimpValueArray* Run(GimpProcedure* procedure, GimpRunMode mode, GimpImage* image, GimpDrawable** drawables,
                    GimpProcedureConfig* config, gpointer) {
  // GEGL must be initialised before RunProcedure opens the drawable's buffer.
  gegl_init(nullptr, nullptr);
  Outcome outcome;
  // GIMP calls this function from C, which exceptions must not cross, so they become outcomes
  // here. bad_alloc is caught first because it derives from std::exception and would otherwise end
  // in the general handler.
  try {
    outcome = RunProcedure(procedure, mode, image, drawables, config);
  } catch (const std::bad_alloc&) {
    outcome = FailedStatus(memFullErr);
  } catch (const std::exception& e) {
    outcome = Fail(GIMP_PDB_EXECUTION_ERROR, std::string("Lustrado failed: ") + e.what());
  }
  return Finish(procedure, outcome);
}

// The caller frees the list and its strings, hence the copy of the constant name.
GList* QueryProcedures(GimpPlugIn*) { return g_list_append(nullptr, g_strdup(kProcedureName)); }

GimpProcedure* CreateProcedure(GimpPlugIn* plugIn, const gchar* name) {
  if (g_strcmp0(name, kProcedureName) != 0) return nullptr;
  GimpProcedure* p = gimp_image_procedure_new(plugIn, name, GIMP_PDB_PROC_TYPE_PLUGIN, Run, nullptr, nullptr);
  // The asterisk admits images with and without alpha. This only governs the menu entry, so
  // RunProcedure tests the drawable again for calls from scripts.
  gimp_procedure_set_image_types(p, "RGB*, GRAY*");
  gimp_procedure_set_sensitivity_mask(p, GIMP_PROCEDURE_SENSITIVE_DRAWABLE);
  gimp_procedure_set_menu_label(p, "_Lustrado Auto Adjustment...");
  gimp_procedure_add_menu_path(p, "<Image>/Filters/Enhance");
  gimp_procedure_add_menu_path(p, "<Image>/Colors/Auto");
  gimp_procedure_set_documentation(p, "Corrects a photograph automatically", kDescription, name);
  gimp_procedure_set_attribution(p, "Lustrado contributors", "Lustrado contributors", "2026");
  // Each argument becomes a config property of the same name. The a.real test must match the one
  // in ValuesOfConfig, which reads a double or a gint by it, and RunDialog repeats the names as
  // literals.
  for (int i = 0; i < kSettingArgumentCount; ++i) {
    const SettingArgument& a = SettingArguments()[i];
    if (a.real) {
      gimp_procedure_add_double_argument(p, a.name, a.label, a.help, a.low, a.high, a.byDefault, G_PARAM_READWRITE);
    } else {
      gimp_procedure_add_int_argument(p, a.name, a.label, a.help, static_cast<gint>(a.low), static_cast<gint>(a.high),
                                      static_cast<gint>(a.byDefault), G_PARAM_READWRITE);
    }
  }
  for (int i = 0; i < kPartArgumentCount; ++i) {
    const PartArgument& a = PartArguments()[i];
    // FALSE by default, so a call that names no parts runs the whole correction.
    gimp_procedure_add_boolean_argument(p, a.name, a.label, a.help, FALSE, G_PARAM_READWRITE);
  }
  return p;
}

}  // namespace

static void lustrado_plug_in_class_init(LustradoPlugInClass* klass) {
  GimpPlugInClass* plugInClass = GIMP_PLUG_IN_CLASS(klass);
  plugInClass->query_procedures = QueryProcedures;
  plugInClass->create_procedure = CreateProcedure;
  // Null switches off libgimp's search for translation catalogues.
  plugInClass->set_i18n = nullptr;
}

static void lustrado_plug_in_init(LustradoPlugIn*) {}

// Expands to the program's main function, which hands the registered type to libgimp.
GIMP_MAIN(lustrado_plug_in_get_type())
