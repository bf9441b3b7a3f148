// The line -v prints for each file: what the correction did, in words.
#pragma once
#include <string>

#include "hosting/report.h"

namespace lustrado::cli {

// From the decisions the report holds, e.g. "cast removed (white 255,240,216),
// brightened (gamma 1.31), contrast +, sharpened 158 %, no skin". Parts that
// were skipped are left out; monitorGamma is where the display step ends
// (0 when it was skipped).
std::string SummaryLine(const hosting::JsonObject& decisions, double monitorGamma);

}  // namespace lustrado::cli
