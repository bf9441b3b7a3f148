// What a run of the plug-in does in either GIMP once the drawable is known:
// the host's procedures, messages without a window, and the correction of the
// drawable's area from its buffer into the shadow buffer. The two plug-ins
// differ only in how they register, reach the drawable and ask the user.
#pragma once
#include <libgimp/gimp.h>

#include <memory>
#include <string>

#include "gimp/plugin_host.h"
#include "gimp/region_pixels.h"
#include "platform/platform.h"

namespace lustrado::gimp {

// The window title, the progress text and the menu label without its mnemonic.
inline constexpr char kTitle[] = "Lustrado Auto Adjustment";

// The host's progressProc: GIMP's progress bar.
void HostProgress(int32_t done, int32_t total);

// Messages of a run without a window go to the error GIMP reports and to
// standard error, as GIMP's batch mode prints its own; the default button is
// taken.
platform::MessageAnswer QuietMessage(const platform::MessageRequest& request);
const std::string& QuietMessages();

// lustrado_help.html beside the plug-in, or empty.
std::string HelpPageBesideExecutable();

// Whether a window can be opened (GIMP may run without its interface).
bool HaveDisplay();

struct Outcome {
  GimpPDBStatusType status = GIMP_PDB_SUCCESS;
  std::string message;
};
Outcome Fail(GimpPDBStatusType status, std::string message);

// The drawable as the shared code needs it.
struct DrawableInput {
  GeglBuffer* buffer = nullptr;  // owned: released with the input
  const Babl* format = nullptr;
  bool grey = false;
  Area area;                     // the selection's bounding box within the drawable
  DrawableInput() = default;
  DrawableInput(const DrawableInput&) = delete;
  DrawableInput& operator=(const DrawableInput&) = delete;
  ~DrawableInput();
};

// The refusal for an area too large for the filter record, or empty.
std::string CheckArea(const Area& area);

// GTK would end the plug-in where there is no display (GIMP without its
// interface): a run that needs the dialog fails with this instead.
inline constexpr char kNoDisplay[] =
    "the dialog needs a display; call plug-in-lustrado with RUN-NONINTERACTIVE and the settings, or "
    "RUN-WITH-LAST-VALS";

// Corrects the input's area into shadow with GIMP's progress bar.
Outcome CorrectInto(const DrawableInput& input, GeglBuffer* shadow, ModuleSession& session);

// Both GIMPs name the drawable calls alike over their own drawable handle
// (an item id in 2.10, an object in 3), so the steps around the correction
// are written once for either.

// The drawable's selected area and its pixels into input. Success with no
// buffer: nothing of the drawable is selected, there is nothing to do.
template <typename Drawable>
Outcome OpenDrawable(Drawable drawable, DrawableInput& input) {
  input.grey = gimp_drawable_is_gray(drawable);
  Area& r = input.area;
  if (!gimp_drawable_mask_intersect(drawable, &r.x, &r.y, &r.width, &r.height)) return {};
  std::string problem = CheckArea(r);
  if (!problem.empty()) return Fail(GIMP_PDB_EXECUTION_ERROR, problem);
  input.buffer = gimp_drawable_get_buffer(drawable);
  if (input.buffer == nullptr) return Fail(GIMP_PDB_EXECUTION_ERROR, "the drawable's pixels cannot be read");
  input.format = gimp_drawable_get_format(drawable);
  return {};
}

// Corrects the input and merges it into the drawable through the selection
// mask, as one undo step.
template <typename Drawable>
Outcome CorrectDrawable(Drawable drawable, const DrawableInput& input, ModuleSession& session, bool flushDisplays) {
  GeglBuffer* shadow = gimp_drawable_get_shadow_buffer(drawable);
  Outcome outcome = CorrectInto(input, shadow, session);
  g_object_unref(shadow);
  if (outcome.status != GIMP_PDB_SUCCESS) return outcome;
  gimp_drawable_merge_shadow(drawable, TRUE);
  const Area& r = input.area;
  gimp_drawable_update(drawable, r.x, r.y, r.width, r.height);
  if (flushDisplays) gimp_displays_flush();
  return {};
}

// A module status as a failed run reports it.
Outcome FailedStatus(Status status);

}  // namespace lustrado::gimp
