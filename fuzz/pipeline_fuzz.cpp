// The whole correction on small images with any settings and any rectangle:
// no memory error, no undefined behaviour, only the statuses a run can give,
// and the same pixels when the same input runs twice.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/progress.h"
#include "base/status.h"
#include "host/settings.h"
#include "host/startup.h"
#include "pipeline/driver.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t Next() { return at < size ? data[at++] : 0; }
};

lustrado::Status Correct(const std::vector<uint8_t>& input, std::vector<uint8_t>& out, uint32_t rows, uint32_t cols,
                         int32_t stride, const int32_t rect[4]) {
  out = input;
  uint8_t* pixels = out.data();
  return lustrado::Process(&pixels, rows, cols, rect[0], rect[1], rect[2], rect[3], stride, lustrado::SilentProgress);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lustrado;
  if (!EnsureModuleStarted()) std::abort();
  Reader in{data, size};
  const uint32_t cols = 1 + in.Next() % 64, rows = 1 + in.Next() % 64;
  const int32_t stride = static_cast<int32_t>(cols * 3 + in.Next() % 8);

  AdjustmentSettings s = FixedDefaults();
  s.contrastEnhancement = static_cast<int16_t>(1 + in.Next() % 5);
  s.colorCorrection = static_cast<int16_t>(1 + in.Next() % 5);
  s.sharpening = static_cast<int16_t>(1 + in.Next() % 5);
  s.noiseSuppression = static_cast<int16_t>(1 + in.Next() % 5);
  s.imageGamma = 1.0 + in.Next() / 170.0;
  s.monitorGamma = 0.5 + in.Next() / 72.0;
  s.prefSkinR = in.Next();
  s.prefSkinG = in.Next();
  s.prefSkinB = in.Next();
  SpreadSettings(s);

  // A rectangle that may reach past the image or be empty, as a host's may.
  int32_t rect[4];
  for (int32_t& v : rect) v = static_cast<int8_t>(in.Next());
  rect[2] += static_cast<int32_t>(cols);
  rect[3] += static_cast<int32_t>(rows);

  std::vector<uint8_t> image(static_cast<size_t>(stride) * rows);
  const size_t start = in.at;
  for (size_t i = 0; i < image.size(); ++i) image[i] = size > start ? data[start + i % (size - start)] : uint8_t(i * 37);

  std::vector<uint8_t> first, second;
  const Status a = Correct(image, first, rows, cols, stride, rect);
  if (a != noErr && a != badArgumentErr) {
    std::fprintf(stderr, "unexpected status %d\n", a);
    std::abort();
  }
  const Status b = Correct(image, second, rows, cols, stride, rect);
  if (a != b || first != second) {
    std::fprintf(stderr, "a second run on the same input differs\n");
    std::abort();
  }
  return 0;
}
