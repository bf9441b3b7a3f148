// The tool's report entries (one per input), built on the hosting layer's
// JSON and decision record so that every host describes a photograph alike.
#pragma once
#include <string>

#include "cli/batch.h"
#include "cli/options.h"
#include "host/settings.h"
#include "hosting/report.h"
#include "photo/image_io.h"

namespace lustrado::cli {

// The entry of a file whose worker ended without giving one.
std::string LostEntry(const Job& job, const std::string& reason);

// What an entry says of a photograph once it is read: its size, its
// orientation when it was not upright, the settings and the parts left out.
void DescribePhoto(hosting::JsonObject& entry, const photo::Photo& photo, const AdjustmentSettings& settings,
                   const SkipSet& skip);

}  // namespace lustrado::cli
