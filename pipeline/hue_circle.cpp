#include "pipeline/hue_circle.h"

#include <cmath>

namespace lustrado {

double CosTable[kCircleSteps];
double TanTable[kTanEntries];
uint8_t AtanIndex[kAtanEntries];
double AtanBoundary[kAtanEntries];

void FillCosTable() {
  const double pi = 4.0 * std::atan(1.0);
  for (int i = 0; i < kCircleSteps; ++i) CosTable[i] = std::cos(2.0 * pi * i / kCircleSteps);
}

void FillAtanTables() {
  const double pi = 4.0 * std::atan(1.0);
  for (int k = 0; k < kTanEntries; ++k) TanTable[k] = std::tan((k + 0.5) * pi / 128.0);
  for (int j = 0; j < kAtanEntries; ++j) {
    AtanIndex[j] = static_cast<uint8_t>(std::trunc(std::atan(j / 128.0) * 128.0 / pi + 0.5));
    AtanBoundary[j] = 128.0 * TanTable[AtanIndex[j]];
  }
}

uint8_t NearestStepOfRatio(double ratio) {
  const double scaled = ratio * 128.0;
  int j = static_cast<int>(scaled);
  if (j < 0) j = 0;
  if (j > kAtanEntries - 1) j = kAtanEntries - 1;
  if (j < kAtanEntries - 1 && scaled >= AtanBoundary[j]) ++j;
  return AtanIndex[j];
}

}  // namespace lustrado
