// What a corrected photograph is marked with (photo/photo.h's Mark), so that
// a later run of any host leaves it alone: the software and the settings.
#pragma once
#include <string>

#include "host/settings.h"
#include "hosting/parts.h"

namespace lustrado::photo {

// The name and version the tool prints and every host marks its outputs with.
inline constexpr const char* kToolVersion = "lustrado 1.0.0";

// The settings a corrected photograph is marked with, as the tool's options
// that give them ("--contrast 3 ... --skip levels,gamma").
std::string MarkSettings(const AdjustmentSettings& settings, const hosting::PartSet& skipped);

}  // namespace lustrado::photo
