// What the correction decided, gathered from the pipeline's observer and
// written as JSON.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "image/image_rect.h"
#include "pipeline/observer.h"

namespace lustrado::cli {

// A JSON string; bytes that are not valid UTF-8 (file names may hold any)
// become U+FFFD, so that the document stays valid.
std::string JsonString(const std::string& text);
std::string JsonNumber(double value);
std::string JsonRect(const ImageRect& r);

// Members of a JSON object in the order they were first set; setting a key
// again replaces its value.
class JsonObject {
 public:
  void Set(const std::string& key, const std::string& jsonValue);
  bool Has(const std::string& key) const;
  std::string Text(int indent) const;
  bool Empty() const { return members_.empty(); }
  const std::vector<std::pair<std::string, std::string>>& Members() const { return members_; }

 private:
  std::vector<std::pair<std::string, std::string>> members_;
};

// Listens to the pipeline while it exists (one run at a time).
class DecisionRecorder {
 public:
  DecisionRecorder(uint32_t rows, uint32_t cols);
  ~DecisionRecorder();
  DecisionRecorder(const DecisionRecorder&) = delete;
  DecisionRecorder& operator=(const DecisionRecorder&) = delete;
  const JsonObject& Decisions() const { return decisions_; }

 private:
  static void BordersFound(void* user, const ImageRect& activeRect, uint32_t rows, uint32_t cols);
  static void FullSizeBorders(void* user, const ImageRect& activeRect);
  static void GammaChosen(void* user, double workingGamma, double imageGamma);
  static void GammaEstimated(void* user, double estimate, double workingGamma, double saturationExponent);
  static void LevelsChosen(void* user, const int32_t black[3], const int32_t white[3], double blackPerChannel,
                           double whitePerChannel, bool applied);
  static void ContrastDecided(void* user, int32_t amountPercent, int32_t lo, int32_t newLo, int32_t hi,
                              double weight, bool applied);
  static void SharpenDecided(void* user, const SharpenDecision& decision);
  static void SkinToneEstimated(void* user, const uint8_t found[3], int16_t threshold, uint16_t regionsKept,
                                uint16_t skinRegions, const uint8_t target[3]);
  static void SkinHueShifted(void* user, int32_t hueShift);
  uint32_t rows_, cols_;
  bool marginFound_ = false;
  JsonObject decisions_;
  JsonObject skin_;
};

// The report file: {"files": [entry, ...]} with one entry per input.
std::string ReportDocument(const std::vector<std::string>& entries);

}  // namespace lustrado::cli
