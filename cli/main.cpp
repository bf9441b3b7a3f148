#include "base/memory.h"
#include "cli/tool.h"
#include "photo/large_pages.h"

int main(int argc, char** argv) {
  lustrado::photo::KeepPlanesOnTheHeap();
  lustrado::SetLargeBlockAdvice(lustrado::photo::AdviseLargePages);
  return lustrado::cli::RunTool(argc, argv);
}
