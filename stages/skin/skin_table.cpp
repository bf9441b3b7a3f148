#include "stages/skin/skin_table.h"

#include <cstdio>
#include <cstring>

#include "base/memory.h"
#include "image/walkers.h"
#include "platform/platform.h"

namespace lustrado {

namespace {

SkinProbabilityTable gTable;

constexpr uint32_t kSmallTable = 4096;   // 4 bits per channel
constexpr uint32_t kLargeTable = 32768;  // 5 bits per channel
constexpr uint8_t kLargestLikelihood = 100;

// Room for a full path in any of the messages.
char gMessage[platform::kPathCapacity + 64];

void ShowSkinWarning(const char* format, const char* path) {
  std::snprintf(gMessage, sizeof gMessage, format, path);
  platform::ShowMessage(nullptr, gMessage, "Skin", platform::MessageIcon::warning, platform::MessageButtons::ok);
}

int32_t BitsOfSize(uint32_t size) { return size == kLargeTable ? 5 : size == kSmallTable ? 4 : 0; }

// Copies the built-in table; memFullErr, or openErr when the module has none
// of a table's size (the caller then reports it as an unopenable file).
Status LoadBuiltInTable() {
  const platform::ResourceBytes resource = platform::FindCustomResource("MPRO", 1);
  const int32_t bits = resource.data != nullptr ? BitsOfSize(resource.size) : 0;
  if (bits == 0) return openErr;
  auto* cells = static_cast<uint8_t*>(AllocateBlock(resource.size));
  if (cells == nullptr) return memFullErr;
  std::memcpy(cells, resource.data, resource.size);
  gTable.cells = cells;
  gTable.bits = bits;
  return noErr;
}

Status LoadTableFile(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    ShowSkinWarning("Error opening file %s!", path);
    return openErr;
  }
  ScopeExit close([file] { std::fclose(file); });
  const long end = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
  const int32_t bits = end > 0 ? BitsOfSize(static_cast<uint32_t>(end)) : 0;
  if (bits == 0) {
    ShowSkinWarning("Size of file %s is not correct!", path);
    return badArgumentErr;
  }
  const auto size = static_cast<uint32_t>(end);
  auto* cells = static_cast<uint8_t*>(AllocateBlock(size));
  if (cells == nullptr) return memFullErr;
  if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(cells, 1, size, file) != size) {
    ReleaseBlock(cells);
    ShowSkinWarning("Error reading file %s!", path);
    return readErr;
  }
  // The threshold search counts likelihoods 0 to 100 only.
  for (uint32_t i = 0; i < size; ++i) {
    if (cells[i] > kLargestLikelihood) {
      ReleaseBlock(cells);
      ShowSkinWarning("File %s holds a likelihood above 100!", path);
      return badArgumentErr;
    }
  }
  gTable.cells = cells;
  gTable.bits = bits;
  return noErr;
}

}  // namespace

const SkinProbabilityTable& LoadedSkinTable() { return gTable; }

Status LoadSkinTable(const char* path) {
  FreeSkinTable();
  if (path == nullptr || path[0] == '\0') {
    const Status status = LoadBuiltInTable();
    if (status != openErr) return status;
    path = "";  // reported as a file that cannot be opened, with an empty name
  }
  return LoadTableFile(path);
}

void FreeSkinTable() {
  ReleaseBlock(gTable.cells);
  gTable = SkinProbabilityTable{};
}

uint8_t NearestLikelihood(const uint8_t* cells, int32_t bits, uint32_t r, uint32_t g, uint32_t b) {
  const int32_t shift = 8 - bits;
  return cells[((r >> shift) << (2 * bits)) | ((g >> shift) << bits) | (b >> shift)];
}

namespace {

// Where a channel value falls between two cell centres.
struct Axis {
  uint32_t lo, hi;  // cells
  uint32_t f;       // weight of hi; s - f is the weight of lo
};

// The cells are powers of two wide: shifts and masks, not divisions.
Axis AxisOf(uint32_t v, int32_t bits) {
  const int32_t shift = 8 - bits;
  const uint32_t s = 1u << shift;
  const uint32_t h = s / 2;
  const uint32_t levels = 1u << bits;
  Axis a;
  a.lo = v < h ? 0 : (v - h) >> shift;
  a.hi = v >= 256 - h ? levels - 1 : (v + h) >> shift;
  a.f = (v + h) & (s - 1);
  return a;
}

// The weighted sum of the eight cells around a colour, the weights in
// steps of 1/s along each axis.
inline uint32_t TrilinearSum(const uint8_t* cells, int32_t bits, const Axis& ar, const Axis& ag, const Axis& ab) {
  const uint32_t s = 1u << (8 - bits);
  auto cell = [&](uint32_t i, uint32_t j, uint32_t k) -> uint32_t {
    return cells[(i << (2 * bits)) | (j << bits) | k];
  };
  // Along blue for the four red/green corners, then green, then red.
  auto alongBlue = [&](uint32_t i, uint32_t j) { return cell(i, j, ab.lo) * (s - ab.f) + cell(i, j, ab.hi) * ab.f; };
  auto alongGreen = [&](uint32_t i) { return alongBlue(i, ag.lo) * (s - ag.f) + alongBlue(i, ag.hi) * ag.f; };
  return alongGreen(ar.lo) * (s - ar.f) + alongGreen(ar.hi) * ar.f;
}

}  // namespace

uint8_t TrilinearLikelihood(const uint8_t* cells, int32_t bits, uint32_t r, uint32_t g, uint32_t b) {
  const uint32_t sum = TrilinearSum(cells, bits, AxisOf(r, bits), AxisOf(g, bits), AxisOf(b, bits));
  return static_cast<uint8_t>(sum >> (3 * (8 - bits)));
}

Status SkinLikelihood(const ImageView& source, ImageView& destination, int32_t interpolate,
                      ProgressCallback progress) {
  if (gTable.bits != 4 && gTable.bits != 5) return badArgumentErr;
  const PrepareResult prepared = PrepareDestination(source, kindColor, destination, kindPlane8);
  if (prepared.status != noErr) return prepared.status;
  const uint8_t* cells = gTable.cells;
  const int32_t bits = gTable.bits;
  const ImageView pixels = NormalizedColor(source);
  Status status;
  if (interpolate != 0) {
    // Where each channel value falls, found once for all the pixels.
    Axis axes[256];
    for (uint32_t v = 0; v < 256; ++v) axes[v] = AxisOf(v, bits);
    const int32_t cube = 3 * (8 - bits);
    status = WalkRowPairs(
        pixels, destination,
        [cells, bits, &axes, cube](const uint8_t* src, uint8_t* dst, uint32_t count, int32_t srcStep,
                                   int32_t dstStep) {
          for (uint32_t i = 0; i < count; ++i, src += srcStep, dst += dstStep)
            *dst = static_cast<uint8_t>(TrilinearSum(cells, bits, axes[src[0]], axes[src[1]], axes[src[2]]) >> cube);
        },
        progress);
  } else {
    status = WalkRowPairs(
        pixels, destination,
        [cells, bits](const uint8_t* src, uint8_t* dst, uint32_t count, int32_t srcStep, int32_t dstStep) {
          for (uint32_t i = 0; i < count; ++i, src += srcStep, dst += dstStep)
            *dst = NearestLikelihood(cells, bits, src[0], src[1], src[2]);
        },
        progress);
  }
  ReleaseOnFailure(destination, status, prepared.allocatedHere);
  return status;
}

}  // namespace lustrado
