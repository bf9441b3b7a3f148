// One file of the batch: read, checked for the mark of an earlier
// correction, corrected, written with the mark (and its before/after image),
// with the tool's messages and progress bar.
#pragma once
#include <string>

#include "cli/batch.h"
#include "cli/options.h"
#include "host/settings.h"

namespace lustrado::cli {

Outcome CorrectOne(const Job& job, const Context& context);

}  // namespace lustrado::cli
