// The skin likelihood table loader on any file: a table loads exactly when
// the file has a table's size and holds likelihoods of at most 100, and then
// holds the file's bytes; every refusal (a running-out of memory included)
// leaves no table loaded, the one loaded before released, and nothing leaked.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/memory.h"
#include "fuzz/fuzz_support.h"
#include "image/image_view.h"
#include "platform/platform.h"
#include "stages/skin/skin_table.h"

namespace {

using lustrado::fuzzing::Check;

int gMessages = 0;

void CheckNothingLoaded() {
  Check(lustrado::LoadedSkinTable().cells == nullptr, "a refused table leaves no cells");
  Check(lustrado::LoadedSkinTable().bits == 0, "a refused table leaves no bits");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lustrado;
  static const std::string path = fuzzing::ScratchDirectory("skin_table") + "/table.bin";
  static const bool quiet = [] {
    fuzzing::CountSkinMessages(gMessages);
    return true;
  }();
  (void)quiet;
  fuzzing::WriteScratch(path, data, size);

  const int32_t bits = size == 4096 ? 4 : size == 32768 ? 5 : 0;
  const uint8_t largest = size > 0 ? *std::max_element(data, data + size) : 0;
  const bool loadable = bits != 0 && largest <= 100;

  // Over the built-in table, which any outcome must release.
  Check(LoadSkinTable("") == noErr, "the built-in table loads");
  gMessages = 0;
  const Status status = LoadSkinTable(path.c_str());
  const SkinProbabilityTable& table = LoadedSkinTable();
  if (!loadable) {
    Check(status == badArgumentErr, "a file of another size or with a likelihood above 100 is refused as incorrect");
    Check(gMessages == 1, "a refused file is reported once");
    CheckNothingLoaded();
    return 0;
  }
  Check(status == noErr, "a table of the right size and range loads");
  Check(gMessages == 0, "a loaded table is not reported");
  Check(table.bits == bits && table.cells != nullptr, "the size decides the bits");
  Check(std::memcmp(table.cells, data, size) == 0, "the table holds the file's bytes");

  // The likelihood image of colours taken from the file: the nearest cell's
  // byte, and never above the table's largest value when interpolated.
  constexpr uint32_t kCols = 64;
  uint8_t colors[kCols * 3];
  for (uint32_t i = 0; i < kCols * 3; ++i) colors[i] = data[(i * 131) % size];
  for (const int32_t interpolate : {0, 1}) {
    ImageView likelihood;
    Check(SkinLikelihood(Color(colors, 1, kCols, 3, 0, kCols * 3, 3), likelihood, interpolate, SilentProgress) ==
              noErr,
          "a loaded table maps a colour image");
    ViewGuard release(likelihood);
    for (uint32_t x = 0; x < kCols; ++x) {
      const uint8_t* c = colors + 3 * x;
      const uint8_t v = likelihood.data[x];
      if (interpolate == 0)
        Check(v == table.cells[((c[0] >> (8 - bits)) << (2 * bits)) | ((c[1] >> (8 - bits)) << bits) |
                               (c[2] >> (8 - bits))],
              "the nearest mapping gives the pixel's cell");
      else
        Check(v <= largest, "the interpolated likelihood stays within the table's values");
    }
  }

  // Memory running out at the table's allocation: no table, nothing leaked.
  FreeSkinTable();
  FailAllocationAfter(1);
  const Status starved = LoadSkinTable(path.c_str());
  FailAllocationAfter(0);
  Check(starved == memFullErr, "no memory for the table is reported as such");
  CheckNothingLoaded();
  return 0;
}
