// Built with AVX2 code generation on x86 (on Windows with every aligned
// vector move made an unaligned one, as the stack is not aligned for them);
// elsewhere there is no wide form.
#include <cstdint>

#include "pipeline/color_table.h"

#if defined(LUSTRADO_AVX2_REPLAY)
#include <immintrin.h>

namespace lustrado {
namespace {

uint32_t FoundRunAvx2(uint8_t* p, uint32_t count, const uint32_t* directory, const uint32_t* entries) {
  // Eight pixels (24 bytes, read as bytes 0-15 and 8-23) to one key each.
  const __m256i toKeys = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                          4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
  // Eight entries back to 24 bytes: three of each, then the halves together.
  const __m256i toBytes = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                           0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i together = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  const auto mask = [](uint32_t m) { return _mm256_set1_epi32(static_cast<int>(m)); };
  uint32_t done = 0;
  for (; count - done >= 8; done += 8, p += 24) {
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), 1);
    const __m256i k = _mm256_shuffle_epi8(v, toKeys);
    // DirectoryIndex and EntryIndex of each key.
    const __m256i d = _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(k, 3), mask(0x1F)),
                                                      _mm256_and_si256(_mm256_srli_epi32(k, 6), mask(0x3E0))),
                                      _mm256_and_si256(_mm256_srli_epi32(k, 9), mask(0x7C00)));
    const __m256i e = _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(k, mask(7)),
                                                      _mm256_and_si256(_mm256_srli_epi32(k, 5), mask(0x38))),
                                      _mm256_and_si256(_mm256_srli_epi32(k, 10), mask(0x1C0)));
    // Plain loads rather than two dependent gathers: a gather is slower
    // than eight loads on many cores (microcoded, or slowed by a
    // mitigation), and the loads of one pixel need not wait for the others.
    uint32_t di[8], ei[8], ri[8];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(di), d);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ei), e);
    for (int i = 0; i < 8; ++i) ri[i] = entries[(directory[di[i]] << 9) + ei[i]];
    const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ri));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(r, _mm256_setzero_si256())) != 0) break;
    const __m256i out = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(r, toBytes), together);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(out));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm256_extracti128_si256(out, 1));
  }
  return done;
}

static_assert(kBlockEntries == 1u << 9, "the wide loop shifts block numbers by 9");

}  // namespace

FoundRunKernel WideFoundRunAvx2() { return FoundRunAvx2; }

}  // namespace lustrado
#endif
