/*
 * Turns settings, skipped parts and the decisions taken during a run into JSON text.
 * DecisionRecorder fills an observer with static callbacks; each gets the recorder back through
 * the user pointer and stores its values in decisions_ under a fixed key, replacing what an
 * earlier callback left there. CorrectionReportJson then joins settings, skipped parts and
 * decisions, and ReportDocument wraps finished entries in one document. JsonObject stores values
 * as finished JSON text, so strings have to go through JsonString first and nested objects have to
 * be rendered with the right indent.
 */
#include "hosting/report.h"

#include <cmath>
#include <cstdio>

#include "host/settings_schema.h"
#include "pipeline/observer.h"

namespace lustrado::hosting {

namespace {

// Length of the valid UTF-8 sequence at s[i], 0 when it is not one.
size_t Utf8Length(const std::string& s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length: 110 means two bytes, 1110 three, 11110 four. A
  // continuation byte (10...) or anything from 0xF8 up gives 0. For example, 0xC3 >> 5 is 6, so
  // two bytes are expected.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  // A sequence cut off by the end of the string is invalid; the test also keeps the loop below
  // within the text.
  if (n == 0 || i + n > s.size()) return 0;
  // Only the lead byte's payload bits are kept, and each continuation byte adds six more: 0xC3
  // 0xA9 gives 3, then (3 << 6) | 0x29 = 0xE9.
  uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
  for (size_t k = 1; k < n; ++k) {
    const unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc >> 6) != 0x2) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // The smallest code point that needs n bytes, indexed by n. Anything lower is an overlong form:
  // 0xC0 0x80 decodes to 0, below 0x80. Encoded surrogates are refused too, so they cannot pass
  // through as text beside the escapes JsonString writes for stray bytes.
  const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t n = Utf8Length(text, i);
      if (n == 0) {
        // A byte that is not part of valid UTF-8 (in a file name, say)
        // becomes the lone surrogate U+DC00 + its value, U+DC80 to U+DCFF:
        // no valid text holds one, so the bytes can be had back exactly
        // (Python's os.fsencode does it).
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\udc%02x", c);
        out += buffer;
        // Only the one bad byte is consumed; the next may begin a valid sequence and is examined
        // afresh.
        ++i;
      } else {
        out.append(text, i, n);
        i += n;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string JsonNumber(double value) {
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(value)) return "null";
  char buffer[32];
  // Ten significant digits hide binary rounding, so 2.2 is written as 2.2 and not
  // 2.2000000000000002.
  std::snprintf(buffer, sizeof buffer, "%.10g", value);
  return buffer;
}

std::string JsonRect(const ImageRect& r) {
  return "{\"left\": " + std::to_string(r.left) + ", \"top\": " + std::to_string(r.top) +
         ", \"right\": " + std::to_string(r.right) + ", \"bottom\": " + std::to_string(r.bottom) + "}";
}

// The value goes in as it stands, without quoting or escaping. A key already present keeps its
// position and only its value changes, so the output order is that of first insertion.
void JsonObject::Set(const std::string& key, const std::string& value) {
  for (auto& m : members_) {
    if (m.first == key) {
      m.second = value;
      return;
    }
  }
  members_.emplace_back(key, value);
}

bool JsonObject::Has(const std::string& key) const {
  for (const auto& m : members_)
    if (m.first == key) return true;
  return false;
}

// The indent is that of the line the object starts on. The opening brace is not padded, so the
// text can follow a key directly; members stand two spaces deeper and the closing brace returns to
// the indent. Nested values are not re-indented.
std::string JsonObject::Text(int indent) const {
  if (members_.empty()) return "{}";
  const std::string pad(indent + 2, ' ');
  std::string out = "{\n";
  for (size_t i = 0; i < members_.size(); ++i) {
    out += pad + JsonString(members_[i].first) + ": " + members_[i].second;
    out += i + 1 < members_.size() ? ",\n" : "\n";
  }
  return out + std::string(indent, ' ') + "}";
}

DecisionRecorder::DecisionRecorder(uint32_t rows, uint32_t cols) : rows_(rows), cols_(cols) {
  observer_.bordersFound = BordersFound;
  observer_.fullSizeBorders = FullSizeBorders;
  observer_.gammaChosen = GammaChosen;
  observer_.gammaEstimated = GammaEstimated;
  observer_.levelsChosen = LevelsChosen;
  observer_.contrastDecided = ContrastDecided;
  observer_.sharpenDecided = SharpenDecided;
  observer_.skinToneEstimated = SkinToneEstimated;
  observer_.skinHueShifted = SkinHueShifted;
  // The observer carries this object's address, so the recorder has to stay in place and outlive
  // any run that reports to it.
  observer_.user = this;
}

namespace {

std::string BordersJson(bool found, const ImageRect& r) {
  if (!found) return "{\"found\": false}";
  // Dropping the rectangle's opening brace splices its four members in after "found", and its
  // closing brace ends the combined object.
  return "{\"found\": true, " + JsonRect(r).substr(1);
}

}  // namespace

// A uniform margin was found when the rectangle is smaller than the image it
// was found on; the full-size stages analyse a slightly inset rectangle even
// when there is none, which is reported apart as analysedRect.
void DecisionRecorder::BordersFound(void* user, const ImageRect& r, uint32_t rows, uint32_t cols) {
  auto* self = static_cast<DecisionRecorder*>(user);
  // Remembered because FullSizeBorders receives no image size and cannot tell a margin from an
  // inset. For an image 100 wide and 80 high, the rectangle 0, 0, 100, 80 means no margin.
  self->marginFound_ = !(r.left == 0 && r.top == 0 && r.right == static_cast<int32_t>(cols) &&
                         r.bottom == static_cast<int32_t>(rows));
  // Matching dimensions mean that the search ran on the full-size image, so its rectangle is
  // final.
  if (rows == self->rows_ && cols == self->cols_) {
    self->decisions_.Set("borders", BordersJson(self->marginFound_, r));
    self->decisions_.Set("analysedRect", JsonRect(r));
  } else {
    // Found on the reduced copy; the full-size rectangle follows.
    self->decisions_.Set("estimatedOn", "{\"width\": " + std::to_string(cols) + ", \"height\": " +
                                            std::to_string(rows) + "}");
    self->decisions_.Set("bordersOnReducedCopy", JsonRect(r));
  }
}

void DecisionRecorder::FullSizeBorders(void* user, const ImageRect& r) {
  auto* self = static_cast<DecisionRecorder*>(user);
  // Relies on BordersFound having run first: the answer on the margin comes from there, the
  // rectangle from this call.
  self->decisions_.Set("borders", BordersJson(self->marginFound_, r));
  self->decisions_.Set("analysedRect", JsonRect(r));
}

void DecisionRecorder::GammaChosen(void* user, double workingGamma, double) {
  static_cast<DecisionRecorder*>(user)->decisions_.Set("workingGamma", JsonNumber(workingGamma));
}

void DecisionRecorder::GammaEstimated(void* user, double estimate, double workingGamma, double saturationExponent) {
  auto* self = static_cast<DecisionRecorder*>(user);
  self->decisions_.Set("estimatedGamma", JsonNumber(estimate));
  // Replaces the value GammaChosen may have stored under the same key; whichever callback comes
  // last stands in the report.
  self->decisions_.Set("workingGamma", JsonNumber(workingGamma));
  self->decisions_.Set("saturationExponent", JsonNumber(saturationExponent));
}

namespace {
std::string JsonTriple(const int32_t v[3]) {
  return "[" + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " + std::to_string(v[2]) + "]";
}

// How far the channels kept their own end points: all the way is a cast
// removed, not at all is one point shared by the three.
std::string PointsKind(double perChannel) {
  // Only the two ends have names of their own: 1.0 gives "per channel", 0.0 "shared" and 0.25
  // "partly per channel".
  return JsonString(perChannel >= 1.0 ? "per channel" : perChannel <= 0.0 ? "shared" : "partly per channel");
}

std::string JsonColor(const uint8_t c[3]) {
  // All zeros stands for no colour; a single nonzero channel is enough for a triple, so 0, 0, 1 is
  // written as [0, 0, 1].
  if (c[0] == 0 && c[1] == 0 && c[2] == 0) return "null";
  return "[" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) + "]";
}

}  // namespace

void DecisionRecorder::LevelsChosen(void* user, const int32_t black[3], const int32_t white[3],
                                    double blackPerChannel, double whitePerChannel, bool applied) {
  JsonObject levels;
  levels.Set("black", JsonTriple(black));
  levels.Set("white", JsonTriple(white));
  levels.Set("blackPoints", PointsKind(blackPerChannel));
  levels.Set("blackPerChannel", JsonNumber(blackPerChannel));
  levels.Set("whitePoints", PointsKind(whitePerChannel));
  levels.Set("whitePerChannel", JsonNumber(whitePerChannel));
  // A bare true or false is a JSON boolean; JsonString would turn it into text.
  levels.Set("applied", applied ? "true" : "false");
  // The indent of 8 fits a CorrectionReportJson call with indent 4: it renders the decisions with
  // indent 6, which puts their members, this one included, at column 8. The other nested decisions
  // use the same figure, so changing that depth means changing them all.
  static_cast<DecisionRecorder*>(user)->decisions_.Set("levels", levels.Text(8));
}

void DecisionRecorder::ContrastDecided(void* user, int32_t amountPercent, int32_t lo, int32_t newLo, int32_t hi,
                                       double weight, bool applied) {
  JsonObject contrast;
  contrast.Set("amountPercent", std::to_string(amountPercent));
  contrast.Set("equalisation", JsonNumber(weight));
  contrast.Set("blackPoint", std::to_string(newLo));
  // The curve's end points on the 0..255 intensity scale: lo becomes newLo, hi stays.
  contrast.Set("curveFrom", "[" + std::to_string(lo) + ", " + std::to_string(newLo) + "]");
  contrast.Set("curveTo", "[" + std::to_string(hi) + ", " + std::to_string(hi) + "]");
  contrast.Set("applied", applied ? "true" : "false");
  static_cast<DecisionRecorder*>(user)->decisions_.Set("contrast", contrast.Text(8));
}

void DecisionRecorder::SharpenDecided(void* user, const SharpenDecision& d) {
  JsonObject sharpen;
  sharpen.Set("path", JsonString(d.adaptive ? "adaptive" : "simple"));
  // On the simple path the measured values are left out, not written as null, so a reader should
  // look at "path" before expecting them. The weights have a second test below to keep them after
  // the amount.
  if (d.adaptive) {
    sharpen.Set("edgeBlur", JsonNumber(d.edgeBlur));
    sharpen.Set("noiseLevel", JsonNumber(d.noiseLevel));
    sharpen.Set("combScore", JsonNumber(d.combScore));
    sharpen.Set("blurWidth", JsonNumber(d.blurWidth));
  }
  sharpen.Set("sharpenWidth", JsonNumber(d.sharpenWidth));
  sharpen.Set("amount", std::to_string(d.amount));
  if (d.adaptive) {
    sharpen.Set("weightLow", std::to_string(d.weightLow));
    sharpen.Set("weightHigh", std::to_string(d.weightHigh));
  }
  static_cast<DecisionRecorder*>(user)->decisions_.Set("sharpen", sharpen.Text(8));
}

void DecisionRecorder::SkinToneEstimated(void* user, const uint8_t found[3], int16_t threshold,
                                         uint16_t regionsKept, uint16_t skinRegions, const uint8_t target[3]) {
  auto* self = static_cast<DecisionRecorder*>(user);
  // Starting from an empty object drops whatever an earlier estimate or hue shift left behind.
  self->skin_ = JsonObject{};
  self->skin_.Set("found", JsonColor(found));
  self->skin_.Set("threshold", std::to_string(threshold));
  self->skin_.Set("regionsKept", std::to_string(regionsKept));
  self->skin_.Set("skinRegions", std::to_string(skinRegions));
  self->skin_.Set("target", JsonColor(target));
  // Stands unless SkinHueShifted reports another value later.
  self->skin_.Set("hueShift", "0");
  self->decisions_.Set("skin", self->skin_.Text(8));
}

void DecisionRecorder::SkinHueShifted(void* user, int32_t hueShift) {
  auto* self = static_cast<DecisionRecorder*>(user);
  self->skin_.Set("hueShift", std::to_string(hueShift));
  // decisions_ holds a rendered copy, so a change in skin_ shows only after the object is rendered
  // and stored again. This is why skin_ is kept as a member while the other decisions use local
  // objects.
  self->decisions_.Set("skin", self->skin_.Text(8));
}

std::string ReportDocument(const std::vector<std::string>& entries) {
  std::string out = "{\n  \"files\": [";
  for (size_t i = 0; i < entries.size(); ++i) {
    // Only an entry's first line is padded here; entries of several lines should come rendered
    // with indent 4 to line up.
    out += i ? ",\n    " : "\n    ";
    out += entries[i];
  }
  // With no entries the brackets close on the same line, giving "files": [].
  out += entries.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

std::string SettingsJson(const AdjustmentSettings& s, int indent) {
  JsonObject o;
  o.Set("contrast", std::to_string(s.contrastEnhancement));
  o.Set("color", std::to_string(s.colorCorrection));
  o.Set("sharpen", std::to_string(s.sharpening));
  o.Set("noise", std::to_string(s.noiseSuppression));
  o.Set("imageGamma", JsonNumber(s.imageGamma));
  o.Set("monitorGamma", JsonNumber(s.monitorGamma));
  // The three bytes share one key; the default skin tone reads [233, 200, 181].
  o.Set("skin", "[" + std::to_string(s.prefSkinR) + ", " + std::to_string(s.prefSkinG) + ", " +
                    std::to_string(s.prefSkinB) + "]");
  return o.Text(indent);
}

std::string SkippedJson(const PartSet& skipped) {
  std::string out;
  // An empty set gives [], so the key is present in the report even when nothing was skipped.
  for (const char* name : PartNamesIn(skipped)) out += (out.empty() ? "" : ", ") + JsonString(name);
  return "[" + out + "]";
}

std::string CorrectionReportJson(const AdjustmentSettings& settings, const PartSet& skipped,
                                 const JsonObject& decisions, int indent) {
  JsonObject o;
  // Members of an object rendered at indent stand at indent + 2, so nested objects are rendered
  // with that figure.
  o.Set("settings", SettingsJson(settings, indent + 2));
  o.Set("skipped", SkippedJson(skipped));
  o.Set("decisions", decisions.Text(indent + 2));
  return o.Text(indent);
}

// Publishes the setting rows and the part names, in table order, for readers outside the C++ code.
// The field offset and optionHelp are not included. Both tables have a fixed, nonzero length, so
// the empty list needs no special case as it does in ReportDocument.
std::string SettingsSchemaJson() {
  std::string rows;
  for (int i = 0; i < kSettingCount; ++i) {
    const SettingRow& r = kSettingsSchema[i];
    const char* type = r.kind == SettingKind::strength ? "strength" : r.kind == SettingKind::gamma ? "gamma" : "component";
    JsonObject o;
    o.Set("iniKey", JsonString(r.iniKey));
    o.Set("option", JsonString(r.option));
    o.Set("argument", JsonString(r.argument));
    o.Set("keyword", JsonString(r.keyword));
    o.Set("type", JsonString(type));
    o.Set("low", JsonNumber(r.low));
    o.Set("high", JsonNumber(r.high));
    o.Set("default", JsonNumber(r.defaultValue));
    o.Set("label", JsonString(r.label));
    o.Set("help", JsonString(r.help));
    rows += (i ? ",\n    " : "\n    ") + o.Text(4);
  }
  std::string parts;
  for (const PartName& p : kPartNames) parts += (parts.empty() ? "" : ", ") + JsonString(p.name);
  return "{\n  \"settings\": [" + rows + "\n  ],\n  \"parts\": [" + parts + "]\n}\n";
}

}  // namespace lustrado::hosting
