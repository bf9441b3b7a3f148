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

// Corrects the input's area into shadow with GIMP's progress bar. The caller
// merges the shadow buffer into the drawable on success.
Outcome CorrectInto(const DrawableInput& input, GeglBuffer* shadow, ModuleSession& session);

// A module status as a failed run reports it.
Outcome FailedStatus(Status status);

}  // namespace lustrado::gimp
