/*
 * Turns the decisions recorded for one photograph into a short phrase list. SummaryLine fetches
 * each decision as JSON text, picks values out of it by plain text search and hands them to a
 * helper that words them. A decision that is absent yields an empty string and so no phrase; the
 * order of the phrases is fixed by SummaryLine.
 */
#include "cli/summary_line.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace lustrado::cli {
namespace {

using hosting::JsonObject;

// A missing key gives an empty string, which SummaryLine takes as a part that did not run.
std::string Member(const JsonObject& o, const std::string& key) {
  for (const auto& [k, v] : o.Members())
    if (k == key) return v;
  return {};
}

// The value of "name" in a JSON object's text as written (a number, true,
// null, a string without its quotes, an array without brackets and spaces).
std::string Field(const std::string& object, const std::string& name) {
  // The quotes and the colon with one space belong to the search text: "black" cannot match
  // "blackPoints", but JSON written without that space would not be found. The first match wins,
  // at whatever nesting depth.
  const std::string key = "\"" + name + "\": ";
  const size_t at = object.find(key);
  if (at == std::string::npos) return {};
  std::string v;
  int depth = 0;
  for (size_t i = at + key.size(); i < object.size(); ++i) {
    const char c = object[i];
    if (c == '[') ++depth;
    if (c == ']') --depth;
    // A comma ends the value only outside brackets, so [255, 240, 216] comes back whole as
    // 255,240,216.
    if (depth == 0 && (c == ',' || c == '}' || c == '\n')) break;
    if (c != '[' && c != ']' && c != ' ' && c != '"') v += c;
  }
  return v;
}

std::string Levels(const std::string& levels) {
  if (Field(levels, "applied") != "true") return "levels kept";
  // Anything but "shared", a missing field included, counts as points set per channel.
  const bool blackOwn = Field(levels, "blackPoints") != "shared";
  const bool whiteOwn = Field(levels, "whitePoints") != "shared";
  const std::string black = Field(levels, "black"), white = Field(levels, "white");
  auto first = [](const std::string& triple) { return triple.substr(0, triple.find(',')); };
  if (blackOwn || whiteOwn) {
    std::string which;
    if (blackOwn) which = "black " + black;
    if (whiteOwn) which += (which.empty() ? "" : ", ") + std::string("white ") + white;
    return "cast removed (" + which + ")";
  }
  // With shared points the three channels are taken as equal, so the first stands for all; 0 and
  // 255 leave the range as it was.
  if (first(black) == "0" && first(white) == "255") return "levels kept";
  return "levels stretched (black " + first(black) + ", white " + first(white) + ")";
}

std::string Gamma(const std::string& working, double monitorGamma) {
  const double g = std::atof(working.c_str());
  char number[32];
  std::snprintf(number, sizeof number, "%.2f", g);
  // Without a display gamma there is nothing to compare with, so just the number is given.
  if (monitorGamma <= 0 || g <= 0) return std::string("gamma ") + number;
  // Half a percent either way counts as unchanged: against 2.2, 1.31 gives about 0.6 and reads as
  // brightened, while 2.205 gives 1.002 and reads as kept.
  const double x = g / monitorGamma;
  if (x < 0.995) return std::string("brightened (gamma ") + number + ")";
  if (x > 1.005) return std::string("darkened (gamma ") + number + ")";
  return "gamma kept";
}

std::string Skin(const std::string& skin) {
  const std::string found = Field(skin, "found"), target = Field(skin, "target");
  if (found.empty() || found == "null") return "no skin";
  if (target.empty() || target == "null") return "skin " + found + " kept";
  return "skin " + found + " towards " + target;
}

}  // namespace

std::string SummaryLine(const JsonObject& decisions, double monitorGamma) {
  std::vector<std::string> parts;
  if (Field(Member(decisions, "borders"), "found") == "true") parts.push_back("border found");
  if (const std::string levels = Member(decisions, "levels"); !levels.empty()) parts.push_back(Levels(levels));
  // The estimate decides whether gamma is mentioned; the number shown is the working gamma.
  if (const std::string estimate = Member(decisions, "estimatedGamma"); !estimate.empty())
    parts.push_back(Gamma(Member(decisions, "workingGamma"), monitorGamma));
  if (const std::string contrast = Member(decisions, "contrast"); !contrast.empty())
    parts.push_back(Field(contrast, "applied") == "true" && std::atoi(Field(contrast, "amountPercent").c_str()) > 0
                        ? "contrast +"
                        : "contrast kept");
  if (const std::string sharpen = Member(decisions, "sharpen"); !sharpen.empty()) {
    const std::string amount = Field(sharpen, "amount");
    // An absent amount is an empty string, which atoi reads as 0, hence "not sharpened".
    parts.push_back(std::atoi(amount.c_str()) > 0 ? "sharpened " + amount + " %" : "not sharpened");
  }
  if (const std::string skin = Member(decisions, "skin"); !skin.empty()) parts.push_back(Skin(skin));
  std::string line;
  for (const std::string& p : parts) line += (line.empty() ? "" : ", ") + p;
  return line.empty() ? "nothing changed" : line;
}

}  // namespace lustrado::cli
