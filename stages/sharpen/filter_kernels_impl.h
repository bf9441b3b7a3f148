// Definitions of the row loops, included once per instruction set with
// LUSTRADO_KERNEL_NS naming the namespace of that set.
#include <algorithm>
#include <cstddef>
#include <utility>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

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

#if defined(__AVX2__)
// The whole vertical sum of sixteen columns at once, in registers: the
// centre and the pair sums as 16-bit lanes, two taps to each multiply-add.
// Only for weights that fit its signed 16-bit operands; false otherwise.
template <int R>
bool VerticalPassInRegisters(const uint8_t* const* rows, const uint32_t* k, uint32_t* v, uint32_t cols) {
  constexpr int kTaps = R + 1, kPairs = (kTaps + 1) / 2;
  for (int a = 0; a <= R; ++a)
    if (k[a] > 32767) return false;
  __m256i weights[kPairs];
  for (int p = 0; p < kPairs; ++p) {
    const uint32_t second = 2 * p + 1 <= R ? k[2 * p + 1] : 0;
    weights[p] = _mm256_set1_epi32(static_cast<int>(k[2 * p] | (second << 16)));
  }
  auto bytes = [](const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  };
  uint32_t x = 0;
#if defined(__AVX512BW__)
  // Thirty-two columns at a time, where the lanes are twice as many.
  {
    __m512i wide[kPairs];
    for (int p = 0; p < kPairs; ++p) wide[p] = _mm512_set1_epi32(_mm256_extract_epi32(weights[p], 0));
    auto bytes32 = [](const uint8_t* p) {
      return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    };
    // Per 128-bit lane L the multiply-adds give columns 8L to 8L + 3 (low)
    // and 8L + 4 to 8L + 7 (high); these put them back in order.
    const __m512i first = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
    const __m512i second = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
    for (; x + 32 <= cols; x += 32) {
      __m512i tap[2 * kPairs];
      tap[0] = bytes32(rows[R] + x);
      for (int a = 1; a <= R; ++a) tap[a] = _mm512_add_epi16(bytes32(rows[R - a] + x), bytes32(rows[R + a] + x));
      if constexpr (kTaps % 2 != 0) tap[kTaps] = _mm512_setzero_si512();
      __m512i low = _mm512_setzero_si512(), high = _mm512_setzero_si512();
      for (int p = 0; p < kPairs; ++p) {
        low = _mm512_add_epi32(low, _mm512_madd_epi16(_mm512_unpacklo_epi16(tap[2 * p], tap[2 * p + 1]), wide[p]));
        high = _mm512_add_epi32(high, _mm512_madd_epi16(_mm512_unpackhi_epi16(tap[2 * p], tap[2 * p + 1]), wide[p]));
      }
      _mm512_storeu_si512(v + x, _mm512_permutex2var_epi64(low, first, high));
      _mm512_storeu_si512(v + x + 16, _mm512_permutex2var_epi64(low, second, high));
    }
  }
#endif
  for (; x + 16 <= cols; x += 16) {
    __m256i tap[2 * kPairs];
    tap[0] = bytes(rows[R] + x);
    for (int a = 1; a <= R; ++a) tap[a] = _mm256_add_epi16(bytes(rows[R - a] + x), bytes(rows[R + a] + x));
    if constexpr (kTaps % 2 != 0) tap[kTaps] = _mm256_setzero_si256();
    // Per 128-bit lane: `low` holds columns 0-3 and 8-11, `high` 4-7 and 12-15.
    __m256i low = _mm256_setzero_si256(), high = _mm256_setzero_si256();
    for (int p = 0; p < kPairs; ++p) {
      low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_unpacklo_epi16(tap[2 * p], tap[2 * p + 1]), weights[p]));
      high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi16(tap[2 * p], tap[2 * p + 1]), weights[p]));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + x), _mm256_permute2x128_si256(low, high, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + x + 8), _mm256_permute2x128_si256(low, high, 0x31));
  }
  for (; x < cols; ++x) {
    uint32_t sum = k[0] * rows[R][x];
    for (int a = 1; a <= R; ++a) sum += k[a] * (uint32_t{rows[R - a][x]} + rows[R + a][x]);
    v[x] = sum;
  }
  return true;
}
#endif

template <int R>
void VerticalPass(const uint8_t* const* rows, const uint32_t* k, uint32_t* v, uint32_t cols) {
#if defined(__AVX2__)
  if (VerticalPassInRegisters<R>(rows, k, v, cols)) return;
#endif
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
#if defined(__AVX512BW__)
inline constexpr int kLanes = 64;
#elif defined(__AVX2__)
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
inline void Order(uint8_t& a, uint8_t& b) {
  const uint8_t lo = std::min(a, b), hi = std::max(a, b);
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

// The 5 x 5 median through sorted columns. Each column of five is sorted
// once per row, and the five windows that share it reuse it. In a window
// whose columns are sorted, sorting each rank across the five columns keeps
// the columns sorted; a sample then has at least (r + 1)(c + 1) samples at
// or below it and (5 - r)(5 - c) at or above it, which leaves 13 that can be
// the 13th of 25: the three anti-diagonals through the centre. Their middle
// value is the median, and the order they already have lets 15
// compare-exchanges find it. Only the ranks each row needs are kept, so the
// compiler drops the other halves of those compare-exchanges.
inline constexpr int kSortFive[9][2] = {{0, 1}, {3, 4}, {2, 4}, {2, 3}, {1, 4}, {0, 3}, {0, 2}, {1, 3}, {1, 2}};

// Mirrored, the network needs fewer steps for the smallest two than for the
// largest two.
template <bool kMirrored, typename T>
inline void SortFive(T* v) {
#pragma GCC unroll 9
  for (const auto& c : kSortFive) {
    if constexpr (kMirrored) {
      Order(v[4 - c[1]], v[4 - c[0]]);
    } else {
      Order(v[c[0]], v[c[1]]);
    }
  }
}

// s[r][c]: rank r (0 the smallest) of column c.
template <typename T>
inline T MedianOfSortedColumns(T (&s)[5][5]) {
  SortFive<false>(s[0]);
  SortFive<false>(s[1]);
  SortFive<false>(s[2]);
  SortFive<true>(s[3]);
  SortFive<true>(s[4]);
  T a3 = s[0][3], a4 = s[0][4], b2 = s[1][2], b3 = s[1][3], b4 = s[1][4], c1 = s[2][1], c2 = s[2][2],
    c3 = s[2][3], d0 = s[3][0], d1 = s[3][1], d2 = s[3][2], e0 = s[4][0], e1 = s[4][1];
  Order(a3, b2);
  Order(c1, d0);
  Order(b3, d2);
  Order(b4, c3);
  Order(b3, d0);
  Order(b4, d1);
  Order(d0, e1);
  Order(b2, b4);
  Order(c2, d0);
  Order(a4, b4);
  Order(b4, d0);
  Order(a4, c2);
  Order(b4, e0);
  Order(b4, c2);
  Order(c2, e0);
  return c2;
}

inline void MedianRow5(const uint8_t* const* rows, uint8_t* out, uint32_t cols) {
  auto load = [](const uint8_t* p) {
    Lanes v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
  };
  auto store = [](uint8_t* p, Lanes v) { __builtin_memcpy(p, &v, sizeof v); };
  // The ranked columns of a strip of output columns and the four beyond it,
  // small enough to stay in the first-level cache.
  constexpr uint32_t kStrip = 16 * kLanes;
  uint8_t ranked[5][kStrip + kLanes];
  // Rows of a vector or more: every group of columns goes through the
  // vectors, the last group ending at the last column and overlapping the
  // one before (writing the same medians twice).
  for (uint32_t x0 = 0; cols >= kLanes && x0 < cols; x0 += kStrip) {
    const uint32_t start = std::min(x0, cols - kLanes);
    const uint32_t n = std::min(kStrip, cols - start);
    for (uint32_t c = 0; c < n + 4; c += kLanes) {
      const uint32_t at = std::min(c, n + 4 - kLanes);
      Lanes v[5];
      for (int k = 0; k < 5; ++k) v[k] = load(rows[k] + start + at);
      SortFive<false>(v);
      for (int k = 0; k < 5; ++k) store(ranked[k] + at, v[k]);
    }
    for (uint32_t x = 0; x < n; x += kLanes) {
      const uint32_t at = std::min(x, n - kLanes);
      Lanes s[5][5];
#pragma GCC unroll 5
      for (int r = 0; r < 5; ++r)
#pragma GCC unroll 5
        for (int c = 0; c < 5; ++c) s[r][c] = load(ranked[r] + at + c);
      store(out + start + at, MedianOfSortedColumns(s));
    }
  }
  for (uint32_t x = 0; cols < kLanes && x < cols; ++x) {
    uint8_t column[5][5], s[5][5];
    for (int c = 0; c < 5; ++c) {
      for (int k = 0; k < 5; ++k) column[c][k] = rows[k][x + c];
      SortFive<false>(column[c]);
      for (int r = 0; r < 5; ++r) s[r][c] = column[c][r];
    }
    out[x] = MedianOfSortedColumns(s);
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

inline void Divide(const uint16_t* __restrict sums, uint32_t m, uint8_t* __restrict out, uint32_t cols) {
  for (uint32_t x = 0; x < cols; ++x) out[x] = static_cast<uint8_t>((sums[x] * m) >> 24);
}

inline void KeepCounted(const uint16_t* __restrict counts, uint16_t limit, const uint8_t* __restrict samples,
                        uint8_t* __restrict out, uint32_t cols) {
  for (uint32_t x = 0; x < cols; ++x) out[x] = counts[x] > limit ? samples[x] : 0;
}

// Column values as the window moves down a row: + f(entering) - f(leaving),
// with f the sample itself or whether it is non-zero.
inline void SlideColumns(uint16_t* __restrict column, const uint8_t* __restrict entering,
                         const uint8_t* __restrict leaving, uint32_t cols) {
  for (uint32_t x = 0; x < cols; ++x) column[x] = static_cast<uint16_t>(column[x] + entering[x] - leaving[x]);
}
inline void SlideCounts(uint16_t* __restrict column, const uint8_t* __restrict entering,
                        const uint8_t* __restrict leaving, uint32_t cols) {
  for (uint32_t x = 0; x < cols; ++x)
    column[x] = static_cast<uint16_t>(column[x] + (entering[x] != 0) - (leaving[x] != 0));
}

inline int32_t LuminanceScalar(int32_t r, int32_t g, int32_t b, int32_t red, int32_t blue) {
  return ((b - g) * blue + (r - g) * red + 256 * g) >> 8;
}

inline void ApplyLuminancePixelScalar(uint8_t* p, uint32_t n, int32_t red, int32_t blue) {
  const uint32_t r = p[0], g = p[1], b = p[2];
  const auto y = static_cast<uint32_t>(LuminanceScalar(static_cast<int32_t>(r), static_cast<int32_t>(g),
                                                       static_cast<int32_t>(b), red, blue));
  if (y == 0) {
    if (n != 0) p[0] = p[1] = p[2] = static_cast<uint8_t>(n);
    return;
  }
  const uint32_t f = (256 * n) / y;
  const uint32_t m = std::max(r, std::max(g, b));
  if (f * m < 65536) {
    p[0] = static_cast<uint8_t>((r * f) >> 8);
    p[1] = static_cast<uint8_t>((g * f) >> 8);
    p[2] = static_cast<uint8_t>((b * f) >> 8);
  } else {
    // The brightest channel reaches 255; the ratios stay.
    p[0] = static_cast<uint8_t>(r * 255 / m);
    p[1] = static_cast<uint8_t>(g * 255 / m);
    p[2] = static_cast<uint8_t>(b * 255 / m);
  }
}

inline void LuminanceOfChannels(const uint8_t* __restrict c0, const uint8_t* __restrict c1,
                                const uint8_t* __restrict c2, uint8_t* __restrict y, uint32_t count, int32_t red,
                                int32_t blue) {
  for (uint32_t x = 0; x < count; ++x) y[x] = static_cast<uint8_t>(LuminanceScalar(c0[x], c1[x], c2[x], red, blue));
}

// The three channels of interleaved three-byte pixels apart and together,
// one pixel at a time: the forms without vectors, and the vectors' last
// columns.
inline void SplitScalar3(const uint8_t* __restrict pixels, uint8_t* __restrict c0, uint8_t* __restrict c1,
                         uint8_t* __restrict c2, uint32_t count) {
  for (uint32_t x = 0; x < count; ++x) c0[x] = pixels[3 * x], c1[x] = pixels[3 * x + 1], c2[x] = pixels[3 * x + 2];
}
inline void MergeScalar3(const uint8_t* __restrict c0, const uint8_t* __restrict c1, const uint8_t* __restrict c2,
                         uint8_t* __restrict pixels, uint32_t count) {
  for (uint32_t x = 0; x < count; ++x) pixels[3 * x] = c0[x], pixels[3 * x + 1] = c1[x], pixels[3 * x + 2] = c2[x];
}

#if defined(__AVX2__)
// Sixteen three-byte pixels at a time: the channels apart with byte
// shuffles, the arithmetic in 16- and 32-bit lanes, and back together.
struct Pixels16 {
  __m128i c[3];
};

inline Pixels16 Deinterleave(const uint8_t* p) {
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
  const int8_t z = -128;
  Pixels16 out;
  out.c[0] = _mm_or_si128(
      _mm_or_si128(_mm_shuffle_epi8(v0, _mm_setr_epi8(0, 3, 6, 9, 12, 15, z, z, z, z, z, z, z, z, z, z)),
                   _mm_shuffle_epi8(v1, _mm_setr_epi8(z, z, z, z, z, z, 2, 5, 8, 11, 14, z, z, z, z, z))),
      _mm_shuffle_epi8(v2, _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, z, 1, 4, 7, 10, 13)));
  out.c[1] = _mm_or_si128(
      _mm_or_si128(_mm_shuffle_epi8(v0, _mm_setr_epi8(1, 4, 7, 10, 13, z, z, z, z, z, z, z, z, z, z, z)),
                   _mm_shuffle_epi8(v1, _mm_setr_epi8(z, z, z, z, z, 0, 3, 6, 9, 12, 15, z, z, z, z, z))),
      _mm_shuffle_epi8(v2, _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, z, 2, 5, 8, 11, 14)));
  out.c[2] = _mm_or_si128(
      _mm_or_si128(_mm_shuffle_epi8(v0, _mm_setr_epi8(2, 5, 8, 11, 14, z, z, z, z, z, z, z, z, z, z, z)),
                   _mm_shuffle_epi8(v1, _mm_setr_epi8(z, z, z, z, z, 1, 4, 7, 10, 13, z, z, z, z, z, z))),
      _mm_shuffle_epi8(v2, _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, 0, 3, 6, 9, 12, 15)));
  return out;
}

inline void Interleave(const Pixels16& px, uint8_t* p) {
  const int8_t z = -128;
  const __m128i o0 = _mm_or_si128(
      _mm_or_si128(_mm_shuffle_epi8(px.c[0], _mm_setr_epi8(0, z, z, 1, z, z, 2, z, z, 3, z, z, 4, z, z, 5)),
                   _mm_shuffle_epi8(px.c[1], _mm_setr_epi8(z, 0, z, z, 1, z, z, 2, z, z, 3, z, z, 4, z, z))),
      _mm_shuffle_epi8(px.c[2], _mm_setr_epi8(z, z, 0, z, z, 1, z, z, 2, z, z, 3, z, z, 4, z)));
  const __m128i o1 = _mm_or_si128(
      _mm_or_si128(_mm_shuffle_epi8(px.c[0], _mm_setr_epi8(z, z, 6, z, z, 7, z, z, 8, z, z, 9, z, z, 10, z)),
                   _mm_shuffle_epi8(px.c[1], _mm_setr_epi8(5, z, z, 6, z, z, 7, z, z, 8, z, z, 9, z, z, 10))),
      _mm_shuffle_epi8(px.c[2], _mm_setr_epi8(z, 5, z, z, 6, z, z, 7, z, z, 8, z, z, 9, z, z)));
  const __m128i o2 = _mm_or_si128(
      _mm_or_si128(_mm_shuffle_epi8(px.c[0], _mm_setr_epi8(z, 11, z, z, 12, z, z, 13, z, z, 14, z, z, 15, z, z)),
                   _mm_shuffle_epi8(px.c[1], _mm_setr_epi8(z, z, 11, z, z, 12, z, z, 13, z, z, 14, z, z, 15, z))),
      _mm_shuffle_epi8(px.c[2], _mm_setr_epi8(10, z, z, 11, z, z, 12, z, z, 13, z, z, 14, z, z, 15)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), o0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), o1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), o2);
}

// 57 R + 181 G + 18 B equals (B - G) 18 + (R - G) 57 + 256 G and stays within
// 0..65280, so 16-bit lanes hold it exactly.
inline __m256i Luminance16(const __m256i r, const __m256i g, const __m256i b, int32_t red, int32_t blue) {
  const __m256i wr = _mm256_set1_epi16(static_cast<int16_t>(red));
  const __m256i wb = _mm256_set1_epi16(static_cast<int16_t>(blue));
  const __m256i wg = _mm256_set1_epi16(static_cast<int16_t>(256 - red - blue));
  const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(r, wr), _mm256_mullo_epi16(g, wg)),
                                       _mm256_mullo_epi16(b, wb));
  return _mm256_srli_epi16(sum, 8);
}

inline __m128i Narrow16(__m256i v) {
  return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

inline void Luminance3(const uint8_t* __restrict p, uint8_t* __restrict y, uint32_t count, int32_t red,
                       int32_t blue) {
  uint32_t x = 0;
  for (; x + 16 <= count; x += 16) {
    const Pixels16 px = Deinterleave(p + 3 * x);
    const __m256i lum = Luminance16(_mm256_cvtepu8_epi16(px.c[0]), _mm256_cvtepu8_epi16(px.c[1]),
                                    _mm256_cvtepu8_epi16(px.c[2]), red, blue);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x), Narrow16(lum));
  }
  for (; x < count; ++x)
    y[x] = static_cast<uint8_t>(LuminanceScalar(p[3 * x], p[3 * x + 1], p[3 * x + 2], red, blue));
}

// Integer quotients a / b with a < 2^16 and 0 < b < 2^8 in sixteen 16-bit
// lanes, through single-precision divisions: a quotient that is not whole
// lies at least 1 / 255 below the next integer, far more than the
// division's rounding, so truncating the rounded quotient gives the integer
// quotient exactly.
inline __m256i Quotient16(__m256i a, __m256i b) {
  auto eight = [](__m128i a8, __m128i b8) {
    return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(a8)),
                                             _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(b8))));
  };
  const __m256i low = eight(_mm256_castsi256_si128(a), _mm256_castsi256_si128(b));
  const __m256i high = eight(_mm256_extracti128_si256(a, 1), _mm256_extracti128_si256(b, 1));
  return _mm256_permute4x64_epi64(_mm256_packus_epi32(low, high), 0xD8);
}

// Sixteen pixels in 16-bit lanes; gives the three new channels. Every
// product fits 16 bits where it is used: the scale f is at most 256 * 255,
// and f * m below 65536 is what lets the channels be scaled by it.
inline void Scale16(__m256i r, __m256i g, __m256i b, __m256i n, __m256i y, __m256i out[3]) {
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi16(1);
  const __m256i m = _mm256_max_epu16(r, _mm256_max_epu16(g, b));
  const __m256i dark = _mm256_cmpeq_epi16(y, zero);
  const __m256i f = Quotient16(_mm256_slli_epi16(n, 8), _mm256_blendv_epi8(y, one, dark));
  const __m256i fits = _mm256_cmpeq_epi16(_mm256_mulhi_epu16(f, m), zero);
  const __m256i top = _mm256_blendv_epi8(m, one, _mm256_cmpeq_epi16(m, zero));
  const __m256i noN = _mm256_cmpeq_epi16(n, zero);
  const __m256i keepN = _mm256_andnot_si256(noN, dark);  // grey of n
  const __m256i keepOld = _mm256_and_si256(noN, dark);   // black stays
  const __m256i c255 = _mm256_set1_epi16(255);
  const __m256i in[3] = {r, g, b};
  // Most pixels stay below 255 after scaling: then no lane needs the limit.
  const bool allFit = _mm256_movemask_epi8(fits) == -1;
  for (int k = 0; k < 3; ++k) {
    const __m256i scaled = _mm256_srli_epi16(_mm256_mullo_epi16(in[k], f), 8);
    __m256i v = scaled;
    if (!allFit) v = _mm256_blendv_epi8(Quotient16(_mm256_mullo_epi16(in[k], c255), top), scaled, fits);
    v = _mm256_blendv_epi8(v, n, keepN);
    out[k] = _mm256_blendv_epi8(v, in[k], keepOld);
  }
}

inline void ApplyLuminance3(uint8_t* __restrict p, const uint8_t* __restrict lum, uint32_t count, int32_t red,
                            int32_t blue) {
  uint32_t x = 0;
  for (; x + 16 <= count; x += 16) {
    Pixels16 px = Deinterleave(p + 3 * x);
    const __m256i n16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lum + x)));
    const __m256i r16 = _mm256_cvtepu8_epi16(px.c[0]), g16 = _mm256_cvtepu8_epi16(px.c[1]),
                  b16 = _mm256_cvtepu8_epi16(px.c[2]);
    __m256i out[3];
    Scale16(r16, g16, b16, n16, Luminance16(r16, g16, b16, red, blue), out);
    for (int k = 0; k < 3; ++k) px.c[k] = Narrow16(out[k]);
    Interleave(px, p + 3 * x);
  }
  for (; x < count; ++x) ApplyLuminancePixelScalar(p + 3 * x, lum[x], red, blue);
}

inline void Gather3(const uint8_t* __restrict pixels, uint8_t* __restrict samples, uint32_t count) {
  uint32_t x = 0;
  // pixels may point at the second or third byte of a pixel: the last group
  // would read up to two bytes past the row, so it stops one pixel early.
  for (; x + 17 <= count; x += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + x), Deinterleave(pixels + 3 * x).c[0]);
  for (; x < count; ++x) samples[x] = pixels[3 * x];
}
inline void Scatter3(const uint8_t* __restrict samples, uint8_t* __restrict pixels, uint32_t count) {
  const int8_t z = -128;
  const __m128i to0 = _mm_setr_epi8(0, z, z, 1, z, z, 2, z, z, 3, z, z, 4, z, z, 5);
  const __m128i to1 = _mm_setr_epi8(z, z, 6, z, z, 7, z, z, 8, z, z, 9, z, z, 10, z);
  const __m128i to2 = _mm_setr_epi8(z, 11, z, z, 12, z, z, 13, z, z, 14, z, z, 15, z, z);
  // The bytes of the other two channels are written back as they were.
  const __m128i keep0 = _mm_cmpeq_epi8(to0, _mm_set1_epi8(z));
  const __m128i keep1 = _mm_cmpeq_epi8(to1, _mm_set1_epi8(z));
  const __m128i keep2 = _mm_cmpeq_epi8(to2, _mm_set1_epi8(z));
  uint32_t x = 0;
  for (; x + 17 <= count; x += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + x));
    auto* out = reinterpret_cast<__m128i*>(pixels + 3 * x);
    _mm_storeu_si128(out, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(out), keep0), _mm_shuffle_epi8(v, to0)));
    _mm_storeu_si128(out + 1, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(out + 1), keep1), _mm_shuffle_epi8(v, to1)));
    _mm_storeu_si128(out + 2, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(out + 2), keep2), _mm_shuffle_epi8(v, to2)));
  }
  for (; x < count; ++x) pixels[3 * x] = samples[x];
}
inline void Split3(const uint8_t* __restrict pixels, uint8_t* __restrict c0, uint8_t* __restrict c1,
                   uint8_t* __restrict c2, uint32_t count) {
  uint32_t x = 0;
  for (; x + 16 <= count; x += 16) {
    const Pixels16 px = Deinterleave(pixels + 3 * x);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c0 + x), px.c[0]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c1 + x), px.c[1]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c2 + x), px.c[2]);
  }
  SplitScalar3(pixels + 3 * x, c0 + x, c1 + x, c2 + x, count - x);
}
inline void Merge3(const uint8_t* __restrict c0, const uint8_t* __restrict c1, const uint8_t* __restrict c2,
                   uint8_t* __restrict pixels, uint32_t count) {
  uint32_t x = 0;
  for (; x + 16 <= count; x += 16) {
    Pixels16 px;
    px.c[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c0 + x));
    px.c[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c1 + x));
    px.c[2] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c2 + x));
    Interleave(px, pixels + 3 * x);
  }
  MergeScalar3(c0 + x, c1 + x, c2 + x, pixels + 3 * x, count - x);
}
#else
inline void Split3(const uint8_t* __restrict pixels, uint8_t* __restrict c0, uint8_t* __restrict c1,
                   uint8_t* __restrict c2, uint32_t count) {
  SplitScalar3(pixels, c0, c1, c2, count);
}
inline void Merge3(const uint8_t* __restrict c0, const uint8_t* __restrict c1, const uint8_t* __restrict c2,
                   uint8_t* __restrict pixels, uint32_t count) {
  MergeScalar3(c0, c1, c2, pixels, count);
}
inline void Scatter3(const uint8_t* __restrict samples, uint8_t* __restrict pixels, uint32_t count) {
  for (uint32_t x = 0; x < count; ++x) pixels[3 * x] = samples[x];
}
inline void Luminance3(const uint8_t* __restrict p, uint8_t* __restrict y, uint32_t count, int32_t red,
                       int32_t blue) {
  for (uint32_t x = 0; x < count; ++x)
    y[x] = static_cast<uint8_t>(LuminanceScalar(p[3 * x], p[3 * x + 1], p[3 * x + 2], red, blue));
}
inline void ApplyLuminance3(uint8_t* __restrict p, const uint8_t* __restrict lum, uint32_t count, int32_t red,
                            int32_t blue) {
  for (uint32_t x = 0; x < count; ++x) ApplyLuminancePixelScalar(p + 3 * x, lum[x], red, blue);
}
inline void Gather3(const uint8_t* __restrict pixels, uint8_t* __restrict samples, uint32_t count) {
  for (uint32_t x = 0; x < count; ++x) samples[x] = pixels[3 * x];
}
#endif

// Each sample through a table of 256 bytes, in place. With AVX-512 a
// vector of 64 samples goes through the table's sixteen rows of sixteen as
// byte shuffles by the low four bits, and the high four bits pick among the
// sixteen results, one bit at a time.
inline void LookupRow(const uint8_t* table, uint8_t* samples, uint32_t count) {
  uint32_t x = 0;
#if defined(__AVX512BW__)
  if (count >= 64) {
    __m512i rows[16];
    for (int h = 0; h < 16; ++h)
      rows[h] = _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * h)));
    const __m512i low = _mm512_set1_epi8(0x0F);
    auto lookup = [&](__m512i v) {
      const __m512i index = _mm512_and_si512(v, low);
      __m512i picked[8];
      const __mmask64 bit4 = _mm512_test_epi8_mask(v, _mm512_set1_epi8(0x10));
      for (int j = 0; j < 8; ++j)
        picked[j] = _mm512_mask_blend_epi8(bit4, _mm512_shuffle_epi8(rows[2 * j], index),
                                           _mm512_shuffle_epi8(rows[2 * j + 1], index));
      for (int bit = 1, n = 8; n > 1; ++bit, n /= 2) {
        const __mmask64 m = _mm512_test_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0x10 << bit)));
        for (int j = 0; j < n / 2; ++j) picked[j] = _mm512_mask_blend_epi8(m, picked[2 * j], picked[2 * j + 1]);
      }
      return picked[0];
    };
    for (; x + 64 <= count; x += 64) {
      const __m512i v = _mm512_loadu_si512(samples + x);
      _mm512_storeu_si512(samples + x, lookup(v));
    }
    // The last samples as the last 64, some of them again: a sample already
    // looked up must not be looked up twice, so those keep their new value.
    if (x < count) {
      const uint32_t at = count - 64;
      const __mmask64 fresh = ~uint64_t{0} << (x - at);
      const __m512i v = _mm512_loadu_si512(samples + at);
      _mm512_mask_storeu_epi8(samples + at, fresh, lookup(v));
      return;
    }
  }
#endif
  // From a copy on the stack the compiler knows the stores leave the table
  // alone, so the next samples' lookups need not wait for them.
  uint8_t t[256];
  std::copy(table, table + 256, t);
  for (; x < count; ++x) samples[x] = t[samples[x]];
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
  k.median[2] = MedianRow5;
  k.gradient = GradientRow;
  k.divide = Divide;
  k.keepCounted = KeepCounted;
  k.slideColumns = SlideColumns;
  k.slideCounts = SlideCounts;
  k.gather3 = Gather3;
  k.scatter3 = Scatter3;
  k.split3 = Split3;
  k.merge3 = Merge3;
  k.luminance3 = Luminance3;
  k.luminanceOfChannels = LuminanceOfChannels;
  k.applyLuminance3 = ApplyLuminance3;
  k.lookup = LookupRow;
  return k;
}

}  // namespace lustrado::LUSTRADO_KERNEL_NS
