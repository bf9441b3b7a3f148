// The host's records as the module sees them: only the fields the module
// reads or writes, at the byte offsets the host uses, with padding in between.
// Windows hosts pack the filter record to 4 bytes for 32 and 64 bits alike, so
// on 64 bits its 8-byte pointers sit at offsets that are not multiples of 8
// (copy such a field before taking its address or binding a reference to it).
// The other records the host hands over keep natural alignment. The native
// build keeps natural alignment throughout: its layout is our own, shared by
// the module and the native hosts.
//
// How a host fills a FilterRecord for one run (zero the whole record first):
//   abortProc, progressProc  the host's procedures (may be null);
//   parameters               null on the first run; keep whatever the module
//                            stores here and hand it back on later runs;
//   filterRect               the rectangle to correct (top, left, bottom, right);
//   hostSig                  four characters naming the host ('LUST' = 0x4C555354);
//   monitor.gamma            the monitor gamma as 16.16 fixed point, 0 if unknown;
//   platformData             a HostPlatformData whose hwnd is the host window;
//   colorServices            the host's colour picker, or null.
// Then call the selectors Parameters (optional), Prepare, Start. After Start,
// point outData at the pixels of outRect (three interleaved 8-bit channels,
// R, G, B) with their row stride in outRowBytes and call Continue until it
// returns non-zero or leaves outRect empty; then call Finish.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/progress.h"

namespace lustrado {

using OSType = uint32_t;  // four characters, the first in the most significant byte
using Fixed = int32_t;    // 16.16 fixed point

struct HostRect {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
};

struct HostMonitor {
  Fixed gamma;
};

struct HostPlatformData {
  void* hwnd;  // the host window, parent of the module's dialogs
};

// The picker prompt: a length byte followed by up to 255 characters.
using Str255 = unsigned char[256];

struct ColorServicesInfo {
  int32_t infoSize;
  int16_t selector;
  int16_t sourceSpace;
  int16_t resultSpace;
  uint8_t reservedGamut[2];  // filled by the host; not read
  void* reservedSourceSpaceInfo;
  void* reservedResultSpaceInfo;
  int16_t colorComponents[4];
  void* reserved;
  union {
    unsigned char* pickerPrompt;
    void* any;
  } selectorParameter;
};

inline constexpr int16_t plugIncolorServicesChooseColor = 0;
inline constexpr int16_t plugIncolorServicesRGBSpace = 0;

using ColorServicesProc = int16_t (*)(ColorServicesInfo* info);

// The reservedN members are host fields the module never touches; some hold
// pointers, so their size follows the pointer width.
inline constexpr size_t kPointerSize = sizeof(void*);

#ifdef _WIN32
#pragma pack(push, 4)
#endif
struct FilterRecord {
  uint8_t reserved1[4];
  HostAbortProc abortProc;
  HostProgressProc progressProc;
  char** parameters;  // the parameter block, used as a handle: *parameters is the settings
  uint8_t reserved2[6];
  HostRect filterRect;
  uint8_t reserved3[18];
  int32_t bufferSpace;
  HostRect inRect;
  int16_t inLoPlane;
  int16_t inHiPlane;
  HostRect outRect;
  int16_t outLoPlane;
  int16_t outHiPlane;
  uint8_t reserved4[kPointerSize + 4];
  void* outData;
  int32_t outRowBytes;
  uint8_t reserved5[24 + kPointerSize];
  OSType hostSig;
  uint8_t reserved6[20 + kPointerSize];
  HostMonitor monitor;
  uint8_t reserved7[36];
  HostPlatformData* platformData;
  uint8_t reserved8[32 + 8 * kPointerSize];
  ColorServicesProc colorServices;
  uint8_t reserved9[192];  // the host's record goes on; the module never looks there
};
#ifdef _WIN32
#pragma pack(pop)
#endif

struct AboutRecord {
  HostPlatformData* platformData;
  uint8_t reserved[256 - kPointerSize];
};

// The selectors the host sends.
inline constexpr int16_t filterSelectorAbout = 0;
inline constexpr int16_t filterSelectorParameters = 1;
inline constexpr int16_t filterSelectorPrepare = 2;
inline constexpr int16_t filterSelectorStart = 3;
inline constexpr int16_t filterSelectorContinue = 4;
inline constexpr int16_t filterSelectorFinish = 5;

static_assert(offsetof(HostRect, left) == 2 && offsetof(HostRect, bottom) == 4 && offsetof(HostRect, right) == 6);
static_assert(offsetof(AboutRecord, platformData) == 0 && offsetof(HostPlatformData, hwnd) == 0);

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(FilterRecord, abortProc) == 4);
static_assert(offsetof(FilterRecord, progressProc) == 8);
static_assert(offsetof(FilterRecord, parameters) == 12);
static_assert(offsetof(FilterRecord, filterRect) == 22);
static_assert(offsetof(FilterRecord, bufferSpace) == 48);
static_assert(offsetof(FilterRecord, inRect) == 52);
static_assert(offsetof(FilterRecord, inLoPlane) == 60);
static_assert(offsetof(FilterRecord, inHiPlane) == 62);
static_assert(offsetof(FilterRecord, outRect) == 64);
static_assert(offsetof(FilterRecord, outLoPlane) == 72);
static_assert(offsetof(FilterRecord, outHiPlane) == 74);
static_assert(offsetof(FilterRecord, outData) == 84);
static_assert(offsetof(FilterRecord, outRowBytes) == 88);
static_assert(offsetof(FilterRecord, hostSig) == 120);
static_assert(offsetof(FilterRecord, monitor) == 148);
static_assert(offsetof(FilterRecord, platformData) == 188);
static_assert(offsetof(FilterRecord, colorServices) == 256);
static_assert(sizeof(FilterRecord) == 452);
static_assert(sizeof(AboutRecord) == 256);
static_assert(sizeof(ColorServicesInfo) == 36);
static_assert(offsetof(ColorServicesInfo, colorComponents) == 20);
static_assert(offsetof(ColorServicesInfo, selectorParameter) == 32);
#elif defined(_WIN64)
static_assert(offsetof(FilterRecord, abortProc) == 4);
static_assert(offsetof(FilterRecord, progressProc) == 12);
static_assert(offsetof(FilterRecord, parameters) == 20);
static_assert(offsetof(FilterRecord, filterRect) == 34);
static_assert(offsetof(FilterRecord, bufferSpace) == 60);
static_assert(offsetof(FilterRecord, inRect) == 64);
static_assert(offsetof(FilterRecord, inLoPlane) == 72);
static_assert(offsetof(FilterRecord, inHiPlane) == 74);
static_assert(offsetof(FilterRecord, outRect) == 76);
static_assert(offsetof(FilterRecord, outLoPlane) == 84);
static_assert(offsetof(FilterRecord, outHiPlane) == 86);
static_assert(offsetof(FilterRecord, outData) == 100);
static_assert(offsetof(FilterRecord, outRowBytes) == 108);
static_assert(offsetof(FilterRecord, hostSig) == 144);
static_assert(offsetof(FilterRecord, monitor) == 176);
static_assert(offsetof(FilterRecord, platformData) == 216);
static_assert(offsetof(FilterRecord, colorServices) == 320);
static_assert(sizeof(ColorServicesInfo) == 56);
static_assert(offsetof(ColorServicesInfo, colorComponents) == 32);
static_assert(offsetof(ColorServicesInfo, selectorParameter) == 48);
#elif UINTPTR_MAX != 0xFFFFFFFFFFFFFFFFu
#error "the host's records are laid out for 32-bit and 64-bit pointers only"
#endif

}  // namespace lustrado
