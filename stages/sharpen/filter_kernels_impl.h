// Definitions of the row loops, included once per instruction set with
// LUSTRADO_KERNEL_NS naming the namespace of that set.
#include <algorithm>
#include <cstddef>
#include <utility>

#include "stages/sharpen/filter_kernels.h"

namespace lustrado::LUSTRADO_KERNEL_NS {

// The vertical sums a tap pair at a time, so that every loop reads only two
// rows and the compiler can vectorise it.
inline void VerticalCentre(const uint8_t* __restrict in, uint32_t k, uint32_t* __restrict out, uint32_t cols) {
  const auto k16 = static_cast<uint16_t>(k);
  for (uint32_t x = 0; x < cols; ++x) out[x] = static_cast<uint32_t>(k16) * in[x];
}
inline void VerticalPair(const uint8_t* __restrict up, const uint8_t* __restrict down, uint32_t k,
                         uint32_t* __restrict out, uint32_t cols) {
  const auto k16 = static_cast<uint16_t>(k);
  for (uint32_t x = 0; x < cols; ++x) {
    const auto pair = static_cast<uint16_t>(up[x] + down[x]);
    out[x] += static_cast<uint32_t>(k16) * pair;
  }
}

template <int R>
void VerticalPass(const uint8_t* const* rows, const uint32_t* k, uint32_t* v, uint32_t cols) {
  // A strip of columns at a time keeps the sums in the first-level cache.
  constexpr uint32_t kStrip = 2048;
  for (uint32_t x = 0; x < cols; x += kStrip) {
    const uint32_t n = std::min(kStrip, cols - x);
    VerticalCentre(rows[R] + x, k[0], v + x, n);
    for (int a = 1; a <= R; ++a) VerticalPair(rows[R - a] + x, rows[R + a] + x, k[a], v + x, n);
  }
}

template <typename Wide, FilterOutput mode>
inline uint8_t OutputSample(uint32_t e, uint32_t sample, uint32_t weight, const FilterShifts& sh) {
  if constexpr (mode == FilterOutput::blur) {
    return static_cast<uint8_t>((e + (uint32_t{1} << (sh.g - 1))) >> sh.g);
  } else {
    const Wide v = static_cast<Wide>(sample << sh.s);
    const Wide blurred = static_cast<Wide>(e >> sh.t);
    Wide factor = sh.a;
    if constexpr (mode == FilterOutput::weighted) factor = (static_cast<Wide>(weight) * sh.a) >> 8;
    const Wide out = (256 * v + (v - blurred) * factor + (Wide{1} << (sh.s + 7))) >> (sh.s + 8);
    return static_cast<uint8_t>(std::clamp<Wide>(out, 0, 255));
  }
}

template <int R, typename Wide, FilterOutput mode>
void HorizontalCore(const uint32_t* __restrict v, const uint32_t* __restrict k, const uint8_t* src,
                    const uint8_t* __restrict w, uint8_t* out, uint32_t cols, FilterShifts sh) {
  uint32_t kk[R + 1];
  for (int a = 0; a <= R; ++a) kk[a] = k[a];
  // out may be src: each sample is read before it is written.
  for (ptrdiff_t x = 0; x < static_cast<ptrdiff_t>(cols); ++x) {
    uint32_t e = kk[0] * v[x];
    for (int a = 1; a <= R; ++a) e += kk[a] * (v[x + a] + v[x - a]);
    out[x] = OutputSample<Wide, mode>(e, src[x], mode == FilterOutput::weighted ? w[x] : 0u, sh);
  }
}

template <int R, typename Wide, FilterOutput mode>
void HorizontalPass(const uint32_t* v, const uint32_t* k, const uint8_t* src, const uint8_t* w, uint8_t* out,
                    uint32_t cols, FilterShifts sh) {
  HorizontalCore<R, Wide, mode>(v, k, src, w, out, cols, sh);
}

template <int R>
void WindowSums(const uint16_t* column, uint16_t* sums, uint32_t cols) {
  const uint16_t* __restrict in = column;
  uint16_t* __restrict out = sums;
  for (ptrdiff_t x = 0; x < static_cast<ptrdiff_t>(cols); ++x) {
    uint16_t s = in[x];
    for (int a = 1; a <= R; ++a) s = static_cast<uint16_t>(s + in[x + a] + in[x - a]);
    out[x] = s;
  }
}

// Median by forgetful selection, many columns at once: of the first
// (n + 1) / 2 + 1 samples the smallest and the largest cannot be the median;
// drop both, take the next sample, and repeat until one is left.
#if defined(__AVX2__)
inline constexpr int kLanes = 32;
#else
inline constexpr int kLanes = 16;
#endif
using Lanes = uint8_t __attribute__((vector_size(kLanes)));

inline void Order(Lanes& a, Lanes& b) {
  const Lanes lo = a < b ? a : b;
  const Lanes hi = a < b ? b : a;
  a = lo;
  b = hi;
}

template <int R>
void MedianRow(const uint8_t* const* rows, uint8_t* out, uint32_t cols) {
  constexpr int kSpan = 2 * R + 1;
  constexpr int kN = kSpan * kSpan;
  uint32_t x = 0;
  auto load = [](const uint8_t* p) {
    Lanes v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
  };
  auto sample = [&](int i, uint32_t at) { return rows[i / kSpan] + at + (i % kSpan); };
  for (; x + kLanes <= cols; x += kLanes) {
    Lanes b[kN / 2 + 2];
    constexpr int kFirst = kN / 2 + 2;
#pragma GCC unroll 32
    for (int i = 0; i < kFirst; ++i) b[i] = load(sample(i, x));
#pragma GCC unroll 32
    for (int step = 0; step < kN - kFirst + 1; ++step) {
      // Largest to the end, smallest to the front; both leave.
      const int size = kFirst - step;
#pragma GCC unroll 32
      for (int i = 0; i + 1 < size; ++i) Order(b[i], b[i + 1]);
#pragma GCC unroll 32
      for (int i = size - 2; i > 0; --i) Order(b[i - 1], b[i]);
#pragma GCC unroll 32
      for (int i = 0; i + 2 < size; ++i) b[i] = b[i + 1];
      if (step < kN - kFirst) b[size - 2] = load(sample(kFirst + step, x));
    }
    __builtin_memcpy(out + x, &b[0], sizeof b[0]);
  }
  for (; x < cols; ++x) {
    uint8_t w[kN];
    for (int i = 0; i < kN; ++i) w[i] = *sample(i, x);
    std::nth_element(w, w + kN / 2, w + kN);
    out[x] = w[kN / 2];
  }
}

inline void GradientRow(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int16_t* s, int16_t* d,
                        uint8_t* out, uint32_t cols, int32_t shift) {
  s += 1;
  d += 1;
  for (uint32_t x = 0; x < cols; ++x) {
    s[x] = static_cast<int16_t>(up[x] + 2 * mid[x] + down[x]);
    d[x] = static_cast<int16_t>(up[x] - down[x]);
  }
  s[-1] = s[0];
  s[cols] = s[cols - 1];
  d[-1] = d[0];
  d[cols] = d[cols - 1];
  for (ptrdiff_t x = 0; x < static_cast<ptrdiff_t>(cols); ++x) {
    const int16_t gx = static_cast<int16_t>(s[x - 1] - s[x + 1]);
    const int16_t gy = static_cast<int16_t>(d[x - 1] + 2 * d[x] + d[x + 1]);
    const int16_t ax = gx < 0 ? static_cast<int16_t>(-gx) : gx;
    const int16_t ay = gy < 0 ? static_cast<int16_t>(-gy) : gy;
    const auto m = static_cast<int16_t>(static_cast<int16_t>(ax + ay) >> shift);
    out[x] = static_cast<uint8_t>(m > 255 ? 255 : m);
  }
}

inline void Divide(const uint16_t* sums, uint32_t m, uint8_t* out, uint32_t cols) {
  for (uint32_t x = 0; x < cols; ++x) out[x] = static_cast<uint8_t>((sums[x] * m) >> 24);
}

template <int R>
void FillRadius(FilterKernels& k) {
  k.vertical[R] = VerticalPass<R>;
  k.horizontal[0][0][R] = k.horizontal[0][1][R] = HorizontalPass<R, int32_t, FilterOutput::blur>;
  k.horizontal[1][0][R] = HorizontalPass<R, int32_t, FilterOutput::unsharp>;
  k.horizontal[1][1][R] = HorizontalPass<R, int64_t, FilterOutput::unsharp>;
  k.horizontal[2][0][R] = HorizontalPass<R, int32_t, FilterOutput::weighted>;
  k.horizontal[2][1][R] = HorizontalPass<R, int64_t, FilterOutput::weighted>;
  k.windowSums[R] = WindowSums<R>;
}

template <int... Rs>
void FillAll(FilterKernels& k, std::integer_sequence<int, Rs...>) {
  (FillRadius<Rs + 1>(k), ...);
}

inline FilterKernels MakeKernels() {
  FilterKernels k{};
  FillAll(k, std::make_integer_sequence<int, kKernelMaxRadius>{});
  k.median[1] = MedianRow<1>;
  k.median[2] = MedianRow<2>;
  k.gradient = GradientRow;
  k.divide = Divide;
  return k;
}

}  // namespace lustrado::LUSTRADO_KERNEL_NS
