// The inner row loops of the full-size filters, compiled once for the
// baseline instruction set and, where the machine offers them, for AVX2 and
// AVX-512; the widest set the machine has is picked at first use. Integer
// arithmetic only, so every set gives the same samples.
#pragma once
#include <cstdint>

namespace lustrado {

inline constexpr int kKernelMaxRadius = 7;

enum class FilterOutput : int { blur = 0, unsharp = 1, weighted = 2 };

struct FilterShifts {
  int32_t g, s, t;
  int32_t a;  // amount in 256ths
};

struct FilterKernels {
  // rows[0..2r]: the rows i - r .. i + r; v[x] = the vertical binomial sum.
  void (*vertical[kKernelMaxRadius + 1])(const uint8_t* const* rows, const uint32_t* k, uint32_t* v, uint32_t cols);
  // v has r values of margin each side; src is the row's unfiltered samples,
  // w its weights (weighted output only); out may be src. [output][wide][r]
  void (*horizontal[3][2][kKernelMaxRadius + 1])(const uint32_t* v, const uint32_t* k, const uint8_t* src,
                                                  const uint8_t* w, uint8_t* out, uint32_t cols, FilterShifts sh);
  // Sums of 2r + 1 neighbouring column values (r of margin each side).
  void (*windowSums[kKernelMaxRadius + 1])(const uint16_t* column, uint16_t* sums, uint32_t cols);
  // Median of the (2r + 1)^2 window for r = 1 and 2: rows[0..2r] are padded
  // rows with r repeated samples of margin each side; out is apart from them.
  void (*median[3])(const uint8_t* const* rows, uint8_t* out, uint32_t cols);
  // One gradient row from the rows above, at and below (s and d: scratch
  // of cols + 2 values each).
  void (*gradient)(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int16_t* s, int16_t* d, uint8_t* out,
                   uint32_t cols, int32_t shift);
  // Box-mean output: out[x] = (sums[x] * m) >> 24.
  void (*divide)(const uint16_t* sums, uint32_t m, uint8_t* out, uint32_t cols);
  // Neighbour-count output: the sample where its window count exceeds limit, else 0.
  void (*keepCounted)(const uint16_t* counts, uint16_t limit, const uint8_t* samples, uint8_t* out, uint32_t cols);
  // Running column sums (of samples, or of non-zero samples) one row further down.
  void (*slideColumns)(uint16_t* column, const uint8_t* entering, const uint8_t* leaving, uint32_t cols);
  void (*slideCounts)(uint16_t* column, const uint8_t* entering, const uint8_t* leaving, uint32_t cols);
  // One channel of interleaved three-byte pixels to adjacent samples and back.
  void (*gather3)(const uint8_t* pixels, uint8_t* samples, uint32_t count);
  void (*scatter3)(const uint8_t* samples, uint8_t* pixels, uint32_t count);
  // All three channels of interleaved three-byte pixels to three rows of
  // adjacent samples, and back.
  void (*split3)(const uint8_t* pixels, uint8_t* c0, uint8_t* c1, uint8_t* c2, uint32_t count);
  void (*merge3)(const uint8_t* c0, const uint8_t* c1, const uint8_t* c2, uint8_t* pixels, uint32_t count);
  // Luminance of interleaved R, G, B pixels (pixel stride 3).
  void (*luminance3)(const uint8_t* pixels, uint8_t* y, uint32_t count, int32_t red, int32_t blue);
  // Luminance of pixels given as three rows of channels.
  void (*luminanceOfChannels)(const uint8_t* c0, const uint8_t* c1, const uint8_t* c2, uint8_t* y, uint32_t count,
                              int32_t red, int32_t blue);
  // Each pixel scaled to the luminance in y (see ApplyLuminance).
  void (*applyLuminance3)(uint8_t* pixels, const uint8_t* y, uint32_t count, int32_t red, int32_t blue);
  // Each of count adjacent samples through a table of 256, in place.
  void (*lookup)(const uint8_t* table, uint8_t* samples, uint32_t count);
};

const FilterKernels& Kernels();

// The baseline set, whatever the machine (tests compare the sets).
const FilterKernels& BaselineKernels();

// Every set this machine can run, the baseline first and the widest (the
// one Kernels() gives) last.
struct KernelSet {
  const char* name;
  const FilterKernels* kernels;
};
struct KernelSets {
  const KernelSet* sets;
  uint32_t count;
  const KernelSet* begin() const { return sets; }
  const KernelSet* end() const { return sets + count; }
};
KernelSets KernelSetsHere();

}  // namespace lustrado
