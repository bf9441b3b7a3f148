// The page's worker drives the module through these exports, one photograph
// at a time, in a hosting session as every native host does. The worker
// hands over RGBA samples as the browser decoded them; alpha comes back
// untouched.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "hosting/report.h"
#include "hosting/session.h"

#define WEB_EXPORT extern "C" __attribute__((used, visibility("default")))

// The worker's procedures: progress goes straight to the page; a non-zero
// abort answer stops the run at the module's next poll.
extern "C" {
__attribute__((import_module("env"), import_name("host_progress"))) void HostProgress(int32_t done, int32_t total);
__attribute__((import_module("env"), import_name("host_abort"))) int32_t HostAbortPoll();
}

namespace {

// 'LWEB': the page keeps its settings in the browser, never in an INI file.
constexpr uint32_t kPageSignature = 0x4C574542;

std::string lastDecisions = "{}";
std::string schema;

}  // namespace

using namespace lustrado;

WEB_EXPORT void* web_alloc(uint32_t bytes) { return std::malloc(bytes); }
WEB_EXPORT void web_free(void* p) { std::free(p); }

// Corrects width x height RGBA pixels in place with the nine settings in the
// order of the INI keys. Returns the module's status (0: corrected).
WEB_EXPORT int32_t web_correct(uint8_t* rgba, uint32_t width, uint32_t height, int32_t contrast, int32_t color,
                               int32_t sharpen, int32_t noise, double imageGamma, double monitorGamma,
                               int32_t skinR, int32_t skinG, int32_t skinB) {
  lastDecisions = "{}";
  AdjustmentSettings s = FixedDefaults();
  s.contrastEnhancement = static_cast<int16_t>(contrast);
  s.colorCorrection = static_cast<int16_t>(color);
  s.sharpening = static_cast<int16_t>(sharpen);
  s.noiseSuppression = static_cast<int16_t>(noise);
  s.imageGamma = imageGamma;
  s.monitorGamma = monitorGamma;
  s.prefSkinR = static_cast<uint8_t>(skinR);
  s.prefSkinG = static_cast<uint8_t>(skinG);
  s.prefSkinB = static_cast<uint8_t>(skinB);

  hosting::ModuleSession session(kPageSignature, s);
  if (!session.Ready()) return memFullErr;
  hosting::DecisionRecorder recorder(height, width);
  hosting::CorrectionOptions options;
  options.observer = recorder.Observer();
  options.threads = 1;  // the page's module has no threads
  options.progress = [](int32_t done, int32_t total) {
    HostProgress(done, total);
    return true;
  };
  options.abort = [] { return HostAbortPoll() != 0; };
  const hosting::Pixels pixels{rgba, static_cast<int32_t>(height), static_cast<int32_t>(width),
                               static_cast<int64_t>(width) * 4, 4};
  const Status status = session.Correct(pixels, options);
  if (status == noErr) lastDecisions = recorder.Decisions().Text(0);
  return status;
}

// The decisions of the last successful run, as the tool's report has them.
WEB_EXPORT const char* web_decisions() { return lastDecisions.c_str(); }

// The settings schema the Preferences controls are built from.
WEB_EXPORT const char* web_settings_schema() {
  if (schema.empty()) schema = hosting::SettingsSchemaJson();
  return schema.c_str();
}
