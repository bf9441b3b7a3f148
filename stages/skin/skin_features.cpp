/*
 * Turns a colour image and its label plane into one skin colour. SkinColorFromRegions drives the
 * work: it loads the optional classifier, has two measuring passes fill a table with a column per
 * measure and an entry per label, decides which labels are skin and averages their mean colours by
 * area. The passes append columns in a fixed order that later steps read by FeatureColumn index,
 * so MeasureRegions must come first and on an empty table. The classifier sits in file-wide state
 * that a load replaces and the end of the procedure empties, so two calls at once would share it.
 */
#include "stages/skin/skin_features.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/memory.h"
#include "pipeline/color_space.h"
#include "pipeline/hue_circle.h"
#include "platform/platform.h"
#include "stages/skin/skin_estimation.h"

namespace lustrado {

namespace {

RegionClassifier gClassifier;
// Set only after a complete read, because gClassifier is filled in place and can hold a partial
// classifier while a file is being read.
bool gClassifierLoaded = false;

char gMessage[platform::kPathCapacity + 64];

// The format must hold exactly one %s, which takes the path. Text that does not fit gMessage is
// cut off by snprintf.
void ShowSkinWarning(const char* format, const char* path) {
  std::snprintf(gMessage, sizeof gMessage, format, path);
  platform::ShowMessage(nullptr, gMessage, "Skin", platform::MessageIcon::warning, platform::MessageButtons::ok);
}

// Copies the bytes instead of casting the pointer, so a label sample needs no 2-byte alignment.
inline uint16_t LabelOf(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Asks for at least one double even when count is 0, so that a null result can only mean that
// memory ran out.
double* AllocateColumn(uint16_t count) {
  auto* column = static_cast<double*>(AllocateBlock(sizeof(double) * std::max<uint32_t>(count, 1)));
  if (column != nullptr) std::fill(column, column + count, 0.0);
  return column;
}

// Appends n cleared columns, or none (-108).
Status AppendColumns(RegionFeatureTable& table, int n, uint16_t count) {
  // columnCount stays as it is here. The caller advances it once the columns hold final values, so
  // until then they lie beyond the counted part of the table.
  for (int i = 0; i < n; ++i) {
    double* column = AllocateColumn(count);
    if (column == nullptr) {
      for (int j = 0; j < i; ++j) {
        ReleaseBlock(table.columns[table.columnCount + j]);
        table.columns[table.columnCount + j] = nullptr;
      }
      return memFullErr;
    }
    table.columns[table.columnCount + i] = column;
  }
  return noErr;
}

// Takes slot numbers and ignores columnCount, so a cancelled pass can drop columns it appended but
// has not counted yet.
void DropColumns(RegionFeatureTable& table, int first, int n) {
  for (int i = first; i < first + n; ++i) {
    ReleaseBlock(table.columns[i]);
    table.columns[i] = nullptr;
  }
}

// One step for every fourth row, the rhythm in which MeasureRegions polls. A phase opens with the
// negated count and closes with -1, so a count of 1 would make the two calls look the same; hence
// at least 2.
int32_t PhaseSteps(uint32_t rows) { return std::max<int32_t>(static_cast<int32_t>(rows / 4), 2); }

// ---------------------------------------------------------------- classifier file

uint16_t Little16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }
// The bytes are widened to unsigned first, since a top byte of 128 or more shifted by 24 does not
// fit an int. The result does not depend on the host's byte order.
int32_t Little32(const uint8_t* b) {
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                              static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

// A file that cannot be opened, a short file and a failed allocation all count as unreadable;
// incorrect is for data that was read but cannot be used.
enum class ReadOutcome { ok, unreadable, incorrect };

// Resetting the struct nulls the pointers, so a second release does not free the same blocks
// again.
void ReleaseClassifier(RegionClassifier& c) {
  ReleaseBlock(c.featureMin);
  ReleaseBlock(c.featureMax);
  ReleaseBlock(c.prototypes);
  ReleaseBlock(c.prototypeClass);
  c = RegionClassifier{};
}

// A 12-character decimal number; false when the text holds none.
bool ParseRange(const uint8_t* bytes, double* value) {
  // The field in the file has no terminator, so it is copied and closed with a zero before strtod
  // sees it.
  char text[13];
  std::memcpy(text, bytes, 12);
  text[12] = '\0';
  char* end = nullptr;
  *value = std::strtod(text, &end);
  return end != text && std::isfinite(*value);
}

// The range maps to -1..+1 through its centre and 2 / its width: both must
// be numbers, which also rules out a range of no width. Ends near the
// largest doubles can overflow either.
bool Normalisable(double lo, double hi) {
  // ClassifyRegions derives the same centre and factor without checking them, so this test has to
  // stay in step with it.
  const double width = hi - lo;
  return std::isfinite(width) && std::isfinite((lo + hi) * 0.5) && std::isfinite(2.0 / width);
}

// The layout is two 16-bit counts, a 12-character minimum and maximum per feature, the prototypes
// as 32-bit integers feature by feature, and a 16-bit class per prototype. With 10 prototypes that
// is 4 + 192 + 320 + 20 = 536 bytes. On failure c may be partly filled, and the caller has to
// release it.
ReadOutcome ReadClassifier(std::FILE* file, RegionClassifier& c) {
  uint8_t counts[4];
  if (std::fread(counts, 1, 4, file) != 4) return ReadOutcome::unreadable;
  c.featureCount = static_cast<int16_t>(Little16(counts));
  // A stored count above 32767 turns negative here and is then refused by the test for less than
  // 1.
  c.prototypeCount = static_cast<int16_t>(Little16(counts + 2));
  // Checked before anything is sized by them: only eight features are
  // measured, and a classifier needs a prototype.
  if (c.featureCount != kClassifierFeatures || c.prototypeCount < 1) return ReadOutcome::incorrect;
  const uint32_t n = static_cast<uint32_t>(c.featureCount), m = static_cast<uint32_t>(c.prototypeCount);

  c.featureMin = static_cast<double*>(AllocateBlock(sizeof(double) * n));
  c.featureMax = static_cast<double*>(AllocateBlock(sizeof(double) * n));
  if (c.featureMin == nullptr || c.featureMax == nullptr) return ReadOutcome::unreadable;
  bool rangesUsable = true;
  for (uint32_t k = 0; k < n; ++k) {
    uint8_t range[24];
    if (std::fread(range, 1, 24, file) != 24) return ReadOutcome::unreadable;
    // A bad range is only remembered and reading goes on, so a file that is also too short is
    // reported as unreadable, not as incorrect.
    rangesUsable = ParseRange(range, &c.featureMin[k]) && ParseRange(range + 12, &c.featureMax[k]) &&
                   Normalisable(c.featureMin[k], c.featureMax[k]) && rangesUsable;
  }

  c.prototypes = static_cast<double*>(AllocateBlock(sizeof(double) * n * m));
  // Sized for the 4-byte prototype values and used again for the 2-byte classes.
  auto* buffer = static_cast<uint8_t*>(AllocateBlock(4 * m));
  ScopeExit release([buffer] { ReleaseBlock(buffer); });
  if (c.prototypes == nullptr || buffer == nullptr) return ReadOutcome::unreadable;
  for (uint32_t k = 0; k < n; ++k) {
    if (std::fread(buffer, 4, m, file) != m) return ReadOutcome::unreadable;
    // Fixed point with eight decimals: a stored 50000000 becomes 0.5. The file runs feature by
    // feature, while memory keeps the features of one prototype together, the order in which
    // ClassifyRegions walks them.
    for (uint32_t j = 0; j < m; ++j) c.prototypes[j * n + k] = Little32(buffer + 4 * j) * 1e-8;
  }
  c.prototypeClass = static_cast<uint16_t*>(AllocateBlock(sizeof(uint16_t) * m));
  if (c.prototypeClass == nullptr || std::fread(buffer, 2, m, file) != m) return ReadOutcome::unreadable;
  for (uint32_t j = 0; j < m; ++j) c.prototypeClass[j] = Little16(buffer + 2 * j);
  // A range without a number, or one that cannot be normalised, is refused.
  return rangesUsable ? ReadOutcome::ok : ReadOutcome::incorrect;
}

}  // namespace

void FreeFeatureTable(RegionFeatureTable& table) {
  DropColumns(table, 0, kMaxFeatureColumns);
  table.columnCount = 0;
}

// The first pass only adds up sums per label; the second turns them in place into means,
// deviations and correlations. The columns therefore hold meaningful values only after the second
// pass.
Status MeasureRegions(const ImageView& color, const ImageView& labels, uint16_t count, RegionFeatureTable& table,
                      ProgressCallback progress) {
  constexpr int kColumns = 9;
  // Nine columns more must fit the table.
  if (table.columnCount + kColumns > kMaxFeatureColumns) return badArgumentErr;
  if (color.kind != kindColor || labels.kind != kindPlane16 || color.rows != labels.rows ||
      color.cols != labels.cols)
    return badArgumentErr;

  // Sums of squared colour lengths for both ends of the vertical and horizontal pairs, needed only
  // to normalise the correlations and released on return.
  double* aux[4] = {};
  ScopeExit releaseAux([&aux] {
    for (double* a : aux) ReleaseBlock(a);
  });
  for (double*& a : aux) {
    a = AllocateColumn(count);
    if (a == nullptr) return memFullErr;
  }
  if (Status s = AppendColumns(table, kColumns, count); s != noErr) return s;
  const int first = table.columnCount;
  double* const* col = table.columns + first;
  double *area = col[0], *vertical = col[7], *horizontal = col[8];
  double* sum[3] = {col[1], col[2], col[3]};
  double* squares[3] = {col[4], col[5], col[6]};
  double *vHere = aux[0], *vUp = aux[1], *hHere = aux[2], *hLeft = aux[3];

  progress(-PhaseSteps(labels.rows));
  const ImageView pixels = NormalizedColor(color);
  for (uint32_t y = 0; y < labels.rows; ++y) {
    for (uint32_t x = 0; x < labels.cols; ++x) {
      const uint16_t l = LabelOf(SampleAddress(labels, y, x));
      // Label 0 belongs to no region. The columns have count entries, so a label of count or more
      // would write past their end.
      if (l == 0 || l >= count) continue;
      const uint8_t* c = SampleAddress(pixels, y, x);
      area[l] += 1.0;
      for (int k = 0; k < 3; ++k) {
        sum[k][l] += c[k];
        squares[k][l] += static_cast<double>(c[k] * c[k]);
      }
      const double cc = static_cast<double>(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
      // Only pairs inside one region count, so the contrast across a region's outline does not
      // lower its correlation.
      if (y > 0 && LabelOf(SampleAddress(labels, y - 1, x)) == l) {
        const uint8_t* u = SampleAddress(pixels, y - 1, x);
        vHere[l] += cc;
        vUp[l] += static_cast<double>(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        vertical[l] += static_cast<double>(c[0] * u[0] + c[1] * u[1] + c[2] * u[2]);
      }
      if (x > 0 && LabelOf(SampleAddress(labels, y, x - 1)) == l) {
        const uint8_t* w = SampleAddress(pixels, y, x - 1);
        hHere[l] += cc;
        hLeft[l] += static_cast<double>(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        horizontal[l] += static_cast<double>(c[0] * w[0] + c[1] * w[1] + c[2] * w[2]);
      }
    }
    if (y % 4 == 0 && progress(0) != 0) {
      DropColumns(table, first, kColumns);
      progress(-1);
      return userAbortStatus;
    }
  }

  // The products are not centred on the mean: two equal neighbours of colour (100, 100, 100) give
  // 30000 / 30000 = 1. A region without pairs, or a black one, has a norm near 0 and gets 0.
  auto correlation = [](double products, double a, double b) {
    const double norm = std::sqrt(a) * std::sqrt(b);
    return norm < 1e-9 ? 0.0 : products / norm;
  };
  for (uint32_t l = 1; l < count; ++l) {
    const double n = area[l];
    // A label without pixels keeps its zeros and is spared a division by zero.
    if (!(n > 0)) continue;
    for (int k = 0; k < 3; ++k) {
      const double mean = sum[k][l] / n;
      sum[k][l] = mean;
      // Mean of the squares minus square of the mean: samples 100 and 110 give 11050 - 11025 = 25,
      // a deviation of 5.
      squares[k][l] = std::sqrt(squares[k][l] / n - mean * mean);
    }
    vertical[l] = correlation(vertical[l], vHere[l], vUp[l]);
    horizontal[l] = correlation(horizontal[l], hHere[l], hLeft[l]);
  }
  // Counting the columns last means that a cancelled pass leaves the table as it was before the
  // call.
  table.columnCount += kColumns;
  progress(-1);
  return noErr;
}

Status MeasureBorderContact(const ImageView& labels, uint16_t count, RegionFeatureTable& table,
                            ProgressCallback progress) {
  constexpr int kColumns = 4;
  if (table.columnCount + kColumns > kMaxFeatureColumns) return badArgumentErr;
  if (labels.kind != kindPlane16) return badArgumentErr;
  if (Status s = AppendColumns(table, kColumns, count); s != noErr) return s;
  double* const* col = table.columns + table.columnCount;
  progress(-PhaseSteps(labels.rows));
  auto touch = [count](double* column, const uint8_t* p) {
    const uint16_t l = LabelOf(p);
    if (l != 0 && l < count) column[l] += 1.0;
  };
  for (uint32_t y = 0; y < labels.rows; ++y) {
    // Corner pixels count for the top or bottom edge only, so the left and right columns cover at
    // most rows - 2 pixels. An image of a single row counts as top.
    if (y == 0 || y + 1 == labels.rows) {
      double* column = y == 0 ? col[0] : col[1];
      for (uint32_t x = 0; x < labels.cols; ++x) touch(column, SampleAddress(labels, y, x));
    } else if (labels.cols > 0) {
      touch(col[2], SampleAddress(labels, y, 0));
      touch(col[3], SampleAddress(labels, y, labels.cols - 1));
    }
  }
  table.columnCount += kColumns;
  progress(-1);
  return noErr;
}

// The pointer leads to shared state, whose arrays are released by the next load or free.
const RegionClassifier* LoadedRegionClassifier() { return gClassifierLoaded ? &gClassifier : nullptr; }

Status LoadRegionClassifier(const char* path) {
  // Done before the path is looked at, so an empty path or a failed load also drops the previous
  // classifier.
  FreeRegionClassifier();
  if (path == nullptr || path[0] == '\0') return noErr;
  std::FILE* file = std::fopen(path, "rb");
  ReadOutcome outcome = ReadOutcome::unreadable;
  if (file != nullptr) {
    outcome = ReadClassifier(file, gClassifier);
    std::fclose(file);
  }
  if (outcome == ReadOutcome::ok) {
    gClassifierLoaded = true;
    return noErr;
  }
  ReleaseClassifier(gClassifier);
  if (outcome == ReadOutcome::incorrect) {
    ShowSkinWarning("File %s contains incorrect data!", path);
    return badArgumentErr;
  }
  ShowSkinWarning("Error reading file %s!", path);
  return ioErr;
}

void FreeRegionClassifier() {
  ReleaseClassifier(gClassifier);
  gClassifierLoaded = false;
}

// Brightness, a hue and saturation vector, the relative spread of each channel and two texture
// measures, all derived from the measured columns. Both measuring passes' order matters here only
// through the first nine columns.
void ComputeClassifierFeatures(const RegionFeatureTable& table, uint16_t count, double* const features[8]) {
  double* const* col = table.columns;
  for (uint32_t l = 0; l < count; ++l) {
    uint32_t packed = 0;
    for (int k = 0; k < 3; ++k)
      packed |= static_cast<uint32_t>(static_cast<uint8_t>(std::trunc(col[meanRedColumn + k][l] + 0.5))) << (8 * k);
    const uint32_t ihs = ColorToIhs(packed);
    const double intensity = ihs & 0xFFFF;
    const double s = (ihs >> 16) & 0xFF;
    const uint32_t h = ihs >> 24;
    features[0][l] = intensity / 16.0;
    // Hue is an angle of 256 steps, so it enters as two components scaled by saturation. That
    // keeps hues 255 and 0 close together, and 64 steps are a quarter turn.
    features[1][l] = s * CosTable[h];
    features[2][l] = s * CosTable[(h + 256 - 64) & 255];
    for (int k = 0; k < 3; ++k) {
      const double mean = col[meanRedColumn + k][l];
      features[3 + k][l] = mean == 0.0 ? 0.0 : col[deviationRedColumn + k][l] / mean;
    }
    const double v = col[verticalCorrelationColumn][l], hc = col[horizontalCorrelationColumn][l];
    // The added 1e-20 keeps the logarithm finite at a correlation of 1. With 0.99 and 0.9 this
    // feature is about 2.30 and the next about -2.90.
    features[6][l] = std::fabs(std::log(1.0 - v + 1e-20) - std::log(1.0 - hc + 1e-20));
    features[7][l] = std::log(1.0 - (v + hc) / 2.0 + 1e-20);
  }
}

// Because the features are overwritten with their normalised values, they must be computed afresh
// before another call. A range of 0 to 16 has centre 8 and factor 0.125, so 12 becomes 0.5.
void ClassifyRegions(double* const features[8], uint16_t count, const RegionClassifier& classifier,
                     int16_t* classes) {
  const int n = classifier.featureCount;
  for (int k = 0; k < kClassifierFeatures; ++k) {
    const double centre = (classifier.featureMin[k] + classifier.featureMax[k]) * 0.5;
    const double scale = 2.0 / (classifier.featureMax[k] - classifier.featureMin[k]);
    for (uint32_t l = 0; l < count; ++l) features[k][l] = (features[k][l] - centre) * scale;
  }
  for (uint32_t l = 0; l < count; ++l) {
    double best = 3.4028234663852886e38;
    int16_t found = 0;
    for (int j = 0; j < classifier.prototypeCount; ++j) {
      const double* p = classifier.prototypes + j * n;
      double d = 0.0;
      // Stops adding once the partial sum exceeds the best distance, since further squares can
      // only increase it.
      for (int k = 0; k < kClassifierFeatures && d <= best; ++k) {
        const double e = features[k][l] - p[k];
        d += e * e;
      }
      if (d < best) {
        best = d;
        found = static_cast<int16_t>(classifier.prototypeClass[j]);
      }
    }
    classes[l] = found;
  }
}

Status SkinColorFromRegions(const ImageView& color, const ImageView& labels, uint16_t count, uint8_t result[3],
                            const SkinToneParameters& parameters, ProgressCallback progress, uint16_t* skinRegions) {
  RegionFeatureTable table;
  double* features[kClassifierFeatures] = {};
  int16_t* classes = nullptr;
  // Runs on every return, so the classifier is read again for each call and none stays loaded
  // afterwards.
  ScopeExit cleanUp([&] {
    FreeFeatureTable(table);
    for (double* f : features) ReleaseBlock(f);
    ReleaseBlock(classes);
    FreeRegionClassifier();
  });

  // Loaded before anything is measured, so an unusable file ends the call early.
  if (Status s = LoadRegionClassifier(parameters.classifierPath); s != noErr) return s;
  classes = static_cast<int16_t*>(AllocateBlock(sizeof(int16_t) * std::max<uint32_t>(count, 1)));
  if (classes == nullptr) return memFullErr;
  if (Status s = MeasureRegions(color, labels, count, table, progress); s != noErr) return s;
  if (Status s = MeasureBorderContact(labels, count, table, progress); s != noErr) return s;

  if (const RegionClassifier* classifier = LoadedRegionClassifier(); classifier != nullptr) {
    for (double*& f : features) {
      f = AllocateColumn(count);
      if (f == nullptr) return memFullErr;
    }
    ComputeClassifierFeatures(table, count, features);
    ClassifyRegions(features, count, *classifier, classes);
  } else {
    for (uint32_t l = 0; l < count; ++l) classes[l] = l == 0 ? 0 : 1;
  }

  // Regions that together cover much of an image edge are background: then
  // nothing in the image counts as skin.
  int64_t contact[4] = {};
  // Sums over all regions whatever their class, so regions judged not to be skin count towards the
  // limit too.
  for (uint32_t l = 1; l < count; ++l)
    for (int e = 0; e < 4; ++e) contact[e] += static_cast<int64_t>(table.columns[topContactColumn + e][l]);
  // With 400 columns and a fraction of 0.4 the limit is 160, and 161 contact pixels along the top
  // are enough to reject the image.
  const auto w = static_cast<int64_t>(std::trunc(labels.cols * parameters.borderFraction));
  const auto h = static_cast<int64_t>(std::trunc(labels.rows * parameters.borderFraction));
  if (contact[0] > w || contact[1] > w || contact[2] > h || contact[3] > h)
    for (uint32_t l = 1; l < count; ++l) classes[l] = 0;

  double a = 0.0, s[3] = {};
  uint16_t skin = 0;
  for (uint32_t l = 1; l < count; ++l) {
    if (classes[l] != 1) continue;
    ++skin;
    const double area = table.columns[areaColumn][l];
    a += area;
    // Weighting by area gives large regions their share: 300 pixels of red 200 and 100 of red 120
    // average to 180.
    for (int k = 0; k < 3; ++k) s[k] += area * table.columns[meanRedColumn + k][l];
  }
  // With no skin area the result is black and the status still noErr, so callers must test for
  // black.
  for (int k = 0; k < 3; ++k) result[k] = a > 0 ? static_cast<uint8_t>(std::trunc(s[k] / a + 0.5)) : 0;
  if (skinRegions != nullptr) *skinRegions = skin;
  return noErr;
}

}  // namespace lustrado
