// The region classifier loader on any file: a loaded classifier holds what
// the file says (eight features, at least one prototype, ranges that can be
// normalised), classifies regions by their nearest prototype, and every
// refusal (memory running out at any allocation included) leaves none loaded
// and nothing leaked, with one message.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/memory.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"
#include "stages/skin/skin_features.h"

namespace {

using lustrado::fuzzing::Check;

// The message responder adds to this, and it is set to zero before each load so that a count
// belongs to one load.
int gMessages = 0;

// Takes the highest byte first, so the bytes 34 12 (hex) give 0x1234; n may be at most 4.
uint32_t Little(const uint8_t* b, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[i];
  return v;
}

// A field is 12 characters with no terminator of its own; the 13th byte stays zero and ends the
// text for strtod.
double FieldValue(const uint8_t* field) {
  char text[13] = {};
  std::memcpy(text, field, 12);
  return std::strtod(text, nullptr);
}

// The class of the nearest prototype by the full distance, the first of
// equally near ones; none nearer than the largest single-precision value: 0.
int16_t NearestClass(const lustrado::RegionClassifier& c, const double* features) {
  // A distance that is NaN or not below this start never wins, which leaves class 0. The strict
  // comparison below keeps the earlier of two equal prototypes.
  double best = 3.4028234663852886e38;
  int16_t found = 0;
  for (int j = 0; j < c.prototypeCount; ++j) {
    double d = 0.0;
    for (int k = 0; k < lustrado::kClassifierFeatures; ++k) {
      const double e = features[k] - c.prototypes[j * c.featureCount + k];
      d += e * e;
    }
    if (d < best) {
      best = d;
      found = static_cast<int16_t>(c.prototypeClass[j]);
    }
  }
  return found;
}

// Recomputes each loaded value from the raw file bytes, so data must be the very bytes the loader
// was given.
void CheckClassifier(const lustrado::RegionClassifier& c, const uint8_t* data, size_t size) {
  using lustrado::kClassifierFeatures;
  const int m = c.prototypeCount;
  Check(c.featureCount == kClassifierFeatures, "a classifier has eight features");
  Check(m >= 1 && static_cast<uint32_t>(m) == Little(data + 2, 2), "a classifier has the file's prototypes");
  // Header, two 12-byte numbers per feature, then 32 bytes of values and a 2-byte class per
  // prototype: three prototypes need 4 + 192 + 3 * 34 = 298 bytes. The reads from offset 196 on
  // rely on this check.
  const size_t need = 4 + 24 * kClassifierFeatures + (4 * kClassifierFeatures + 2) * static_cast<size_t>(m);
  Check(size >= need, "a classifier is read from a file that holds all of it");
  for (int k = 0; k < kClassifierFeatures; ++k) {
    const double lo = c.featureMin[k], hi = c.featureMax[k];
    Check(lo == FieldValue(data + 4 + 24 * k) && hi == FieldValue(data + 16 + 24 * k),
          "a range is the file's two numbers");
    // Equal ends would make the scale infinite; ends such as -1e308 and 1e308 overflow the
    // difference and make it zero.
    Check(std::isfinite((lo + hi) * 0.5) && std::isfinite(2.0 / (hi - lo)) && 2.0 / (hi - lo) != 0.0,
          "a range has a finite centre and a finite, non-zero scale");
    for (int j = 0; j < m; ++j) {
      // The file runs feature by feature, the loaded array prototype by prototype. With m = 3,
      // feature 1 of prototype 2 is read at 196 + 4 * 5 = 216 and compared with element 17. The
      // cast gives the value its sign.
      const auto v = static_cast<int32_t>(Little(data + 196 + 4 * (static_cast<size_t>(k) * m + j), 4));
      Check(c.prototypes[j * kClassifierFeatures + k] == v * 1e-8, "a prototype value is the file's integer x 1e-8");
    }
  }
  for (int j = 0; j < m; ++j)
    Check(c.prototypeClass[j] == Little(data + 196 + 32 * static_cast<size_t>(m) + 2 * j, 2),
          "a prototype's class is the file's");

  // Regions with features of the sizes the measurements give.
  constexpr uint16_t kLabels = 24;
  std::vector<double> storage(kClassifierFeatures * kLabels);
  double* features[kClassifierFeatures];
  for (int k = 0; k < kClassifierFeatures; ++k) {
    features[k] = &storage[k * kLabels];
    // The remainder is 0 to 96, so features lie between -36 and 36 in steps of 0.75. The size
    // check above ensures size is not zero here.
    for (uint32_t l = 0; l < kLabels; ++l)
      features[k][l] = (static_cast<int>((l * 37 + k * 11 + data[(l * 8 + k) % size]) % 97) - 48) * 0.75;
  }
  int16_t classes[kLabels];
  lustrado::ClassifyRegions(features, kLabels, c, classes);
  for (uint32_t l = 0; l < kLabels; ++l) {
    // Read from the arrays after the call and not scaled here: the comparison relies on
    // ClassifyRegions leaving its normalised values in them.
    double normalised[kClassifierFeatures];
    for (int k = 0; k < kClassifierFeatures; ++k) normalised[k] = features[k][l];
    Check(classes[l] == NearestClass(c, normalised), "a region gets the class of its nearest prototype");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lustrado;
  // Static because ScratchDirectory aborts on a second call in one process; each input overwrites
  // the same file.
  static const std::string path = fuzzing::ScratchDirectory("region_classifier") + "/classifier.bin";
  static const bool quiet = [] {
    fuzzing::CountSkinMessages(gMessages);
    return true;
  }();
  (void)quiet;
  fuzzing::WriteScratch(path, data, size);

  gMessages = 0;
  // The difference across a successful load tells the loop at the end how many allocations there
  // are to fail.
  const uint64_t before = AllocationsSoFar();
  const Status status = LoadRegionClassifier(path.c_str());
  const uint64_t allocations = AllocationsSoFar() - before;
  if (status != noErr) {
    Check(status == ioErr || status == badArgumentErr, "a refused file is unreadable or incorrect");
    Check(LoadedRegionClassifier() == nullptr, "a refused file leaves no classifier");
    Check(gMessages == 1, "a refused file is reported once");
    return 0;
  }
  Check(gMessages == 0, "a loaded classifier is not reported");
  const RegionClassifier* classifier = LoadedRegionClassifier();
  Check(classifier != nullptr, "a loaded classifier is there");
  CheckClassifier(*classifier, data, size);
  // Freed before the starved loads, so that a classifier found after one of them can't be this
  // one.
  FreeRegionClassifier();
  Check(LoadedRegionClassifier() == nullptr, "a freed classifier is gone");

  // Memory running out at each of the loader's allocations in turn.
  for (uint64_t n = 1; n <= allocations; ++n) {
    gMessages = 0;
    // A load that made three allocations is repeated three times, failing the first, then the
    // second, then the third. Zero is set again before the checks, which confines the failure to
    // the load.
    FailAllocationAfter(static_cast<int>(n));
    const Status starved = LoadRegionClassifier(path.c_str());
    FailAllocationAfter(0);
    Check(starved == ioErr, "no memory for the classifier is a read error");
    Check(LoadedRegionClassifier() == nullptr, "a classifier short of memory is not loaded");
    Check(gMessages == 1, "a classifier short of memory is reported once");
  }
  return 0;
}
