// Turning a photograph's stored pixels upright.
#pragma once
#include "photo/photo.h"

namespace lustrado::photo {

// Turns stored pixels upright for an EXIF orientation 1..8: rgb, alpha and
// the 16-bit samples alike.
void ApplyOrientation(Photo& photo, int orientation);

}  // namespace lustrado::photo
