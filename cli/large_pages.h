// Large pages for the tool's big blocks: the photo and the full-size planes.
#pragma once
#include <cstdint>

namespace lustrado::cli {

// Asks the system to back the 2 MiB-aligned part of a block that nothing
// has touched yet with large pages. A 24-megapixel correction otherwise
// takes some forty thousand page faults, each a trip into the system that
// costs more than clearing its page. Only advice: where the system has no
// large pages to give, the block keeps small ones.
void AdviseLargePages(void* block, uint64_t bytes);

}  // namespace lustrado::cli
