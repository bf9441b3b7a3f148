// The tool's binary PNM decoder on any binary PNM file (see photo_fuzz.h for the properties).
#include "fuzz/photo_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return lustrado::fuzzing::FuzzPhoto(lustrado::photo::FileFormat::pnm, data, size);
}
