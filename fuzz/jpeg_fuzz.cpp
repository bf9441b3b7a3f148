// The tool's JPEG decoder on any JPEG file (see photo_fuzz.h for the properties).
#include "fuzz/photo_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return lustrado::fuzzing::FuzzPhoto(lustrado::photo::FileFormat::jpeg, data, size);
}
