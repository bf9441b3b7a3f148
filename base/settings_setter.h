// How the settings reach each stage: the 32-byte record as eight 32-bit words,
// with the address of the stage's own parameter block.
//   word 0: contrastEnhancement (low half), colorCorrection (high half)
//   word 1: sharpening (low), noiseSuppression (high)
//   words 2-3: imageGamma; words 4-5: monitorGamma (IEEE doubles, little-endian)
//   word 6: prefSkinR bits 0-7, prefSkinG 8-15, prefSkinB 16-23; word 7 unused
#pragma once
#include <cstdint>
#include <cstring>

namespace lustrado {

struct SettingsWords {
  uint32_t w[8];
};

using ParameterSetter = void (*)(SettingsWords words, void* parameterBlock);

inline int16_t ContrastStrengthOf(const SettingsWords& s) { return static_cast<int16_t>(s.w[0] & 0xFFFF); }
inline int16_t ColorCorrectionOf(const SettingsWords& s) { return static_cast<int16_t>(s.w[0] >> 16); }
inline int16_t SharpeningOf(const SettingsWords& s) { return static_cast<int16_t>(s.w[1] & 0xFFFF); }
inline int16_t NoiseSuppressionOf(const SettingsWords& s) { return static_cast<int16_t>(s.w[1] >> 16); }
inline double ImageGammaOf(const SettingsWords& s) {
  double g;
  std::memcpy(&g, &s.w[2], sizeof g);
  return g;
}
inline double MonitorGammaOf(const SettingsWords& s) {
  double g;
  std::memcpy(&g, &s.w[4], sizeof g);
  return g;
}
inline uint32_t PrefSkinPackedOf(const SettingsWords& s) { return s.w[6] & 0xFFFFFF; }

}  // namespace lustrado
