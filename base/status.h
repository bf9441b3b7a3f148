// Status codes shared by the whole module. Every operation returns one; the
// first non-zero status ends the operation and is passed up unchanged.
#pragma once
#include <cstdint>

namespace lustrado {

using Status = int16_t;

inline constexpr Status noErr = 0;
inline constexpr Status userAbortStatus = 1;      // a progress poll answered non-zero
inline constexpr Status valleyMemErr = -1;        // valley analysis could not allocate
inline constexpr Status readErr = -19;            // skin data files
inline constexpr Status openErr = -23;
inline constexpr Status ioErr = -36;
inline constexpr Status memFullErr = -108;
inline constexpr Status userCanceledErr = -128;   // cancelled in a dialog
inline constexpr Status badArgumentErr = -200;    // wrong view kind, parameter out of range
inline constexpr Status tooManyRegionsErr = -201; // never leaves the skin estimation

}  // namespace lustrado
