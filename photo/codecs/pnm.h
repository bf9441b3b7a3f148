// Binary PNM (P5 grey, P6 colour, 8 or 16 bits): the header parser and the
// PPM header, which the input streaming and the writing of a PPM straight
// from the photo use beside the codec.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "photo/photo.h"

namespace lustrado::photo {

struct PnmHeader {
  char type = 0;  // '5' or '6'
  uint32_t width = 0, height = 0, maxval = 0;
  size_t raster = 0;  // where the samples begin: after the single white-space character
};

// Parses a binary PNM header from the first n bytes of a file. `more` is set
// when the answer rests on where those bytes end, so that more of the file
// could change it; on the whole file the answer is final. The raster may lie
// beyond n (a file that ends in the header).
bool ParsePnmHeader(const uint8_t* b, size_t n, PnmHeader& h, std::string& error, bool& more);

// The header of a PNM file of the photo; true when it is a PPM (the photo's
// rgb as it is follows it), false for a PGM.
bool PpmHeaderFor(const Photo& p, const WriteOptions& o, std::string& header);

}  // namespace lustrado::photo
