// The pixels one run corrects, for either GIMP: the drawable's area read
// from its GEGL buffer as the module's R'G'B' u8, and the corrected colour
// written back at the drawable's own precision with its alpha untouched:
// deeper samples keep their steps between 8-bit levels (image/deep_samples.h).
// Greyscale is corrected as colour and returned as grey, as the tool does.
// Only babl and GEGL are used here, so both plug-ins share it whole.
#pragma once
#include <babl/babl.h>
#include <gegl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/status.h"
#include "gimp/plugin_host.h"

namespace lustrado::gimp {

struct Area {
  int x = 0, y = 0, width = 0, height = 0;
};

// How the drawable's samples are carried: 8-bit ones as they are, deeper
// integer ones as 16 bits, floating-point ones as floats.
enum class Depth { eight, sixteen, floating };
Depth DepthOf(const Babl* native);

class RegionPixels {
 public:
  // native: the drawable's format; grey: a greyscale drawable.
  RegionPixels(const Babl* native, bool grey, const Area& area);

  // Reads the area from the drawable's buffer; false when memory runs out.
  bool Read(GeglBuffer* source);
  // Corrects the colour through the module and carries the result to the
  // samples of the drawable's precision.
  [[nodiscard]] Status Correct(ModuleSession& session);
  // The corrected area into target (the shadow buffer) in the drawable's
  // format; alpha is copied from source byte for byte.
  void Write(GeglBuffer* source, GeglBuffer* target) const;
  // Part of the corrected area (in image coordinates, within the area) as
  // 8-bit samples of format `display`, for a preview.
  void Render(GeglBuffer* source, const Area& part, const Babl* display, uint8_t* out, int rowstride) const;

  const Area& area() const { return area_; }

 private:
  // One band of rows of the corrected area in the drawable's format.
  void Compose(GeglBuffer* source, const Area& part, uint8_t* native) const;
  const uint8_t* Samples(int x, int y) const;

  const Babl* native_;
  const Babl* colour_;  // what the corrected samples are: R'G'B' or Y' at the kept depth
  bool grey_;
  Depth depth_;
  Area area_;
  int channels_;        // of the kept samples: 3, or 1 for grey
  int sampleBytes_;     // 1, 2 or 4
  std::vector<uint8_t> rgb_;      // the module's R'G'B' u8
  std::vector<uint8_t> samples_;  // the drawable's colour at the kept depth, corrected by Correct
};

}  // namespace lustrado::gimp
