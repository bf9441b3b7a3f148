// The page's worker drives the module through these exports, one photograph
// at a time. The worker hands over RGBA samples as the browser decoded them;
// the module sees three interleaved channels, and alpha comes back untouched.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/parallel.h"
#include "host/settings.h"
#include "hosting/report.h"
#include "hosting/session.h"
#include "platform/platform.h"
#include "ui/preferences.h"

#define WEB_EXPORT extern "C" __attribute__((used, visibility("default")))

// The worker's procedures: progress goes straight to the page; a non-zero
// abort answer stops the run at the module's next poll.
extern "C" {
__attribute__((import_module("env"), import_name("host_progress"))) void HostProgress(int32_t done, int32_t total);
__attribute__((import_module("env"), import_name("host_abort"))) int32_t HostAbortPoll();
}

namespace lustrado::web {
namespace {

uint8_t HostAbort() { return HostAbortPoll() != 0 ? 1 : 0; }
void Progress(int32_t done, int32_t total) { HostProgress(done, total); }

// 'LWEB': the page keeps its settings in the browser, never in an INI file.
constexpr uint32_t kPageSignature = 0x4C574542;

std::string lastDecisions = "{}";
std::string schema;

// One run through a hosting session; `observer` hears the decisions.
Status Correct(uint8_t* rgb, uint32_t rows, uint32_t cols, const AdjustmentSettings& settings,
               const PipelineObserver* observer) {
  hosting::ModuleSession session(kPageSignature, settings);
  if (!session.Ready()) return memFullErr;
  hosting::CorrectionOptions options;
  options.observer = observer;
  options.progress = [](int32_t done, int32_t total) {
    Progress(done, total);
    return true;
  };
  options.abort = [] { return HostAbort() != 0; };
  hosting::Pixels pixels;
  pixels.data = rgb;
  pixels.rows = static_cast<int32_t>(rows);
  pixels.cols = static_cast<int32_t>(cols);
  pixels.rowBytes = int64_t{cols} * 3;
  return session.Correct(pixels, options);
}

// The module takes three interleaved channels; the browser gives four.
// Sixteen pixels at a time through byte shuffles, the rest one by one.
using Bytes = uint8_t __attribute__((vector_size(16)));

Bytes Load(const uint8_t* p) {
  Bytes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void Store(uint8_t* p, Bytes v) { std::memcpy(p, &v, sizeof v); }

void DropAlpha(const uint8_t* rgba, uint8_t* rgb, size_t pixels) {
  size_t i = 0;
  for (; i + 16 <= pixels; i += 16) {
    const Bytes a = Load(rgba + i * 4), b = Load(rgba + i * 4 + 16);
    const Bytes c = Load(rgba + i * 4 + 32), d = Load(rgba + i * 4 + 48);
    Store(rgb + i * 3, __builtin_shufflevector(a, b, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20));
    Store(rgb + i * 3 + 16, __builtin_shufflevector(b, c, 5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 24, 25));
    Store(rgb + i * 3 + 32, __builtin_shufflevector(c, d, 10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 24, 25, 26, 28, 29, 30));
  }
  for (; i < pixels; ++i) {
    rgb[i * 3] = rgba[i * 4];
    rgb[i * 3 + 1] = rgba[i * 4 + 1];
    rgb[i * 3 + 2] = rgba[i * 4 + 2];
  }
}

void PutBackUnderAlpha(const uint8_t* rgb, uint8_t* rgba, size_t pixels) {
  const Bytes alpha = {0, 0, 0, 0xff, 0, 0, 0, 0xff, 0, 0, 0, 0xff, 0, 0, 0, 0xff};
  auto merge = [&](uint8_t* at, Bytes colour) { Store(at, (Load(at) & alpha) | (colour & ~alpha)); };
  size_t i = 0;
  for (; i + 16 <= pixels; i += 16) {
    const Bytes p = Load(rgb + i * 3), q = Load(rgb + i * 3 + 16), r = Load(rgb + i * 3 + 32);
    uint8_t* out = rgba + i * 4;
    merge(out, __builtin_shufflevector(p, p, 0, 1, 2, 0, 3, 4, 5, 0, 6, 7, 8, 0, 9, 10, 11, 0));
    merge(out + 16, __builtin_shufflevector(p, q, 12, 13, 14, 0, 15, 16, 17, 0, 18, 19, 20, 0, 21, 22, 23, 0));
    merge(out + 32, __builtin_shufflevector(q, r, 8, 9, 10, 0, 11, 12, 13, 0, 14, 15, 16, 0, 17, 18, 19, 0));
    merge(out + 48, __builtin_shufflevector(r, r, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0, 13, 14, 15, 0));
  }
  for (; i < pixels; ++i) {
    rgba[i * 4] = rgb[i * 3];
    rgba[i * 4 + 1] = rgb[i * 3 + 1];
    rgba[i * 4 + 2] = rgb[i * 3 + 2];
  }
}

}  // namespace
}  // namespace lustrado::web

using namespace lustrado;

WEB_EXPORT void* web_alloc(uint32_t bytes) { return std::malloc(bytes); }
WEB_EXPORT void web_free(void* p) { std::free(p); }

// Corrects width x height RGBA pixels in place with the nine settings in the
// order of the INI keys. Returns the module's status (0: corrected).
WEB_EXPORT int32_t web_correct(uint8_t* rgba, uint32_t width, uint32_t height, int32_t contrast, int32_t color,
                               int32_t sharpen, int32_t noise, double imageGamma, double monitorGamma,
                               int32_t skinR, int32_t skinG, int32_t skinB) {
  web::lastDecisions = "{}";
  if (width == 0 || height == 0 || width > 32767 || height > 32767) return badArgumentErr;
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

  const size_t pixels = static_cast<size_t>(width) * height;
  uint8_t* rgb = static_cast<uint8_t*>(std::malloc(pixels * 3));
  if (!rgb) return memFullErr;
  web::DropAlpha(rgba, rgb, pixels);

  SetWorkerThreads(1);
  Status status;
  {
    hosting::DecisionRecorder recorder(height, width);
    status = web::Correct(rgb, height, width, s, recorder.Observer());
    if (status == noErr) web::lastDecisions = recorder.Decisions().Text(0);
  }
  if (status == noErr)
    web::PutBackUnderAlpha(rgb, rgba, pixels);
  std::free(rgb);
  return status;
}

// The decisions of the last successful run, as the tool's report has them.
WEB_EXPORT const char* web_decisions() { return web::lastDecisions.c_str(); }

// The Preferences controls: key, label, range and default of each setting.
WEB_EXPORT const char* web_settings_schema() {
  if (!web::schema.empty()) return web::schema.c_str();
  const AdjustmentSettings d = FixedDefaults();
  auto row = [](const char* key, const char* label, double lo, double hi, double def, double step) {
    return std::string("{\"key\": \"") + key + "\", \"label\": \"" + label + "\", \"min\": " + hosting::JsonNumber(lo) +
           ", \"max\": " + hosting::JsonNumber(hi) + ", \"default\": " + hosting::JsonNumber(def) +
           ", \"step\": " + hosting::JsonNumber(step) + "}";
  };
  web::schema = "[" + row("contrastEnhancement", "Contrast", kStrengthMin, kStrengthMax, d.contrastEnhancement, 1) +
                ", " + row("colorCorrection", "Color correction", kStrengthMin, kStrengthMax, d.colorCorrection, 1) +
                ", " + row("sharpening", "Sharpening", kStrengthMin, kStrengthMax, d.sharpening, 1) + ", " +
                row("noiseSuppression", "Noise suppression", kStrengthMin, kStrengthMax, d.noiseSuppression, 1) +
                ", " + row("imageGamma", "Original target gamma", kImageGammaMin, kImageGammaMax, d.imageGamma, 0.1) +
                ", " +
                row("monitorGamma", "Actual monitor gamma (final target gamma)", kMonitorGammaMin, kMonitorGammaMax,
                    d.monitorGamma, 0.1) +
                ", " + row("prefSkinR", "Red", kSkinMin, kSkinMax, d.prefSkinR, 1) + ", " +
                row("prefSkinG", "Green", kSkinMin, kSkinMax, d.prefSkinG, 1) + ", " +
                row("prefSkinB", "Blue", kSkinMin, kSkinMax, d.prefSkinB, 1) + "]";
  return web::schema.c_str();
}
