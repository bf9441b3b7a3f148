#include "base/memory.h"
#include "cli/large_pages.h"
#include "cli/tool.h"

int main(int argc, char** argv) {
  lustrado::cli::KeepPlanesOnTheHeap();
  lustrado::SetLargeBlockAdvice(lustrado::cli::AdviseLargePages);
  return lustrado::cli::RunTool(argc, argv);
}
