// Shared helpers of the pipeline tests: a progress recorder, test stages
// that log what they saw, and small images.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "image/image_view.h"
#include "pipeline/pipeline.h"

namespace lustrado::testing_support {

// Records every progress code; answers 1 to polls once abortNow is set.
struct ProgressLog {
  std::vector<int32_t> codes;
  bool abortNow = false;
  int polls() const {
    int n = 0;
    for (int32_t c : codes) n += c == 0;
    return n;
  }
};
ProgressLog& Log();
int32_t RecordProgress(int32_t code);

// What a test stage saw when it ran.
struct StageCall {
  std::string name;
  uint32_t rows, cols;
  int16_t chainCount;
  double imageGamma;
  ImageRect activeRect;
};
std::vector<StageCall>& Calls();

// Stages that log themselves; some also change the pixels.
Status StageA(PipelineImage* image, PipelineConfig* config, ProgressCallback progress);
Status StageB(PipelineImage* image, PipelineConfig* config, ProgressCallback progress);
Status StageC(PipelineImage* image, PipelineConfig* config, ProgressCallback progress);
Status FullResStage(PipelineImage* image, PipelineConfig* config, ProgressCallback progress);
Status ContrastLikeStage(PipelineImage* image, PipelineConfig* config, ProgressCallback progress);
Status OutOfMemoryStage(PipelineImage* image, PipelineConfig* config, ProgressCallback progress);
Status RequestAbortStage(PipelineImage* image, PipelineConfig* config, ProgressCallback progress);
// Inverts rgb and records the inversion in the chain.
Status InvertStage(PipelineImage* image, PipelineConfig* config, ProgressCallback progress);
// Halves the saturation in ihs and records it.
Status DesaturateStage(PipelineImage* image, PipelineConfig* config, ProgressCallback progress);
// Sets the working gamma and the image gamma to 2.2, like gamma estimation.
Status GammaStage(PipelineImage* image, PipelineConfig* config, ProgressCallback progress);

void InvertPixel(uint8_t* px, const void*);
void HalveSaturation(uint8_t* px, const void*);

// Owned colour image, 3 bytes per pixel, rows x cols.
struct TestImage {
  uint32_t rows, cols;
  std::vector<uint8_t> pixels;
  TestImage(uint32_t r, uint32_t c) : rows(r), cols(c), pixels(static_cast<size_t>(r) * c * 3) {}
  ImageView view() { return Color(pixels.data(), rows, cols, 3, 0, static_cast<int32_t>(cols * 3), 3); }
  uint8_t* at(uint32_t r, uint32_t c) { return &pixels[(static_cast<size_t>(r) * cols + c) * 3]; }
};

// A photograph-like picture: smooth gradients with fine texture, row means
// changing slowly, far from white and black.
void FillPicture(TestImage& image);
void FillUniform(TestImage& image, uint8_t r, uint8_t g, uint8_t b);

void ResetAll();

}  // namespace lustrado::testing_support
