#include "base/memory.h"
#include "base/parallel.h"
#include "cli/tool.h"
#include "photo/large_pages.h"

int main(int argc, char** argv) {
  lustrado::photo::KeepPlanesOnTheHeap();
  // Photograph after photograph on the same worker threads.
  lustrado::KeepPassWorkers(true);
  lustrado::SetLargeBlockAdvice(lustrado::photo::AdviseLargePages);
  return lustrado::cli::RunTool(argc, argv);
}
