// lustrado-gimp: the GIMP 2.10 plug-in. It registers plug-in-lustrado under
// Filters > Enhance and, for each run, hands the drawable's selection to the
// module through ENTRYPOINT1 as an editor does, reading and writing R'G'B'
// u8 through GEGL buffers and the shadow buffer.
#include <gegl.h>
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "gimp/plugin_host.h"
#include "gimp/preferences_gtk.h"
#include "host/settings_schema.h"
#include "platform/platform.h"

namespace {

using namespace lustrado;
using namespace lustrado::gimp;

constexpr int kArgumentCount = 3 + kSettingCount;  // run-mode, image, drawable and the settings

// Run-mode, image and drawable, then one argument per row of the settings
// schema, named and described by it.
std::vector<GimpParamDef> Arguments() {
  static std::vector<std::string> descriptions;
  std::vector<GimpParamDef> args = {
      {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"),
       const_cast<gchar*>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1), RUN-WITH-LAST-VALS (2) }")},
      {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Input image (unused)")},
      {GIMP_PDB_DRAWABLE, const_cast<gchar*>("drawable"), const_cast<gchar*>("Input drawable (RGB or RGBA)")},
  };
  descriptions.clear();
  for (int i = 0; i < kSettingCount; ++i) {
    std::string text = kSettingsSchema[i].help;
    text[0] = static_cast<char>(g_ascii_toupper(text[0]));
    descriptions.push_back(text);
  }
  for (int i = 0; i < kSettingCount; ++i) {
    const SettingRow& row = kSettingsSchema[i];
    args.push_back({IsWholeNumber(row) ? GIMP_PDB_INT32 : GIMP_PDB_FLOAT, const_cast<gchar*>(row.argument),
                    const_cast<gchar*>(descriptions[i].c_str())});
  }
  return args;
}

void Query() {
  const std::vector<GimpParamDef> arguments = Arguments();
  gimp_install_procedure(
      kProcedureName, "Corrects a photograph automatically",
      "Levels and colour cast, gamma with saturation compensation, contrast, skin tone, sharpening with noise "
      "suppression, and the conversion to the monitor's gamma, in one pass over the selection. Alpha is left "
      "as it is.",
      "Lustrado contributors", "Lustrado contributors", "2026", "Lustrado Auto Adjustment...", "RGB*", GIMP_PLUGIN,
      kArgumentCount, 0, arguments.data(), nullptr);
  gimp_plugin_menu_register(kProcedureName, "<Image>/Filters/Enhance");
}

// ---- host procedures

void HostProgress(int32_t done, int32_t total) {
  if (total > 0) gimp_progress_update(static_cast<double>(done) / total);
}

// Messages of a run without a window: kept for the error GIMP reports, and
// printed, as GIMP's batch mode prints its own; the default button is taken.
std::string gQuietMessages;

platform::MessageAnswer QuietMessage(const platform::MessageRequest& request) {
  const char* text = request.text != nullptr ? request.text : "";
  g_printerr("lustrado: %s\n", text);
  if (!gQuietMessages.empty()) gQuietMessages += "; ";
  gQuietMessages += text;
  return platform::DefaultAnswer(request.buttons);
}

// ---- settings between runs

// GIMP's last values, else the saved settings limited to their ranges; a
// saved value that had to be limited is told, as the tool tells it.
AdjustmentSettings LastOrSavedSettings() {
  std::vector<uint8_t> data;
  const gint size = gimp_get_data_size(kProcedureName);
  if (size > 0) {
    data.resize(static_cast<size_t>(size));
    if (!gimp_get_data(kProcedureName, data.data())) data.clear();
  }
  std::vector<std::string> warnings;
  const AdjustmentSettings settings = gimp::LastOrSavedSettings(data.data(), data.size(), &warnings);
  for (const std::string& w : warnings) g_message("warning: %s", w.c_str());
  return settings;
}

void StoreLastValues(const AdjustmentSettings& settings) {
  const std::vector<uint8_t> data = EncodeLastValues(settings);
  gimp_set_data(kProcedureName, data.data(), static_cast<guint32>(data.size()));
}

std::string HelpPageBesideExecutable() {
  gchar* self = g_file_read_link("/proc/self/exe", nullptr);
  if (self == nullptr) return {};
  gchar* dir = g_path_get_dirname(self);
  gchar* page = g_build_filename(dir, "lustrado_help.html", nullptr);
  std::string result = g_file_test(page, G_FILE_TEST_IS_REGULAR) ? page : "";
  g_free(page);
  g_free(dir);
  g_free(self);
  return result;
}

bool HaveDisplay() {
  const gchar* name = gimp_display_name();
  if (name == nullptr || *name == '\0') name = g_getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return false;
  GdkDisplay* display = gdk_display_open(name);
  if (display == nullptr) return false;
  gdk_display_close(display);
  return true;
}

// ---- pixels

struct Region {
  gint x = 0, y = 0, width = 0, height = 0;
};

// The colour of the region as R'G'B' u8 in the drawable's own colour space
// (no conversion of primaries; only precision and tone curve, where the
// drawable is not 8-bit perceptual already).
const Babl* ColourFormat(gint32 drawable) { return babl_format_with_space("R'G'B' u8", gimp_drawable_get_format(drawable)); }

void ReadColour(GeglBuffer* buffer, const Babl* format, const Region& r, std::vector<uint8_t>& rgb) {
  const GeglRectangle rect = {r.x, r.y, r.width, r.height};
  gegl_buffer_get(buffer, &rect, 1.0, format, rgb.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
}

// Writes the corrected colour into the shadow buffer. With an alpha channel
// the drawable's own pixels are converted band by band and their alpha
// copied back byte for byte, so alpha stays exactly as it was at any
// precision.
void WriteColour(gint32 drawable, GeglBuffer* source, GeglBuffer* shadow, const Babl* colour, const Region& r,
                 const std::vector<uint8_t>& rgb) {
  if (!gimp_drawable_has_alpha(drawable)) {
    const GeglRectangle rect = {r.x, r.y, r.width, r.height};
    gegl_buffer_set(shadow, &rect, 0, colour, rgb.data(), GEGL_AUTO_ROWSTRIDE);
    return;
  }
  const Babl* native = gimp_drawable_get_format(drawable);
  const int bpp = babl_format_get_bytes_per_pixel(native);
  const int alphaBytes = bpp / babl_format_get_n_components(native);
  const Babl* fish = babl_fish(colour, native);
  const gint band = std::max(1, std::min(r.height, (4 << 20) / std::max(1, r.width * bpp)));
  std::vector<uint8_t> original(static_cast<size_t>(r.width) * band * bpp);
  std::vector<uint8_t> out(original.size());
  for (gint top = 0; top < r.height; top += band) {
    const gint rows = std::min(band, r.height - top);
    const GeglRectangle rect = {r.x, r.y + top, r.width, rows};
    const size_t pixels = static_cast<size_t>(r.width) * rows;
    gegl_buffer_get(source, &rect, 1.0, native, original.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    babl_process(fish, rgb.data() + static_cast<size_t>(top) * r.width * 3, out.data(), static_cast<long>(pixels));
    for (size_t i = 0; i < pixels; ++i) {
      const size_t at = i * bpp + (bpp - alphaBytes);
      std::memcpy(out.data() + at, original.data() + at, alphaBytes);
    }
    gegl_buffer_set(shadow, &rect, 0, native, out.data(), GEGL_AUTO_ROWSTRIDE);
  }
}

// ---- one run

struct Outcome {
  GimpPDBStatusType status = GIMP_PDB_SUCCESS;
  std::string message;
};

Outcome Fail(GimpPDBStatusType status, std::string message) { return Outcome{status, std::move(message)}; }

Outcome Correct(gint32 drawable, GimpRunMode mode, ModuleSession& session) {
  Region r;
  if (!gimp_drawable_mask_intersect(drawable, &r.x, &r.y, &r.width, &r.height)) return {};  // nothing selected here
  if (r.width > kMaxSide || r.height > kMaxSide) {
    return Fail(GIMP_PDB_EXECUTION_ERROR, "Lustrado corrects at most " + std::to_string(kMaxSide) +
                                              " pixels per side at a time; select a smaller part of the image");
  }

  GeglBuffer* source = gimp_drawable_get_buffer(drawable);
  if (source == nullptr) return Fail(GIMP_PDB_EXECUTION_ERROR, "the drawable's pixels cannot be read");
  const Babl* colour = ColourFormat(drawable);
  std::vector<uint8_t> rgb(static_cast<size_t>(r.width) * r.height * 3);
  ReadColour(source, colour, r, rgb);

  gimp_progress_init("Lustrado Auto Adjustment");
  Status status;
  {
    InterruptWatch watch;
    status = session.Correct(rgb.data(), r.height, r.width, r.width * 3);
  }
  if (status != noErr) {
    g_object_unref(source);
    gimp_progress_end();
    if (status == userAbortStatus || status == userCanceledErr) return Fail(GIMP_PDB_CANCEL, DescribeStatus(status));
    std::string message = DescribeStatus(status);
    if (!gQuietMessages.empty()) message += ": " + gQuietMessages;
    return Fail(GIMP_PDB_EXECUTION_ERROR, message);
  }

  GeglBuffer* shadow = gimp_drawable_get_shadow_buffer(drawable);
  WriteColour(drawable, source, shadow, colour, r, rgb);
  gegl_buffer_flush(shadow);
  g_object_unref(shadow);
  g_object_unref(source);
  gimp_progress_update(1.0);
  gimp_progress_end();

  // Merged through the selection mask, with an undo step.
  gimp_drawable_merge_shadow(drawable, TRUE);
  gimp_drawable_update(drawable, r.x, r.y, r.width, r.height);
  if (mode != GIMP_RUN_NONINTERACTIVE) gimp_displays_flush();
  return {};
}

Outcome RunProcedure(gint nparams, const GimpParam* param) {
  if (nparams < 3) return Fail(GIMP_PDB_CALLING_ERROR, "plug-in-lustrado takes run-mode, image and drawable");
  const auto mode = static_cast<GimpRunMode>(param[0].data.d_int32);
  const gint32 drawable = param[2].data.d_drawable;
  if (!gimp_item_is_valid(drawable) || !gimp_item_is_drawable(drawable))
    return Fail(GIMP_PDB_CALLING_ERROR, "plug-in-lustrado needs a drawable");
  if (!gimp_drawable_is_rgb(drawable))
    return Fail(GIMP_PDB_CALLING_ERROR, "Lustrado corrects RGB and RGBA drawables only");

  AdjustmentSettings settings{};
  switch (mode) {
    case GIMP_RUN_INTERACTIVE:
    case GIMP_RUN_WITH_LAST_VALS:
      settings = LastOrSavedSettings();
      break;
    case GIMP_RUN_NONINTERACTIVE: {
      if (nparams != kArgumentCount)
        return Fail(GIMP_PDB_CALLING_ERROR, "plug-in-lustrado takes " + std::to_string(kArgumentCount) +
                                                " arguments, not " + std::to_string(nparams));
      const ProcedureArguments a = {param[3].data.d_int32, param[4].data.d_int32, param[5].data.d_int32,
                                    param[6].data.d_int32, param[7].data.d_float, param[8].data.d_float,
                                    param[9].data.d_int32, param[10].data.d_int32, param[11].data.d_int32};
      std::string problem = CheckArguments(a, settings);
      if (!problem.empty()) return Fail(GIMP_PDB_CALLING_ERROR, problem);
      break;
    }
    default:
      return Fail(GIMP_PDB_CALLING_ERROR, "plug-in-lustrado: unknown run mode " + std::to_string(mode));
  }

  if (mode == GIMP_RUN_INTERACTIVE) {
    // GTK would end the plug-in where there is no display (GIMP without
    // its interface): say so instead.
    if (!HaveDisplay())
      return Fail(GIMP_PDB_EXECUTION_ERROR,
                  "the Preferences dialog needs a display; call plug-in-lustrado with RUN-NONINTERACTIVE and "
                  "the settings, or RUN-WITH-LAST-VALS");
    gimp_ui_init("lustrado-gimp", FALSE);
    SetTransientSetter(gimp_window_set_transient);
    platform::SetMessageResponder(ShowGtkMessage);
    SetHelpPage(HelpPageBesideExecutable());
  } else {
    platform::SetMessageResponder(QuietMessage);
  }

  ModuleSession session(settings, InterruptWatch::Abort, HostProgress,
                        mode == GIMP_RUN_INTERACTIVE ? ChooseColorWithGimp : nullptr);
  if (!session.Ready()) return Fail(GIMP_PDB_EXECUTION_ERROR, DescribeStatus(memFullErr));
  if (mode == GIMP_RUN_INTERACTIVE) {
    if (!RunPreferencesDialog(session.Record())) return Fail(GIMP_PDB_CANCEL, {});
    // The module saves the confirmed settings in the INI file, as after its
    // own dialog; a failed save is told in a message box and is no failure.
    (void)session.ConfirmParameters();
  }

  Outcome outcome = Correct(drawable, mode, session);
  if (outcome.status == GIMP_PDB_SUCCESS && mode == GIMP_RUN_INTERACTIVE) StoreLastValues(session.Settings());
  return outcome;
}

void Run(const gchar*, gint nparams, const GimpParam* param, gint* nreturn_vals, GimpParam** return_vals) {
  static GimpParam values[2];
  static std::string message;
  gegl_init(nullptr, nullptr);

  Outcome outcome;
  try {
    outcome = RunProcedure(nparams, param);
  } catch (const std::bad_alloc&) {
    outcome = Fail(GIMP_PDB_EXECUTION_ERROR, DescribeStatus(memFullErr));
  } catch (const std::exception& e) {
    outcome = Fail(GIMP_PDB_EXECUTION_ERROR, std::string("Lustrado failed: ") + e.what());
  }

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

const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, Query, Run};

MAIN()
