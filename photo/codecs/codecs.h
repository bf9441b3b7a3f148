// The codecs the registry (photo/formats.cpp) lists, one file each.
#pragma once
#include <cstdint>

#include "photo/formats.h"

namespace lustrado::photo {

extern const Codec kJpegCodec;
extern const Codec kPngCodec;
extern const Codec kTiffCodec;
extern const Codec kPnmCodec;

// Bands of JPEG rows decoded so far on threads of their own, for tests.
uint64_t JpegBandsDecoded();
// Bands of JPEG files coded on threads of their own so far, for tests.
uint64_t JpegBandsEncoded();

}  // namespace lustrado::photo
