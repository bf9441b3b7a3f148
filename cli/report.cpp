/*
 * Fills JSON objects for the batch report: a finished entry, already turned to text, for a file
 * whose worker gave no result, and the descriptive members of a photograph that was read, added to
 * an object the caller keeps extending.
 */
#include "cli/report.h"

namespace lustrado::cli {

using namespace photo;

using hosting::JsonObject;
using hosting::JsonString;

std::string LostEntry(const Job& job, const std::string& reason) {
  JsonObject entry;
  entry.Set("input", JsonString(job.input));
  entry.Set("output", JsonString(job.output));
  entry.Set("error", JsonString(reason));
  return entry.Text(4);
}

void DescribePhoto(JsonObject& entry, const Photo& photo, const AdjustmentSettings& settings, const SkipSet& skip) {
  entry.Set("width", std::to_string(photo.width));
  entry.Set("height", std::to_string(photo.height));
  if (photo.orientation != 1) entry.Set("orientation", std::to_string(photo.orientation));
  entry.Set("settings", hosting::SettingsJson(settings));
  entry.Set("skipped", hosting::SkippedJson(skip));
}

}  // namespace lustrado::cli
