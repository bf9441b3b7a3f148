// The codecs the registry (photo/formats.cpp) lists, one file each.
#pragma once
#include "photo/formats.h"

namespace lustrado::photo {

extern const Codec kJpegCodec;
extern const Codec kPngCodec;
extern const Codec kTiffCodec;
extern const Codec kPnmCodec;

}  // namespace lustrado::photo
