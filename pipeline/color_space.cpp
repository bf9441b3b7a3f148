#include "pipeline/color_space.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/exact_division.h"
#include "image/walkers.h"

namespace lustrado {

namespace {

// One sixth of the hue circle, named by the order of the three channels.
// The weights are the luminance weights R 57, G 181, B 18 (sum 256).
struct Sector {
  uint8_t largest, middle, smallest;
  uint32_t weightMiddle, weightSmallest, weightSum;
  uint32_t hueBase, hueMask, hueSpan;
  uint32_t spanReciprocal;  // of hueSpan, for kByteReciprocals' quotients
};

constexpr uint32_t SpanReciprocal(uint32_t span) { return kByteReciprocals.m[span]; }

constexpr Sector kSectors[6] = {
    {1, 0, 2, 57, 18, 75, 65, 255, 42, SpanReciprocal(42)},    // G > R > B
    {1, 2, 0, 18, 57, 75, 64, 0, 42, SpanReciprocal(42)},      // G > B > R
    {2, 1, 0, 181, 57, 238, 150, 255, 43, SpanReciprocal(43)}, // B > G > R
    {2, 0, 1, 57, 181, 238, 149, 0, 43, SpanReciprocal(43)},   // B > R > G
    {0, 2, 1, 18, 181, 199, 236, 255, 43, SpanReciprocal(43)}, // R > B > G
    {0, 1, 2, 181, 18, 199, 235, 0, 43, SpanReciprocal(43)},   // R > G > B
};

constexpr uint8_t HueSectorOf(uint32_t h) {
  if (h < 22 || h >= 235) return 5;
  if (h < 64) return 0;
  if (h < 106) return 1;
  if (h < 149) return 2;
  if (h < 192) return 3;
  return 4;
}

struct HueSectorTable {
  uint8_t sector[256];
  constexpr HueSectorTable() : sector{} {
    for (uint32_t h = 0; h < 256; ++h) sector[h] = HueSectorOf(h);
  }
};
constexpr HueSectorTable kHueSectors;

// The sector from three comparisons looked up together rather than branched
// on: the order of the channels of photographed colours is hard to predict.
// Index: 8 (B > R) + 4 (B < G) + 2 (G >= R) + (G > R).
constexpr uint8_t kSectorByOrder[16] = {
    4, 0, 4, 0, 5, 0, 5, 0,  // B <= R: G > R gives 0, else B < G gives 5, else 4
    3, 3, 2, 2, 1, 1, 1, 1,  // B > R: B < G gives 1, else G >= R gives 2, else 3
};

inline uint32_t SectorOfColor(uint32_t r, uint32_t g, uint32_t b) {
  return kSectorByOrder[8 * (b > r) + 4 * (b < g) + 2 * (g >= r) + (g > r)];
}

// One store of the whole pixel, so that an operation reading the intensity
// as a word gets it straight from the store.
inline void StoreIhs(uint8_t* px, uint32_t i, uint32_t s, uint32_t h) {
  const uint32_t word = (i & 0xFFFF) | ((s & 255) << 16) | ((h & 255) << 24);
  std::memcpy(px, &word, 4);
}

// x / span (x = hue times saturation, below 2^16) as a multiplication by the
// sector's own reciprocal: no branch on which of the two widths it has.
constexpr uint32_t DivideBySpan(uint32_t x, const Sector& s) { return ByteReciprocals::Apply(x, s.spanReciprocal); }

inline void ToIhsDirect(uint8_t* px) {
  const Sector& s = kSectors[SectorOfColor(px[0], px[1], px[2])];
  const uint32_t m = px[s.largest];
  const uint32_t d1 = m - px[s.middle];
  const uint32_t d2 = m - px[s.smallest];
  if (d2 == 0) {
    StoreIhs(px, 16 * m, 0, 0);
    return;
  }
  const uint32_t w = s.weightMiddle * d1 + s.weightSmallest * d2;
  const uint32_t x = 256 * m - w;
  const uint32_t i = FloorQuotient(m * 256 * x, (256 * x + 90 * w) / 16);
  const uint32_t sat = std::min<uint32_t>(kByteReciprocals.Divide(256 * d2, m), 255);  // 256 exactly when d2 == m
  const uint32_t h = kByteReciprocals.Divide(s.hueSpan * (d2 - d1), d2);
  StoreIhs(px, i, sat, ((h ^ s.hueMask) + s.hueBase) & 255);
}

inline void ToIhsTabled(uint8_t* px, const uint16_t* lin) {
  const Sector& s = kSectors[SectorOfColor(px[0], px[1], px[2])];
  const uint32_t l = lin[px[s.largest]];
  const uint32_t e1 = l - lin[px[s.middle]];
  const uint32_t e2 = l - lin[px[s.smallest]];
  if (e2 == 0) {
    StoreIhs(px, l, 0, 0);
    return;
  }
  const uint32_t w = s.weightMiddle * e1 + s.weightSmallest * e2;
  const uint32_t x = 256 * l - w;
  const uint32_t xr = (x / 16) * 16;
  const uint32_t i = FloorQuotient(l * xr, xr + (90 * (w / 16)) / 16);
  const uint32_t sat = std::min<uint32_t>(FloorQuotient(256 * e2, l), 255);  // 256 exactly when e2 == l
  const uint32_t h = FloorQuotient(s.hueSpan * (e2 - e1), e2);
  StoreIhs(px, i, sat, ((h ^ s.hueMask) + s.hueBase) & 255);
}

// What both inverse conversions share: the sector, the saturation and the
// position inside the sector, and whether the colour is brighter than the
// largest channel can show (then the saturation is reduced to fit).
struct Inverse {
  const Sector* sector;
  uint32_t sat;
  uint32_t q;
  bool overflow;
  uint32_t v;
};

// The position inside the sector from the hue, and the divisor d of the
// intensity's factor 5898240 / d + 166 (d is never 0: q <= sat).
constexpr uint32_t HueInSector(const Sector& s, uint32_t hue) { return ((hue - s.hueBase) & 255) ^ s.hueMask; }
constexpr uint32_t FactorDivisor(const Sector& s, uint32_t sat, uint32_t q) {
  return (s.weightMiddle * q - s.weightSum * (sat + 1)) & 0xFFFF;
}

// The factor for every saturation and hue, by saturation + 256 hue: its
// division is the slowest step of the inverse, and it depends on no more.
struct FactorTable {
  uint16_t factor[65536];
  constexpr FactorTable() : factor{} {
    for (uint32_t hue = 0; hue < 256; ++hue) {
      const Sector& s = kSectors[HueSectorOf(hue)];
      for (uint32_t sat = 0; sat < 256; ++sat) {
        const uint32_t q = DivideBySpan(HueInSector(s, hue) * sat, s);
        factor[sat + 256 * hue] = static_cast<uint16_t>(5898240 / FactorDivisor(s, sat, q) + 166);
      }
    }
  }
};
constexpr FactorTable kFactors;

inline Inverse InverseOf(const uint8_t* px) {
  const uint32_t in = px[0] | (static_cast<uint32_t>(px[1]) << 8);
  uint32_t sat = px[2];
  const Sector& s = kSectors[kHueSectors.sector[px[3]]];
  const uint32_t h = HueInSector(s, px[3]);
  uint32_t q = DivideBySpan(h * sat, s);
  const uint32_t v = in * kFactors.factor[sat + 256 * px[3]];
  const bool overflow = v >= 1048576;
  if (overflow) {
    const uint32_t k = 65536 - FactorDivisor(s, sat, q);
    const uint32_t t = FloorQuotient(1048576u * (4096u - in), k) + (166 * in) / 16;
    sat = ((t * sat) / 65536) & 255;
    q = DivideBySpan(sat * h, s);
  }
  return {&s, sat, q, overflow, v};
}

inline void ToRgbDirect(uint8_t* px) {
  const Inverse r = InverseOf(px);
  const uint32_t m = r.overflow ? 255 : r.v / 4096;
  px[r.sector->largest] = static_cast<uint8_t>(m);
  px[r.sector->middle] = static_cast<uint8_t>(((r.q + 256 - r.sat) * m) / 256);
  px[r.sector->smallest] = static_cast<uint8_t>(((256 - r.sat) * m) / 256);
}

inline void ToRgbTabled(uint8_t* px, const uint8_t* enc) {
  const Inverse r = InverseOf(px);
  const uint32_t l = r.overflow ? 4095 : r.v / 256;
  px[r.sector->largest] = enc[l];
  px[r.sector->middle] = enc[((r.q + 256 - r.sat) * l) / 256];
  px[r.sector->smallest] = enc[((256 - r.sat) * l) / 256];
}

GammaTables gTables;

}  // namespace

GammaTables& ColorSpaceTables() { return gTables; }

void ResetColorSpaceTables() { gTables = GammaTables{}; }

void BuildLinTable(double gamma) {
  // A gamma of 0 or less would give a falling table; keep the previous one.
  if (!(gamma > 0.0) || gTables.linGamma == gamma) return;
  for (int i = 0; i < 256; ++i) {
    const double x = std::pow(i / 256.0, gamma) * 4096.0 + 0.5;
    gTables.lin[i] = x < 4095.0 ? static_cast<uint16_t>(x) : 4095;
  }
  gTables.linGamma = gamma;
}

void BuildEncTable(double gamma) {
  if (!(gamma > 0.0)) return;
  const double exponent = 1.0 / gamma;
  if (gTables.encExponent == exponent) return;
  for (int j = 0; j < 4096; ++j) {
    const double x = std::pow(j / 4096.0, exponent) * 256.0 + 0.5;
    gTables.enc[j] = x < 255.0 ? static_cast<uint8_t>(x) : 255;
  }
  gTables.encExponent = exponent;
}

void RgbToIhsDirect(uint8_t* px) { ToIhsDirect(px); }
void IhsToRgbDirect(uint8_t* px) { ToRgbDirect(px); }
void RgbToIhsTabled(uint8_t* px, const uint16_t* lin) { ToIhsTabled(px, lin); }
void IhsToRgbTabled(uint8_t* px, const uint8_t* enc) { ToRgbTabled(px, enc); }

uint32_t ColorToIhs(uint32_t packedRgb) {
  uint8_t px[4] = {static_cast<uint8_t>(packedRgb), static_cast<uint8_t>(packedRgb >> 8),
                   static_cast<uint8_t>(packedRgb >> 16), 0};
  ToIhsDirect(px);
  return px[0] | (static_cast<uint32_t>(px[1]) << 8) | (static_cast<uint32_t>(px[2]) << 16) |
         (static_cast<uint32_t>(px[3]) << 24);
}

uint32_t IhsToColor(uint32_t packedIhs) {
  uint8_t px[4];
  for (int k = 0; k < 4; ++k) px[k] = static_cast<uint8_t>(packedIhs >> (8 * k));
  ToRgbDirect(px);
  return px[0] | (static_cast<uint32_t>(px[1]) << 8) | (static_cast<uint32_t>(px[2]) << 16);
}

namespace {

// Every colour pixel copied into its IHS sample and converted there.
template <typename Convert>
Status ColorRowsToIhs(const ImageView& source, const ImageView& ihs, Convert convert, ProgressCallback progress) {
  return WalkRowPairs(
      source, ihs,
      [convert](const uint8_t* s, uint8_t* d, uint32_t count, int32_t sStep, int32_t dStep) {
        for (uint32_t c = 0; c < count; ++c, s += sStep, d += dStep) {
          d[0] = s[0];
          d[1] = s[1];
          d[2] = s[2];
          convert(d);
        }
      },
      progress);
}

// Every IHS sample converted in a scratch pixel whose R, G, B are written out,
// so the destination's fourth byte (if any) is left alone.
template <typename Convert>
Status IhsRowsToColor(const ImageView& ihs, const ImageView& destination, Convert convert, ProgressCallback progress) {
  return WalkRowPairs(
      ihs, destination,
      [convert](const uint8_t* s, uint8_t* d, uint32_t count, int32_t sStep, int32_t dStep) {
        for (uint32_t c = 0; c < count; ++c, s += sStep, d += dStep) {
          uint8_t px[4] = {s[0], s[1], s[2], s[3]};
          convert(px);
          d[0] = px[0];
          d[1] = px[1];
          d[2] = px[2];
        }
      },
      progress);
}

}  // namespace

Status ImageRgbToIhs(const ImageView& color, ImageView& ihs, double gamma, ProgressCallback progress) {
  if (Status s = CheckKind(color, kindColor); s != noErr) return s;
  if (!IsValid(ihs)) {
    ihs.channels = 1;
    ihs.bytesPerSample = 4;
  }
  const PrepareResult prepared = PrepareDestination(color, kindColor, ihs, kindIhs);
  if (prepared.status != noErr) return prepared.status;

  const ImageView source = NormalizedColor(color);
  Status status;
  if (gamma == 1.0) {
    status = ColorRowsToIhs(source, ihs, [](uint8_t* px) { ToIhsDirect(px); }, progress);
  } else {
    BuildLinTable(gamma);
    const uint16_t* lin = gTables.lin;
    status = ColorRowsToIhs(source, ihs, [lin](uint8_t* px) { ToIhsTabled(px, lin); }, progress);
  }
  ReleaseOnFailure(ihs, status, prepared.allocatedHere);
  return status;
}

Status ImageIhsToRgb(const ImageView& ihs, ImageView& color, double gamma, ProgressCallback progress) {
  if (Status s = CheckKind(ihs, kindIhs); s != noErr) return s;
  if (!IsValid(color)) {
    color.channels = 1;
    color.bytesPerSample = 3;
    color.colorOffset = 0;
  }
  const PrepareResult prepared = PrepareDestination(ihs, kindIhs, color, kindColor);
  if (prepared.status != noErr) return prepared.status;

  const ImageView destination = NormalizedColor(color);
  Status status;
  if (gamma == 1.0) {
    status = IhsRowsToColor(ihs, destination, [](uint8_t* px) { ToRgbDirect(px); }, progress);
  } else {
    BuildEncTable(gamma);
    const uint8_t* enc = gTables.enc;
    status = IhsRowsToColor(ihs, destination, [enc](uint8_t* px) { ToRgbTabled(px, enc); }, progress);
  }
  ReleaseOnFailure(color, status, prepared.allocatedHere);
  return status;
}

}  // namespace lustrado
