#include <malloc.h>

#include "base/memory.h"
#include "cli/large_pages.h"
#include "cli/tool.h"

int main(int argc, char** argv) {
  // The correction allocates and frees planes and band buffers of up to tens
  // of megabytes, pass after pass. Taken from the heap and kept there when
  // freed, they reuse pages already mapped; mapped afresh each time, every
  // page would have to be cleared by the system again. Larger blocks (the
  // image itself) are still mapped on their own and returned when freed.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  lustrado::SetLargeBlockAdvice(lustrado::cli::AdviseLargePages);
  return lustrado::cli::RunTool(argc, argv);
}
