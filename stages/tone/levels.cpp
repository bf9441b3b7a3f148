/*
 * Stretches each colour channel between its own black and white point to remove unused range and
 * colour cast. The stage counts the pixels of activeRect, DecideLevels turns the counts into two
 * end points per channel, and BuildLevelsTables turns those into three lookup tables. The tables
 * then change the whole rgb view, and an operation appended to the colour chain repeats the
 * lookups there. That operation keeps a pointer to the shared gTables, so the stage must not run
 * again before the chain has been replayed.
 */
#include "stages/tone/levels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/memory.h"
#include "image/histogram_utils.h"
#include "image/image_ops.h"
#include "image/image_rect.h"
#include "image/walkers.h"
#include "pipeline/color_chain.h"
#include "pipeline/observer.h"
#include "pipeline/pipeline.h"

namespace lustrado {

namespace {

constexpr uint16_t kLevels = 256;
// The sum of three bytes runs from 0 to 765.
constexpr uint16_t kBrightnessBins = 766;  // R + G + B

LevelsParameters gBlock;
uint8_t gTables[3][256];

struct ContrastRow {
  double clipFraction;
  int16_t stretchLow, stretchHigh;
};
// Indexed by strength minus 1. Higher limits let the stretch act on images with more spare range:
// a spare of 70 lies beyond the first row's 40 to 60 but still below the third row's 80.
constexpr ContrastRow kByContrast[5] = {
    {0.001, 40, 60}, {0.0015, 60, 100}, {0.002, 80, 140}, {0.01, 120, 170}, {0.04, 160, 200}};

struct ColourRow {
  int16_t spreadLow, spreadHigh, blackCastLow, blackCastHigh, whiteCastLow, whiteCastHigh;
};
// Indexed by strength minus 1; wider limits keep the cast removal active at a larger spread or
// distance.
constexpr ColourRow kByColour[5] = {{10, 50, 15, 20, 10, 15},
                                    {25, 75, 17, 30, 10, 15},
                                    {40, 100, 20, 40, 10, 20},
                                    {100, 150, 30, 60, 20, 40},
                                    {160, 200, 80, 100, 80, 100}};

// Chain operation: the three lookups on the 4-byte pixel buffer.
void LevelsOperation(uint8_t* px, const void* context) {
  const auto* t = static_cast<const uint8_t(*)[256]>(context);
  px[0] = t[0][px[0]];
  px[1] = t[1][px[1]];
  px[2] = t[2][px[2]];
}

// Sum of sums[first..last] in 64 bits: a very large image read at full size
// could carry one brightness past 32 bits on its way.
uint64_t SumRange(const uint32_t* sums, int first, int last) {
  uint64_t total = 0;
  for (int b = first; b <= last; ++b) total += sums[b];
  return total;
}

// The last level whose running count is at most t, or fallback when even
// level 0 holds more.
int32_t LastLevelAtMost(const uint32_t* h, uint32_t t, int32_t fallback) {
  // With counts 5, 3, 10 and t = 8 the running count goes 5, 8, 18, so the result is level 1; with
  // t = 4 level 0 already exceeds it and fallback comes back.
  int32_t level = fallback;
  uint32_t running = 0;
  for (int32_t i = 0; i < kLevels; ++i) {
    running += h[i];
    if (running > t) break;
    level = i;
  }
  return level;
}

Status CountChannels(const ImageView& area, LevelsHistograms& h, ProgressCallback progress) {
  if (Status s = CheckKind(area, kindColor); s != noErr) return s;
  return WalkRows(
      NormalizedColor(area),
      [&h](uint8_t* p, uint32_t count, int32_t step) {
        for (uint32_t c = 0; c < count; ++c, p += step) {
          ++h.channel[0][p[0]];
          ++h.channel[1][p[1]];
          ++h.channel[2][p[2]];
        }
      },
      progress);
}

Status CountBrightness(const ImageView& area, LevelsHistograms& h, ProgressCallback progress) {
  if (Status s = CheckKind(area, kindColor); s != noErr) return s;
  return WalkRows(
      NormalizedColor(area),
      [&h](uint8_t* p, uint32_t count, int32_t step) {
        for (uint32_t c = 0; c < count; ++c, p += step) {
          const uint32_t b = uint32_t{p[0]} + p[1] + p[2];
          ++h.brightness[b];
          // Channel sums kept per brightness give the mean colour of a brightness range later
          // without a second pass over the pixels.
          h.sums[0][b] += p[0];
          h.sums[1][b] += p[1];
          h.sums[2][b] += p[2];
        }
      },
      progress);
}

void Report(const PipelineObserver* observer, const LevelsDecision& d, bool applied) {
  if (observer != nullptr && observer->levelsChosen != nullptr)
    observer->levelsChosen(observer->user, d.finalBlack, d.finalWhite, d.blackCast, d.whiteCast,
                                   applied);
}

}  // namespace

LevelsParameters& LevelsBlock() { return gBlock; }

const uint8_t (*LevelsTables())[256] { return gTables; }

void ResetLevelsForTests() { gBlock = LevelsParameters{}; }

// The darkDistance and darkMass limits and maxClipMargin are not written here and keep the values
// the block holds.
void LevelsSetter(SettingsWords words, void* block) {
  auto* p = static_cast<LevelsParameters*>(block);
  const ContrastRow& s = kByContrast[std::clamp<int>(ContrastStrengthOf(words), 1, 5) - 1];
  const ColourRow& k = kByColour[std::clamp<int>(ColorCorrectionOf(words), 1, 5) - 1];
  p->whiteFraction = 0.001;
  p->blackFraction = 0.001;
  p->clipFraction = s.clipFraction;
  p->blackStretchLow = p->whiteStretchLow = s.stretchLow;
  p->blackStretchHigh = p->whiteStretchHigh = s.stretchHigh;
  p->blackSpreadLow = p->whiteSpreadLow = k.spreadLow;
  p->blackSpreadHigh = p->whiteSpreadHigh = k.spreadHigh;
  p->blackCastLow = k.blackCastLow;
  p->blackCastHigh = k.blackCastHigh;
  p->whiteCastLow = k.whiteCastLow;
  p->whiteCastHigh = k.whiteCastHigh;
}

// Needs at least one counted pixel, since shares and means divide by counts. Channel 0 alone gives
// n because every pixel adds one to each channel.
LevelsDecision DecideLevels(const LevelsParameters& p, const LevelsHistograms& h) {
  LevelsDecision d{};
  uint32_t n = 0;
  for (uint32_t count : h.channel[0]) n += count;
  const double nd = static_cast<double>(n);

  // Channel percentiles.
  const uint32_t tLow = std::max<uint32_t>(static_cast<uint32_t>(std::trunc(nd * p.blackFraction)), 1);
  uint32_t tHigh = static_cast<uint32_t>(std::trunc((1.0 - p.whiteFraction) * nd));
  // With a whiteFraction of 0 the threshold would equal n and never be exceeded, putting the white
  // point at 255 whatever the image holds. With n - 1 the search stops at the highest occupied
  // level.
  if (tHigh == n) tHigh = n - 1;
  for (int c = 0; c < 3; ++c) {
    d.lo[c] = LastLevelAtMost(h.channel[c], tLow, 0);
    // The search ends one level below the one that exceeds tHigh, so + 2 lands one above that
    // level: crossing at 200 gives 199 + 2 = 201. A channel almost wholly at level 0 takes the
    // fallback and stays at 255.
    d.hi[c] = std::min(LastLevelAtMost(h.channel[c], tHigh, 255) + 2, 255);
  }

  // Mean colour of the darkest and of the brightest pixels.
  const uint32_t darkCount = static_cast<uint32_t>(std::trunc(nd * p.blackFraction));
  const uint32_t brightCount = static_cast<uint32_t>(std::trunc(nd * p.whiteFraction));
  // These become the divisors of the means below, so they must count exactly the pixels in the
  // bins summed there.
  uint32_t nL = 0, nH = 0;
  const uint16_t lb = findPercentileBin(h.brightness, kBrightnessBins, darkCount, BinDirection::fromBottom, &nL);
  const uint16_t hb = findPercentileBin(h.brightness, kBrightnessBins, brightCount, BinDirection::fromTop, &nH);
  for (int c = 0; c < 3; ++c) {
    d.dark[c] = static_cast<uint8_t>(SumRange(h.sums[c], 0, std::min<int>(lb, kBrightnessBins - 1)) / nL);
    d.bright[c] = static_cast<uint8_t>(SumRange(h.sums[c], hb, kBrightnessBins - 1) / nH);
  }

  // The channels' own dark and bright ends.
  uint8_t darkEnd[3], brightEnd[3];
  // Here each channel is ranked by itself, whereas dark and bright come from pixels ranked by R +
  // G + B. The two agree when the same pixels are extreme in all channels; a strongly coloured
  // dark or bright area drives them apart.
  for (int c = 0; c < 3; ++c) {
    uint32_t running = 0;
    const uint16_t lc = findPercentileBin(h.channel[c], kLevels, darkCount, BinDirection::fromBottom, &running);
    darkEnd[c] = static_cast<uint8_t>(meanBin(h.channel[c], kLevels, 0, lc));
    const uint16_t uc = findPercentileBin(h.channel[c], kLevels, brightCount, BinDirection::fromTop, &running);
    brightEnd[c] = static_cast<uint8_t>(meanBin(h.channel[c], kLevels, uc, 255));
  }
  d.darkDistance = colorDistance(d.dark, darkEnd);
  d.brightDistance = colorDistance(d.bright, brightEnd);

  // Dark mass: how many pixels crowd just below the dark colour.
  uint32_t largest = 0;
  for (int c = 0; c < 3; ++c) {
    // dark - 1 would wrap around at 0.
    if (d.dark[c] == 0) continue;
    const uint32_t below = sumBins(h.channel[c], kLevels, 0, static_cast<uint16_t>(d.dark[c] - 1));
    const uint32_t upTo = sumBins(h.channel[c], kLevels, 1, d.dark[c]);
    // One sum leaves out the dark level itself, the other level 0, so a pile at just one of these
    // does not count. With dark = 3 and counts 50, 5, 5, 20 the sums are 60 and 30, and 30 is
    // taken.
    largest = std::max(largest, std::min(below, upTo));
  }
  d.darkMass = static_cast<double>(largest) / nd;

  // Black points: the dark colour when it is close and thin, else the percentiles.
  const double wD = fallingRamp(d.darkDistance, p.darkDistanceLow, p.darkDistanceHigh) *
                    fallingRamp(d.darkMass, p.darkMassLow, p.darkMassHigh);
  for (int c = 0; c < 3; ++c) d.black[c] = static_cast<int32_t>(std::trunc(wD * d.dark[c] + (1.0 - wD) * d.lo[c]));

  // The common range and the channels' spread around it.
  const int32_t minB = std::min({d.black[0], d.black[1], d.black[2]});
  const int32_t maxB = std::max({d.black[0], d.black[1], d.black[2]});
  const int32_t minW = std::min({d.hi[0], d.hi[1], d.hi[2]});
  const int32_t maxW = std::max({d.hi[0], d.hi[1], d.hi[2]});
  // Blacks 10, 20, 30 and whites 240, 230, 250 span 10 to 250: spare is 15 and spread is 20 + 20 =
  // 40.
  d.spare = 255 - (maxW - minB);
  d.spread = (maxB - minB) + (maxW - minW);

  d.blackStretch = fallingRamp(d.spare, p.blackStretchLow, p.blackStretchHigh);
  d.whiteStretch = fallingRamp(d.spare, p.whiteStretchLow, p.whiteStretchHigh);
  // The smaller ramp decides, so a large distance or a large spread is enough to hold the cast
  // removal back.
  d.blackCast = std::min(fallingRamp(d.darkDistance, p.blackCastLow, p.blackCastHigh),
                         fallingRamp(d.spread, p.blackSpreadLow, p.blackSpreadHigh));
  d.whiteCast = std::min(fallingRamp(d.brightDistance, p.whiteCastLow, p.whiteCastHigh),
                         fallingRamp(d.spread, p.whiteSpreadLow, p.whiteSpreadHigh));

  // The black points may rise until about clipFraction of a channel is clipped.
  const uint32_t t = static_cast<uint32_t>(std::trunc(p.clipFraction * nd));
  // One margin serves all channels, so raising black does not shift the colour balance. Blacks 10,
  // 20, 30 with percentile bins 12, 25, 33 allow 2, 5 and 3, so all rise by 2.
  int32_t margin = p.maxClipMargin;
  for (int c = 0; c < 3; ++c) {
    uint32_t running = 0;
    const int32_t pc = findPercentileBin(h.channel[c], kLevels, t, BinDirection::fromBottom, &running);
    margin = std::min(margin, pc - d.black[c]);
  }
  // Negative when a black point already lies above its percentile bin; black is then not lowered
  // again.
  d.margin = std::max(margin, 0);

  for (int c = 0; c < 3; ++c) {
    const int32_t dB = d.black[c] - minB;
    const int32_t dW = maxW - d.hi[c];
    // The cast weight scales a channel's own offset, the stretch weight the offset common to all.
    // For blacks 10, 20, 30, a stretch of 1 and a margin of 2, the second channel gets 10 + 10 + 2
    // = 22 at full cast removal; at none, all three get 12.
    d.finalBlack[c] = static_cast<int32_t>(std::trunc(dB * d.blackCast + minB * d.blackStretch + d.margin));
    d.finalWhite[c] = 255 - static_cast<int32_t>(std::trunc(dW * d.whiteCast + (255 - maxW) * d.whiteStretch));
  }
  return d;
}

bool BuildLevelsTables(const LevelsDecision& d, uint8_t tables[3][256]) {
  // One channel with equal end points makes all three tables the identity, which avoids a division
  // by zero and keeps the channels in step.
  bool flat = false;
  for (int c = 0; c < 3; ++c) flat = flat || d.finalBlack[c] == d.finalWhite[c];
  bool changed = false;
  for (int c = 0; c < 3; ++c) {
    const int32_t b = d.finalBlack[c], w = d.finalWhite[c];
    for (int32_t i = 0; i < 256; ++i) {
      int32_t v = i;
      // With b = 10 and w = 240, level 125 becomes 255 * 115 / 230 = 127, rounded down.
      if (!flat) v = i < b ? 0 : i > w ? 255 : (255 * (i - b)) / (w - b);
      tables[c][i] = static_cast<uint8_t>(v);
      changed = changed || v != i;
    }
  }
  return changed;
}

Status LevelsStage(PipelineImage* image, PipelineConfig* config, ProgressCallback progress) {
  void*& slot = config->parameterBlocks[BlockIndex(Slot::levels)];
  // The default is stored back, so the configuration refers to the module's block from here on.
  if (slot == nullptr) slot = &gBlock;
  const LevelsParameters& p = *static_cast<const LevelsParameters*>(slot);

  progress(-4);
  // One working area for every histogram and sum.
  auto* h = static_cast<LevelsHistograms*>(AllocateBlock(sizeof(LevelsHistograms)));
  ScopeExit release([h] { ReleaseBlock(h); });
  // The rgb view must be current before the sub-view is taken and counted.
  Status status = h == nullptr ? memFullErr : MakeRgbCurrent(*image, progress);

  // An empty rectangle (or one whose sub-view would wrap around) has no pixels
  // to judge: nothing is decided and nothing changes.
  const bool hasPixels = !IsEmpty(image->activeRect);
  const ImageView area = hasPixels ? SubView(image->rgb, image->activeRect) : ImageView{};
  if (status == noErr) {
    // The counting passes only add, so the block has to start at zero.
    std::memset(h, 0, sizeof(LevelsHistograms));
    if (progress(0) != 0) status = userAbortStatus;
  }
  // Without pixels the kind is still checked, so a view of the wrong kind fails either way.
  if (status == noErr) status = hasPixels ? CountChannels(area, *h, progress) : CheckKind(image->rgb, kindColor);
  if (status == noErr && progress(0) != 0) status = userAbortStatus;
  if (status == noErr && hasPixels) status = CountBrightness(area, *h, progress);
  if (status == noErr && progress(0) != 0) status = userAbortStatus;

  if (status == noErr && hasPixels) {
    const LevelsDecision d = DecideLevels(p, *h);
    const bool changed = BuildLevelsTables(d, gTables);
    if (changed) {
      status = ApplyChannelTables(image->rgb, gTables[0], gTables[1], gTables[2], progress);
      if (status == noErr) {
        MarkRgbChanged(*image);
        // Appended only once the pixels have changed without error; identity tables add no
        // operation.
        status = AppendOperation(*config, {LevelsOperation, gTables}, spaceRgb, spaceRgb);
      } else if (image->ihsCurrent) {
        // Some rows changed: the other representation is the good one now.
        MarkIhsChanged(*image);
      }
    }
    // Also reported when the tables change nothing, with applied false.
    if (status == noErr) Report(config->observer, d, changed);
  }
  if (status == noErr && progress(0) != 0) status = userAbortStatus;
  // Reached after errors and aborts too, so the final progress call is made on every path.
  progress(-1);
  return status;
}

}  // namespace lustrado
