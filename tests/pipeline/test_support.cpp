/*
 * Supplies the recorder, the stages and the pictures that the pipeline tests share. A stage first
 * notes its name and what it was given in Calls(), then returns a fixed status or does real work
 * on the pixels. The progress callback writes to Log(), whose abortNow flag lets a stage ask for
 * an abort that a later poll reports. Both records live as long as the program, so ResetAll has to
 * run between tests.
 */
#include "tests/pipeline/test_support.h"

#include "image/walkers.h"
#include "pipeline/borders.h"
#include "pipeline/color_space.h"
#include "base/memory.h"

namespace lustrado::testing_support {

// The log is a local static, built on first use, and it is returned by reference so that the
// callback, the stages and the tests all work on one object.
ProgressLog& Log() {
  static ProgressLog log;
  return log;
}

int32_t RecordProgress(int32_t code) {
  Log().codes.push_back(code);
  // Only a poll, code 0, can be answered with 1. Other codes get 0 even after abortNow is set.
  return code == 0 && Log().abortNow ? 1 : 0;
}

std::vector<StageCall>& Calls() {
  static std::vector<StageCall> calls;
  return calls;
}

namespace {
void Note(const char* name, const PipelineImage* image, const PipelineConfig* config) {
  // The values are copied at entry, so a later change to the chain, the gamma or the rectangle
  // does not alter the record.
  Calls().push_back({name, image->rgb.rows, image->rgb.cols, config->chain.count, image->gamma, image->activeRect});
}
}  // namespace

Status StageA(PipelineImage* image, PipelineConfig* config, ProgressCallback) {
  Note("A", image, config);
  return noErr;
}
Status StageB(PipelineImage* image, PipelineConfig* config, ProgressCallback) {
  Note("B", image, config);
  return noErr;
}
Status StageC(PipelineImage* image, PipelineConfig* config, ProgressCallback) {
  Note("C", image, config);
  return noErr;
}
Status FullResStage(PipelineImage* image, PipelineConfig* config, ProgressCallback) {
  Note("full", image, config);
  return noErr;
}
Status ContrastLikeStage(PipelineImage* image, PipelineConfig* config, ProgressCallback) {
  Note("contrast", image, config);
  return noErr;
}
Status OutOfMemoryStage(PipelineImage* image, PipelineConfig* config, ProgressCallback) {
  Note("oom", image, config);
  return memFullErr;
}
Status RequestAbortStage(PipelineImage* image, PipelineConfig* config, ProgressCallback progress) {
  Note("abort", image, config);
  // The flag is set before the poll, so a recording callback already answers 1 to it. The stage
  // ignores that answer and returns noErr, which leaves noticing the abort to the runner.
  Log().abortNow = true;
  progress(0);  // silent with stageProgress 0: the runner notices later
  return noErr;
}

// The unused second parameter gives the function the form needed for an entry in the operation
// chain.
void InvertPixel(uint8_t* px, const void*) {
  for (int k = 0; k < 3; ++k) px[k] = static_cast<uint8_t>(255 - px[k]);
}
// Integer division rounds down: 255 becomes 127 and 1 becomes 0.
void HalveSaturation(uint8_t* px, const void*) { px[2] = static_cast<uint8_t>(px[2] / 2); }

Status InvertStage(PipelineImage* image, PipelineConfig* config, ProgressCallback progress) {
  Note("invert", image, config);
  // rgb may be stale if an earlier stage worked in ihs, so it is brought up to date before its
  // pixels are changed.
  if (Status s = MakeRgbCurrent(*image, progress); s != noErr) return s;
  const Status s = WalkRows(
      NormalizedColor(image->rgb),
      [](uint8_t* p, uint32_t n, int32_t step) {
        for (uint32_t c = 0; c < n; ++c, p += step) InvertPixel(p, nullptr);
      },
      progress);
  if (s != noErr) return s;
  // The order matters: the mark makes ihs stale once the pixels have changed, and the operation
  // joins the chain only after the whole walk has succeeded.
  MarkRgbChanged(*image);
  return AppendOperation(*config, {InvertPixel, nullptr}, spaceRgb, spaceRgb);
}

Status DesaturateStage(PipelineImage* image, PipelineConfig* config, ProgressCallback progress) {
  Note("desaturate", image, config);
  // This is the counterpart of InvertStage in the other colour space: it refreshes ihs, changes
  // it, then marks rgb as stale.
  if (Status s = MakeIhsCurrent(*image, progress); s != noErr) return s;
  const Status s = WalkRows(
      image->ihs,
      [](uint8_t* p, uint32_t n, int32_t step) {
        for (uint32_t c = 0; c < n; ++c, p += step) HalveSaturation(p, nullptr);
      },
      progress);
  if (s != noErr) return s;
  MarkIhsChanged(*image);
  return AppendOperation(*config, {HalveSaturation, nullptr}, spaceIhs, spaceIhs);
}

Status GammaStage(PipelineImage* image, PipelineConfig* config, ProgressCallback) {
  Note("gamma", image, config);
  config->workingGamma = 2.2;
  image->gamma = 2.2;
  image->gammaChosen = 1;
  return noErr;
}

void FillPicture(TestImage& image) {
  for (uint32_t r = 0; r < image.rows; ++r)
    for (uint32_t c = 0; c < image.cols; ++c) {
      uint8_t* p = image.at(r, c);
      // The texture is a multiple of 3 from 0 to 30. At row 3, column 4 of a 12 x 9 picture, 73 %
      // 11 is 7, giving 21, and the pixel becomes 99, 115, 112.
      const uint32_t texture = ((r * 7 + c * 13) % 11) * 3;
      p[0] = static_cast<uint8_t>(60 + (r * 80) / (image.rows + 1) + texture);
      p[1] = static_cast<uint8_t>(70 + (c * 60) / (image.cols + 1) + texture);
      p[2] = static_cast<uint8_t>(90 + ((r + c) * 40) / (image.rows + image.cols + 1) + texture / 2);
    }
}

void FillUniform(TestImage& image, uint8_t r, uint8_t g, uint8_t b) {
  // Steps by whole pixels. The buffer holds rows x cols x 3 bytes, so k + 2 stays inside it.
  for (size_t k = 0; k < image.pixels.size(); k += 3) {
    image.pixels[k] = r;
    image.pixels[k + 1] = g;
    image.pixels[k + 2] = b;
  }
}

void ResetAll() {
  // A fresh log clears both the codes and abortNow; a flag left set would abort the next test's
  // run at its first poll.
  Log() = ProgressLog{};
  Calls().clear();
  ResetPipelineModuleState();
  ResetColorSpaceTables();
  BuiltInBorderParameters() = BorderParameters{};
  // Zero turns the forced allocation failure off, so one armed by a test cannot hit the next.
  FailAllocationAfter(0);
}

}  // namespace lustrado::testing_support
