// Large pages for a host's big blocks: the photo and the full-size planes.
#pragma once
#include <cstdint>

namespace lustrado::photo {

// Asks the system to back the 2 MiB-aligned part of a block that nothing
// has touched yet with large pages. A 24-megapixel correction otherwise
// takes some forty thousand page faults, each a trip into the system that
// costs more than clearing its page. Only advice: where the system has no
// large pages to give, the block keeps small ones.
void AdviseLargePages(void* block, uint64_t bytes);

// Maps every page of a block that nothing has touched yet, on the passes'
// threads at once (writing zeros). The system clears each fresh page as it
// maps it, which for a photograph of tens of megabytes takes long enough to
// share out, instead of leaving it all to the first pass over the block.
void MapPagesNow(void* block, uint64_t bytes);

// The correction allocates and frees planes and band buffers of up to tens
// of megabytes, pass after pass. Taken from the heap and kept there when
// freed, they reuse pages already mapped; mapped afresh each time, every
// page would have to be cleared by the system again. Larger blocks (the
// image itself) are still mapped on their own and returned when freed.
// Process-wide: for processes that correct photograph after photograph.
void KeepPlanesOnTheHeap();

}  // namespace lustrado::photo
