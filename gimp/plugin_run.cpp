/*
 * Carries out the correction between two GEGL buffers: the area is read from the drawable's
 * buffer, passed through the module session and written to the shadow buffer, which the caller
 * then merges. Messages raised without a window gather in gQuietMessages, and FailedStatus adds
 * them to the error text. Small helpers probe for a display and find the help page before a dialog
 * is built.
 */
#include "gimp/plugin_run.h"

#include <gdk/gdk.h>

#include <utility>

namespace lustrado::gimp {

namespace {
std::string gQuietMessages;
}

void HostProgress(int32_t done, int32_t total) {
  if (total > 0) gimp_progress_update(static_cast<double>(done) / total);
}

platform::MessageAnswer QuietMessage(const platform::MessageRequest& request) {
  const char* text = request.text != nullptr ? request.text : "";
  g_printerr("lustrado: %s\n", text);
  // Two messages "a" and "b" are kept as "a; b".
  if (!gQuietMessages.empty()) gQuietMessages += "; ";
  gQuietMessages += text;
  return platform::DefaultAnswer(request.buttons);
}

const std::string& QuietMessages() { return gQuietMessages; }

std::string HelpPageBesideExecutable() {
  gchar* self = g_file_read_link("/proc/self/exe", nullptr);
  // Where the link cannot be read, the empty result leaves the dialog without Help.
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
  // The connection was only a probe; GTK opens its own later.
  gdk_display_close(display);
  return true;
}

Outcome Fail(GimpPDBStatusType status, std::string message) { return Outcome{status, std::move(message)}; }

DrawableInput::~DrawableInput() {
  if (buffer != nullptr) g_object_unref(buffer);
}

std::string CheckArea(const Area& area) {
  if (area.width <= kMaxSide && area.height <= kMaxSide) return {};
  return "Lustrado corrects at most " + std::to_string(kMaxSide) +
         " pixels per side at a time; select a smaller part of the image";
}

Outcome FailedStatus(Status status) {
  // A cancelled run reports no gathered messages.
  if (status == userAbortStatus || status == userCanceledErr) return Fail(GIMP_PDB_CANCEL, DescribeStatus(status));
  std::string message = DescribeStatus(status);
  if (!gQuietMessages.empty()) message += ": " + gQuietMessages;
  return Fail(GIMP_PDB_EXECUTION_ERROR, message);
}

Outcome CorrectInto(const DrawableInput& input, GeglBuffer* shadow, ModuleSession& session) {
  RegionPixels pixels(input.format, input.grey, input.area);
  if (!pixels.Read(input.buffer)) return FailedStatus(memFullErr);
  gimp_progress_init(kTitle);
  Status status;
  {
    // The watch lives for this block only, so it is gone before the status is examined and the
    // pixels are written.
    InterruptWatch watch;
    status = pixels.Correct(session);
  }
  // On failure nothing has been written to shadow, and CorrectDrawable returns before merging.
  if (status != noErr) {
    gimp_progress_end();
    return FailedStatus(status);
  }
  pixels.Write(input.buffer, shadow);
  // Flushed so that GIMP sees the written pixels when the shadow is merged.
  gegl_buffer_flush(shadow);
  gimp_progress_update(1.0);
  gimp_progress_end();
  return {};
}

}  // namespace lustrado::gimp
