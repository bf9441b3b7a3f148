#include "base/memory.h"
#include "base/parallel.h"
#include "cli/large_pages.h"
#include "cli/tool.h"

int main(int argc, char** argv) {
  lustrado::cli::KeepPlanesOnTheHeap();
  // Photograph after photograph on the same worker threads.
  lustrado::KeepPassWorkers(true);
  lustrado::SetLargeBlockAdvice(lustrado::cli::AdviseLargePages);
  return lustrado::cli::RunTool(argc, argv);
}
