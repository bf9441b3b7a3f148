// The skin-colour likelihood table: how likely a colour is to be skin, 0 to
// 100, on a regular grid over the RGB cube (4 or 5 bits per channel, red
// slowest, blue fastest), and the likelihood image it gives a colour image.
#pragma once
#include <cstdint>

#include "base/progress.h"
#include "base/status.h"
#include "image/image_view.h"

namespace lustrado {

// The table the loader holds (one instance).
struct SkinProbabilityTable {
  uint8_t* cells = nullptr;  // null when none is loaded
  int32_t bits = 0;          // 4 or 5; 0 when none is loaded
};

const SkinProbabilityTable& LoadedSkinTable();

// An empty path selects the built-in table (resource MPRO #1); otherwise a
// raw table file of 4096 or 32768 bytes. Problems are shown in a message
// box captioned "Skin" and leave no table loaded.
[[nodiscard]] Status LoadSkinTable(const char* path);
void FreeSkinTable();

// The likelihood image of a colour view (kind 3) into a kind-1 destination,
// allocated here when invalid (and released again when the mapping fails).
// interpolate != 0: trilinear between cell centres; 0: the pixel's cell.
[[nodiscard]] Status SkinLikelihood(const ImageView& source, ImageView& destination, int32_t interpolate,
                                    ProgressCallback progress);

// One colour through the two mappings (table of the given bits).
uint8_t NearestLikelihood(const uint8_t* cells, int32_t bits, uint32_t r, uint32_t g, uint32_t b);
uint8_t TrilinearLikelihood(const uint8_t* cells, int32_t bits, uint32_t r, uint32_t g, uint32_t b);

}  // namespace lustrado
