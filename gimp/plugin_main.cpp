// lustrado-gimp: the GIMP 2.10 plug-in. It registers plug-in-lustrado under
// Filters > Enhance and Colors > Auto, with the arguments scripts have always
// passed, and plug-in-lustrado-parts, which also takes the parts to leave
// out; each run hands the drawable's selection to the module through
// ENTRYPOINT1 as an editor does (gimp/plugin_run.h).
#include <gegl.h>
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "gimp/plugin_run.h"
#include "gimp/preferences_gtk.h"
#include "gimp/procedure_arguments.h"
#include "platform/platform.h"

namespace {

using namespace lustrado;
using namespace lustrado::gimp;

// The leading 3 is also an offset: RunProcedure reads setting i from param[3 + i] and part i from
// param[kArgumentCount + i], so an argument added here has to be counted there too.
constexpr int kArgumentCount = 3 + kSettingArgumentCount;  // run-mode, image, drawable and the settings
constexpr int kPartsArgumentCount = kArgumentCount + kPartArgumentCount;

// The arguments of both procedures; plug-in-lustrado takes the first kArgumentCount.
std::vector<GimpParamDef> ArgumentDefinitions() {
  // GimpParamDef holds plain gchar pointers, hence the const_casts on the literals and on the
  // tables' names and help texts.
  std::vector<GimpParamDef> defs = {
      {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"),
       const_cast<gchar*>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1), RUN-WITH-LAST-VALS (2) }")},
      {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Input image (unused)")},
      {GIMP_PDB_DRAWABLE, const_cast<gchar*>("drawable"), const_cast<gchar*>("Input drawable (RGB or greyscale)")},
  };
  for (int i = 0; i < kSettingArgumentCount; ++i) {
    const SettingArgument& a = SettingArguments()[i];
    // RunProcedure looks at the same real flag to choose between d_float and d_int32, so the
    // declared type and the field read there have to stay in step.
    defs.push_back({a.real ? GIMP_PDB_FLOAT : GIMP_PDB_INT32, const_cast<gchar*>(a.name), const_cast<gchar*>(a.help)});
  }
  // The parts must come last: the shorter procedure is declared with the same array and a smaller
  // count, which cuts them off.
  for (int i = 0; i < kPartArgumentCount; ++i) {
    const PartArgument& a = PartArguments()[i];
    defs.push_back({GIMP_PDB_INT32, const_cast<gchar*>(a.name), const_cast<gchar*>(a.help)});
  }
  return defs;
}

constexpr char kDescription[] =
    "Levels and colour cast, gamma with saturation compensation, contrast, skin tone, sharpening with noise "
    "suppression, and the conversion to the monitor's gamma, in one pass over the selection. Greyscale is "
    "corrected as colour and stays grey; alpha is left as it is.";

// GIMP calls this to learn the procedures without correcting anything. Both installations share
// one definition array and differ in the count they pass.
void Query() {
  std::vector<GimpParamDef> defs = ArgumentDefinitions();
  gimp_install_procedure(kProcedureName, "Corrects a photograph automatically", kDescription,
                         "Lustrado contributors", "Lustrado contributors", "2026", "Lustrado Auto Adjustment...",
                         "RGB*, GRAY*", GIMP_PLUGIN, kArgumentCount, 0, defs.data(), nullptr);
  gimp_plugin_menu_register(kProcedureName, "<Image>/Filters/Enhance");
  gimp_plugin_menu_register(kProcedureName, "<Image>/Colors/Auto");
  const std::string partsHelp = std::string(kDescription) +
                                " Each skip- argument, when 1, leaves its part out, as the tool's --skip does.";
  // With a null menu label and no gimp_plugin_menu_register call, this procedure gets no menu
  // entry and is reached by name through the procedure database.
  gimp_install_procedure(kPartsProcedureName, "Corrects a photograph automatically, leaving out the parts named",
                         partsHelp.c_str(), "Lustrado contributors", "Lustrado contributors", "2026", nullptr,
                         "RGB*, GRAY*", GIMP_PLUGIN, kPartsArgumentCount, 0, defs.data(), nullptr);
}

// ---- settings between runs

// GIMP's last values, else the saved settings limited to their ranges; a
// saved value that had to be limited is told, as the tool tells it.
AdjustmentSettings LastOrSavedSettings(SkipParts& skip) {
  std::vector<uint8_t> data;
  // Zero means that nothing has been stored in this GIMP session; data then stays empty and the
  // saved settings are used.
  const gint size = gimp_get_data_size(kProcedureName);
  if (size > 0) {
    data.resize(static_cast<size_t>(size));
    // A failed read must not leave the zero-filled bytes behind, as they would be decoded as if
    // they were stored values.
    if (!gimp_get_data(kProcedureName, data.data())) data.clear();
  }
  std::vector<std::string> warnings;
  const AdjustmentSettings settings = gimp::LastOrSavedSettings(data.data(), data.size(), skip, &warnings);
  // The warning goes through "%s" because g_message takes a format, and a percent sign in the text
  // would otherwise be read as a directive.
  for (const std::string& w : warnings) g_message("%s", w.c_str());  // GIMP shows it as a warning
  return settings;
}

// The values are kept under kProcedureName whichever procedure ran, so both share one set of last
// values, including the parts left out.
void StoreLastValues(const AdjustmentSettings& settings, const SkipParts& skip) {
  const std::vector<uint8_t> data = EncodeLastValues(settings, skip);
  gimp_set_data(kProcedureName, data.data(), static_cast<guint32>(data.size()));
}

// ---- one run

Outcome RunProcedure(const gchar* name, gint nparams, const GimpParam* param) {
  // Any name other than the parts procedure's is handled as plug-in-lustrado.
  const bool parts = g_strcmp0(name, kPartsProcedureName) == 0;
  const int expected = parts ? kPartsArgumentCount : kArgumentCount;
  // This check comes before param[0] and param[2] are read. It asks for three arguments only,
  // since the interactive and last-values modes take nothing from the rest; the full count is
  // required in the non-interactive case below.
  if (nparams < 3) return Fail(GIMP_PDB_CALLING_ERROR, std::string(name) + " takes run-mode, image and drawable");
  const auto mode = static_cast<GimpRunMode>(param[0].data.d_int32);
  const gint32 drawable = param[2].data.d_drawable;
  if (!gimp_item_is_valid(drawable) || !gimp_item_is_drawable(drawable))
    return Fail(GIMP_PDB_CALLING_ERROR, std::string(name) + " needs a drawable");
  if (!gimp_drawable_is_rgb(drawable) && !gimp_drawable_is_gray(drawable))
    return Fail(GIMP_PDB_CALLING_ERROR, "Lustrado corrects RGB and greyscale drawables, not indexed ones");

  AdjustmentSettings settings{};
  SkipParts skip;
  switch (mode) {
    case GIMP_RUN_INTERACTIVE:
    case GIMP_RUN_WITH_LAST_VALS:
      // These values prefill the dialog in an interactive run and are applied directly in a
      // last-values run.
      settings = LastOrSavedSettings(skip);
      break;
    case GIMP_RUN_NONINTERACTIVE: {
      // The loops below index param up to expected - 1, so the count has to match exactly before
      // they start.
      if (nparams != expected)
        return Fail(GIMP_PDB_CALLING_ERROR, std::string(name) + " takes " + std::to_string(expected) +
                                                " arguments, not " + std::to_string(nparams));
      ProcedureValues values{};
      for (int i = 0; i < kSettingArgumentCount; ++i) {
        const GimpParam& p = param[3 + i];
        values.settings[i] = SettingArguments()[i].real ? p.data.d_float : p.data.d_int32;
      }
      // For plug-in-lustrado the loop does not run, and values.skip keeps its zero initialisation:
      // no part is left out.
      for (int i = 0; parts && i < kPartArgumentCount; ++i) {
        const gint32 on = param[kArgumentCount + i].data.d_int32;
        // A value such as 2 is refused instead of being taken as true.
        if (on != 0 && on != 1)
          return Fail(GIMP_PDB_CALLING_ERROR, std::string(PartArguments()[i].name) + " must be 0 or 1, not " +
                                                  std::to_string(on));
        values.skip[i] = on == 1;
      }
      // An empty string means that settings and skip were filled in; any other text ends the run
      // as a calling error.
      std::string problem = ReadArgumentValues(values, settings, skip);
      if (!problem.empty()) return Fail(GIMP_PDB_CALLING_ERROR, problem);
      break;
    }
    default:
      return Fail(GIMP_PDB_CALLING_ERROR, std::string(name) + ": unknown run mode " + std::to_string(mode));
  }

  DrawableInput input;
  Outcome opened = OpenDrawable(drawable, input);
  // With nothing selected, opened is a success without a buffer, so the run ends here before a
  // dialog appears.
  if (opened.status != GIMP_PDB_SUCCESS || input.buffer == nullptr) return opened;

  if (mode == GIMP_RUN_INTERACTIVE) {
    // The display has to be tested before gimp_ui_init, which initialises GTK.
    if (!HaveDisplay()) return Fail(GIMP_PDB_EXECUTION_ERROR, kNoDisplay);
    gimp_ui_init("lustrado-gimp", FALSE);
    SetTransientSetter(gimp_window_set_transient);
    platform::SetMessageResponder(ShowGtkMessage);
    // The page must be known before RunPreferencesDialog, which decides while creating the dialog
    // whether it gets a Help function.
    SetHelpPage(HelpPageBesideExecutable());
  } else {
    platform::SetMessageResponder(QuietMessage);
  }

  ModuleSession session(settings, InterruptWatch::Abort, HostProgress,
                        mode == GIMP_RUN_INTERACTIVE ? ChooseColorWithGimp : nullptr);
  if (!session.Ready()) return FailedStatus(memFullErr);
  if (mode == GIMP_RUN_INTERACTIVE) {
    // A cancelled dialog returns an empty message, so Run hands back the status alone.
    if (!RunPreferencesDialog(session.Record(), skip, drawable, &input)) return Fail(GIMP_PDB_CANCEL, {});
    // The module saves the confirmed settings in the INI file, as after its
    // own dialog; a failed save is told in a message box and is no failure.
    (void)session.ConfirmParameters();
  }
  // The parts are passed on only now because the dialog may have changed them.
  session.Skip(skip);

  // A non-interactive run leaves flushing the displays to the script that called it.
  Outcome outcome = CorrectDrawable(drawable, input, session, mode != GIMP_RUN_NONINTERACTIVE);
  if (outcome.status == GIMP_PDB_SUCCESS && mode == GIMP_RUN_INTERACTIVE) StoreLastValues(session.Settings(), skip);
  return outcome;
}

// Runs the procedure and turns its outcome into GIMP's return values. Those values and the message
// are static because libgimp reads them after this function has returned. Exceptions derived from
// std::exception become a failed status here instead of passing into libgimp's C code.
void Run(const gchar* name, gint nparams, const GimpParam* param, gint* nreturn_vals, GimpParam** return_vals) {
  static GimpParam values[2];
  static std::string message;
  // GEGL has to be initialised before the drawable's buffers are opened.
  gegl_init(nullptr, nullptr);

  Outcome outcome;
  try {
    outcome = RunProcedure(name, nparams, param);
  } catch (const std::bad_alloc&) {
    outcome = FailedStatus(memFullErr);
  } catch (const std::exception& e) {
    outcome = Fail(GIMP_PDB_EXECUTION_ERROR, std::string("Lustrado failed: ") + e.what());
  }

  // outcome ends with this call, so its text is copied to the static string that d_string points
  // into.
  message = outcome.message;
  values[0].type = GIMP_PDB_STATUS;
  values[0].data.d_status = outcome.status;
  *nreturn_vals = 1;
  *return_vals = values;
  if (outcome.status != GIMP_PDB_SUCCESS && !message.empty()) {
    // GIMP shows this text with the failed status, and scripts receive it.
    values[1].type = GIMP_PDB_STRING;
    values[1].data.d_string = message.data();
    *nreturn_vals = 2;
  }
}

}  // namespace

// The fields are the init, quit, query and run procedures; the first two are not needed.
const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, Query, Run};

MAIN()
