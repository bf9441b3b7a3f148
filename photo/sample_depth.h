// What becomes of a photograph's 16-bit samples: the correction made on its
// 8-bit ones carried over to them, and kept or dropped for an output format.
#pragma once
#include <string>
#include <vector>

#include "photo/photo.h"

namespace lustrado::photo {

// Carries the correction made on the 8-bit samples to the 16-bit ones (see
// image/deep_samples.h); nothing for an 8-bit photo.
void CarryCorrectionToDeep(Photo& photo);
// Decides, before anything is written, what becomes of a photograph's
// 16-bit samples in `format`: kept, or dropped with a warning where the
// format holds only 8 bits. False (with the reason) when the file's deep
// samples could be read only as 8-bit ones and the format would keep more.
// `shownOutput` names the output in the reason.
bool SettleDepthFor(FileFormat format, const std::string& shownOutput, Photo& photo, std::string& error,
                    std::vector<std::string>& warnings);

}  // namespace lustrado::photo
