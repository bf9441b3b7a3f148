// Region measurements (size, mean colour, spread, texture, border contact),
// the optional region classifier read from a file, and the skin colour: the
// mean colour of every region judged to be skin, or black when there is none.
#pragma once
#include <cstdint>

#include "base/progress.h"
#include "base/status.h"
#include "image/image_view.h"

namespace lustrado {

struct SkinToneParameters;

inline constexpr int kMaxFeatureColumns = 20;

// Columns of count doubles indexed by label, appended by the measurements.
struct RegionFeatureTable {
  double* columns[kMaxFeatureColumns] = {};
  int32_t columnCount = 0;
};
void FreeFeatureTable(RegionFeatureTable& table);

// Columns appended by MeasureRegions (area, mean R G B, deviation R G B,
// vertical and horizontal correlation), then by MeasureBorderContact (top,
// bottom, left, right contact).
enum FeatureColumn : int {
  areaColumn = 0,
  meanRedColumn = 1,
  deviationRedColumn = 4,
  verticalCorrelationColumn = 7,
  horizontalCorrelationColumn = 8,
  topContactColumn = 9,
  bottomContactColumn = 10,
  leftContactColumn = 11,
  rightContactColumn = 12,
};

[[nodiscard]] Status MeasureRegions(const ImageView& color, const ImageView& labels, uint16_t count,
                                    RegionFeatureTable& table, ProgressCallback progress);
[[nodiscard]] Status MeasureBorderContact(const ImageView& labels, uint16_t count, RegionFeatureTable& table,
                                          ProgressCallback progress);

inline constexpr int kClassifierFeatures = 8;

// Nearest-prototype classifier over the eight region features, each mapped
// from its range to -1..+1.
struct RegionClassifier {
  int16_t featureCount = 0;
  int16_t prototypeCount = 0;
  double* featureMin = nullptr;
  double* featureMax = nullptr;
  double* prototypes = nullptr;         // prototype j's feature k at j * featureCount + k
  uint16_t* prototypeClass = nullptr;   // 1: skin
};

// The classifier the loader holds (null when none is loaded).
const RegionClassifier* LoadedRegionClassifier();
// An empty path: no classifier, 0. Problems are shown in a message box
// captioned "Skin" and leave none loaded.
[[nodiscard]] Status LoadRegionClassifier(const char* path);
void FreeRegionClassifier();

// The eight classifier features of every label from a measured table;
// features[k] must hold count doubles each.
void ComputeClassifierFeatures(const RegionFeatureTable& table, uint16_t count, double* const features[8]);
// Normalises the features in place and gives every label the class of its
// nearest prototype (the first of equally near ones).
void ClassifyRegions(double* const features[8], uint16_t count, const RegionClassifier& classifier,
                     int16_t* classes);

// The whole procedure; result receives R, G, B on success only.
[[nodiscard]] Status SkinColorFromRegions(const ImageView& color, const ImageView& labels, uint16_t count,
                                          uint8_t result[3], const SkinToneParameters& parameters,
                                          ProgressCallback progress, uint16_t* skinRegions = nullptr);

}  // namespace lustrado
