// The wide row loops, where this processor has them, against the baseline
// ones: every loop of each set, each called with the stack at every 64-byte
// alignment. The Windows compilers keep the stack only 16-byte aligned (4 on
// 32 bits), so a wide register spilled with an aligned move faults on every
// other call unless the build turns such moves into unaligned ones.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stages/sharpen/filter_kernels.h"

namespace lustrado {
namespace {

#if defined(__x86_64__) || defined(__i386__)
// Compares each processor-specific set of row loops with the baseline set, byte for byte.
// EveryLoop wraps each kernel call as a named function that takes a kernel set, feeds it from the
// one shared TestInput and returns what the kernel wrote as plain bytes. The second test runs such
// a function once with the baseline and then repeatedly, through WithStackPad, with every other
// set. The first test checks which set Kernels() picks. Both skip when the function below returns
// false.
bool ProcessorHasWideVectors() { return __builtin_cpu_supports("avx2"); }
#else
bool ProcessorHasWideVectors() { return false; }
#endif

constexpr uint32_t kCols = 219;  // 32- and 16-column vector loops and an odd tail
// The loops below index rows up to 13, so kKernelMaxRadius must be at least 7.
constexpr int kRows = 2 * kKernelMaxRadius + 1;

// Repeatable pseudo-random samples with kKernelMaxRadius spare columns on both sides, so loops may
// read beyond column 0 and kCols. row[i] points at column 0 inside rows[i]; a copied Input would
// still point into the original's buffers.
struct Input {
  std::vector<uint8_t> rows[kRows];
  const uint8_t* row[kRows];
  std::vector<uint16_t> column;
  Input() {
    uint32_t seed = 11;
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 24; };
    for (int i = 0; i < kRows; ++i) {
      rows[i].resize(kCols + 2 * kKernelMaxRadius);
      // A draw divisible by 5 (52 of the 256 byte values) stores 0, otherwise a second draw is
      // stored, so zeros are frequent.
      for (auto& v : rows[i]) v = static_cast<uint8_t>(next() % 5 == 0 ? 0 : next());
      row[i] = rows[i].data() + kKernelMaxRadius;
    }
    column.resize(kCols + 2 * kKernelMaxRadius);
    // At most 255 x 29 = 7395.
    for (auto& v : column) v = static_cast<uint16_t>(next() * 29);
  }
};

const Input& TestInput() {
  // Static because the functions from EveryLoop keep pointers into it after EveryLoop has
  // returned.
  static const Input input;
  return input;
}

// A small kernel of each radius: r + 1 - a, so that no sum can overflow.
std::vector<uint32_t> Taps(int r) {
  std::vector<uint32_t> k(r + 1);
  // For r = 2 this gives 3, 2, 1.
  for (int a = 0; a <= r; ++a) k[a] = static_cast<uint32_t>(r + 1 - a);
  return k;
}

template <typename T>
std::vector<uint8_t> Bytes(const std::vector<T>& v) {
  const auto* p = reinterpret_cast<const uint8_t*>(v.data());
  return std::vector<uint8_t>(p, p + v.size() * sizeof(T));
}

using Loop = std::function<std::vector<uint8_t>(const FilterKernels&)>;

// The lambdas capturing by reference hold only the static input, so they stay valid after the
// return; r, mode and wide must be captured by value because they change and go out of scope.
std::vector<std::pair<std::string, Loop>> EveryLoop() {
  const Input& in = TestInput();
  std::vector<std::pair<std::string, Loop>> loops;
  for (int r = 1; r <= kKernelMaxRadius; ++r) {
    // Keeps the window centred on the middle row: radius 1 starts one row above it.
    const uint8_t* const* rows = in.row + (kKernelMaxRadius - r);
    loops.emplace_back("vertical " + std::to_string(r), [=](const FilterKernels& k) {
      std::vector<uint32_t> v(kCols);
      k.vertical[r](rows, Taps(r).data(), v.data(), kCols);
      return Bytes(v);
    });
    for (int mode = 0; mode < 3; ++mode)
      for (int wide = 0; wide < 2; ++wide)
        loops.emplace_back("horizontal " + std::to_string(mode) + "/" + std::to_string(wide) + "/" + std::to_string(r),
                           [=, &in](const FilterKernels& k) {
                             // The vertical sums over the row and its r columns of margin on each side.
                             const uint8_t* from[kRows];
                             // Starting r columns early puts the sum for column 0 at v[r], which
                             // is why the horizontal loop gets v.data() + r.
                             for (int i = 0; i < kRows; ++i) from[i] = in.row[i] - r;
                             std::vector<uint32_t> v(kCols + 2 * r);
                             // The sums come from the baseline whichever set is tested, so a
                             // difference can only come from the horizontal loop.
                             BaselineKernels().vertical[r](from + (kKernelMaxRadius - r), Taps(r).data(), v.data(),
                                                           kCols + 2 * r);
                             const FilterShifts sh{12, 8, 4, wide ? 40000 : 512};
                             std::vector<uint8_t> out(kCols);
                             k.horizontal[mode][wide][r](v.data() + r, Taps(r).data(), in.row[0], in.row[1], out.data(),
                                                         kCols, sh);
                             return out;
                           });
    loops.emplace_back("window sums " + std::to_string(r), [=, &in](const FilterKernels& k) {
      std::vector<uint16_t> sums(kCols);
      std::vector<uint16_t> column(in.column);
      // Below 4096, even 16 values add up to at most 65520, which still fits the 16-bit sums.
      for (auto& c : column) c = static_cast<uint16_t>(c % 4096);
      k.windowSums[r](column.data() + r, sums.data(), kCols);
      return Bytes(sums);
    });
  }
  for (int r = 1; r <= 2; ++r)
    loops.emplace_back("median " + std::to_string(r), [=, &in](const FilterKernels& k) {
      // Full width and zero-filled, so bytes the shorter call leaves untouched compare equal.
      std::vector<uint8_t> out(kCols);
      k.median[r](in.row, out.data(), kCols - 2 * r);
      return out;
    });
  loops.emplace_back("gradient", [&](const FilterKernels& k) {
    std::vector<int16_t> s(kCols + 2), d(kCols + 2);
    std::vector<uint8_t> out(kCols);
    k.gradient(in.row[0], in.row[1], in.row[2], s.data(), d.data(), out.data(), kCols, 2);
    return out;
  });
  loops.emplace_back("divide", [&](const FilterKernels& k) {
    std::vector<uint8_t> out(kCols);
    k.divide(in.column.data(), 1u << 14, out.data(), kCols);
    return out;
  });
  loops.emplace_back("keep counted", [&](const FilterKernels& k) {
    std::vector<uint8_t> out(kCols);
    k.keepCounted(in.column.data(), 3000, in.row[3], out.data(), kCols);
    return out;
  });
  loops.emplace_back("slide columns and counts", [&](const FilterKernels& k) {
    // Both loops update their first argument in place, so each gets its own copy of the shared
    // column.
    std::vector<uint16_t> sums(in.column.begin(), in.column.begin() + kCols), counts = sums;
    k.slideColumns(sums.data(), in.row[4], in.row[5], kCols);
    k.slideCounts(counts.data(), in.row[4], in.row[5], kCols);
    sums.insert(sums.end(), counts.begin(), counts.end());
    return Bytes(sums);
  });
  loops.emplace_back("lookup", [&](const FilterKernels& k) {
    uint8_t table[256];
    // 167 is odd, so all 256 entries differ (13, 180, 91, ...) and a wrong index changes the
    // output.
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i * 167 + 13);
    std::vector<uint8_t> samples(in.row[9], in.row[9] + kCols);
    k.lookup(table, samples.data(), kCols);
    return samples;
  });
  loops.emplace_back("luminance of channels", [&](const FilterKernels& k) {
    std::vector<uint8_t> y(kCols);
    k.luminanceOfChannels(in.row[11], in.row[12], in.row[13], y.data(), kCols, 57, 18);
    return y;
  });
  loops.emplace_back("pixel rows", [&](const FilterKernels& k) {
    // 73 pixels, using exactly the 219 columns.
    const uint32_t count = kCols / 3;
    std::vector<uint8_t> pixels(in.row[6], in.row[6] + 3 * count), y(count), channel(count);
    k.luminance3(pixels.data(), y.data(), count, 57, 18);
    // Rewrites the pixels in place: luminance3 has to read them before, and gather3 sees the
    // result.
    k.applyLuminance3(pixels.data(), in.row[7], count, 57, 18);
    k.gather3(pixels.data() + 1, channel.data(), count);
    k.scatter3(in.row[8], pixels.data() + 2, count);
    pixels.insert(pixels.end(), y.begin(), y.end());
    pixels.insert(pixels.end(), channel.begin(), channel.end());
    return pixels;
  });
  return loops;
}

// Runs the loop with the stack moved down by pad bytes (the compiler rounds
// to its 16-byte boundary, so the pads 1..80 give every 64-byte alignment).
__attribute__((noinline)) std::vector<uint8_t> WithStackPad(size_t pad, const Loop& loop, const FilterKernels& k) {
  // The allocation lasts until this function returns. Inlined into the test's loop, the pads would
  // pile up instead of each starting from the same stack position.
  volatile char* bytes = static_cast<volatile char*>(__builtin_alloca(pad));
  bytes[0] = 0;
  std::vector<uint8_t> out = loop(k);
  // Touching the block after the call keeps it in use while the loop runs. pad must be at least 1.
  bytes[pad - 1] = 1;
  return out;
}

TEST(WideKernels, ChosenWhereTheProcessorHasThem) {
  if (!ProcessorHasWideVectors()) GTEST_SKIP() << "this processor has no AVX2";
  const KernelSets sets = KernelSetsHere();
  // Fatal, because sets[1] is read next.
  ASSERT_GE(sets.count, 2u);
  EXPECT_STREQ(sets.sets[1].name, "AVX2");
  const FilterKernels& chosen = Kernels();
  // The last set in the list is the one in use.
  EXPECT_EQ(&chosen, sets.sets[sets.count - 1].kernels);
  const FilterKernels& base = BaselineKernels();
  EXPECT_NE(chosen.vertical[1], base.vertical[1]);
  EXPECT_NE(chosen.horizontal[2][1][7], base.horizontal[2][1][7]);
  EXPECT_NE(chosen.luminance3, base.luminance3);
}

TEST(WideKernels, EveryLoopGivesTheBaselineBytesAtEveryStackAlignment) {
  if (!ProcessorHasWideVectors()) GTEST_SKIP() << "this processor has no AVX2";
  for (const auto& [name, loop] : EveryLoop()) {
    const std::vector<uint8_t> expected = loop(BaselineKernels());
    for (const KernelSet& set : KernelSetsHere()) {
      // The list may contain the baseline itself, which needs no comparison.
      if (set.kernels == &BaselineKernels()) continue;
      // Twenty pads: 1, 5, 9 and 13 round up to 16, 17 to 32, and so on. With a stack aligned to
      // only 4 bytes, the step of 4 still reaches every offset within 64.
      for (size_t pad = 1; pad <= 80; pad += 4)
        EXPECT_EQ(WithStackPad(pad, loop, *set.kernels), expected) << set.name << ", " << name << ", pad " << pad;
    }
  }
}

}  // namespace
}  // namespace lustrado
