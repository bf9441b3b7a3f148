// The trigonometric tables of the 256-step hue circle, built once at module
// start-up (host/startup) and read by the colour analysis of the stages.
#pragma once
#include <cstdint>

namespace lustrado {

inline constexpr int kCircleSteps = 256;
inline constexpr int kTanEntries = 33;    // half-steps of the first octant
inline constexpr int kAtanEntries = 129;  // ratios j / 128, j = 0..128

// CosTable[i] = cos(2 pi i / 256).
extern double CosTable[kCircleSteps];
// TanTable[k] = tan((k + 0.5) pi / 128): tangents half-way between two steps.
extern double TanTable[kTanEntries];
// AtanIndex[j]: the circle step nearest the angle whose tangent is j / 128.
extern uint8_t AtanIndex[kAtanEntries];
// AtanBoundary[j] = 128 TanTable[AtanIndex[j]]: 128 times the tangent at
// which the step after AtanIndex[j] begins.
extern double AtanBoundary[kAtanEntries];

// Fill the tables (every call computes them again).
void FillCosTable();
void FillAtanTables();  // TanTable, AtanIndex, AtanBoundary

// The circle step (0..32) nearest atan(ratio) for a ratio in [0, 1], without
// an arc tangent: the tables above, built first.
uint8_t NearestStepOfRatio(double ratio);

}  // namespace lustrado
