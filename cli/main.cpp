#include "cli/tool.h"

int main(int argc, char** argv) { return lustrado::cli::RunTool(argc, argv); }
