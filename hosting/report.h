// What the correction decided, gathered from the pipeline's observer and
// written as JSON, with exactly the keys and values of the tool's report, so
// that every host describes a photograph's correction alike.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "host/settings.h"
#include "hosting/parts.h"
#include "image/image_rect.h"
#include "pipeline/observer.h"

namespace lustrado::hosting {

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

// Gathers the decisions of one run of a rows x cols photograph: hand
// Observer() to the run (CorrectionOptions::observer).
class DecisionRecorder {
 public:
  DecisionRecorder(uint32_t rows, uint32_t cols);
  DecisionRecorder(const DecisionRecorder&) = delete;
  DecisionRecorder& operator=(const DecisionRecorder&) = delete;
  const PipelineObserver* Observer() const { return &observer_; }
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
  PipelineObserver observer_;
  uint32_t rows_, cols_;
  bool marginFound_ = false;
  JsonObject decisions_;
  JsonObject skin_;
};

// The report file: {"files": [entry, ...]} with one entry per input.
std::string ReportDocument(const std::vector<std::string>& entries);

// A photograph's entry members, as the tool writes them inside an entry at
// `indent`: "settings" {contrast, color, sharpen, noise, imageGamma,
// monitorGamma, skin} and "skipped" [names].
std::string SettingsJson(const AdjustmentSettings& settings, int indent = 6);
std::string SkippedJson(const PartSet& skipped);
// The whole correction of one photograph as an object at `indent`: the
// settings used, the parts skipped and the decisions, with the tool's keys.
std::string CorrectionReportJson(const AdjustmentSettings& settings, const PartSet& skipped,
                                 const JsonObject& decisions, int indent = 4);

// The settings schema as JSON, for hosts that build their controls from it:
// {"settings": [{"iniKey", "option", "argument", "keyword", "type", "low",
// "high", "default", "label", "help"}, ...], "parts": [names]}.
std::string SettingsSchemaJson();

}  // namespace lustrado::hosting
