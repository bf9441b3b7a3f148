// Photographs with more than 8 bits per sample: the correction is found and
// applied on 8-bit samples, and then carried to the deep ones as a
// difference, so that the gradations between two 8-bit steps survive.
//
// The rule, for every colour sample: q is the deep sample reduced to 8 bits,
// c what the correction made of q; the deep sample moves by c - q whole
// 8-bit steps (257 for 16 bits, 1/255 for floating point). A deep sample
// that is an exact 8-bit step (257 q, q / 255) therefore becomes exactly
// 257 c or c / 255, and its distance from the nearest step is kept.
#pragma once
#include <cstddef>
#include <cstdint>

namespace lustrado {

// Nearest 8-bit sample: round(v * 255 / 65535).
inline uint8_t ReduceSample16(uint16_t v) { return static_cast<uint8_t>((v * 255u + 32767u) / 65535u); }
// Nearest 8-bit sample of a floating-point one on the 0..1 scale, limited to 0..255.
uint8_t ReduceSampleFloat(float v);

// Both functions walk `pixels` pixels of `colours` consecutive samples; the
// steps are the distances, in samples, from one pixel to the next (3 and 3
// for packed R, G, B; 4 for R, G, B, A, whose alpha is left alone).
void ReduceSamples16(const uint16_t* deep, size_t deepStep, uint8_t* eight, size_t eightStep, size_t pixels,
                     int colours);
void ReduceSamplesFloat(const float* deep, size_t deepStep, uint8_t* eight, size_t eightStep, size_t pixels,
                        int colours);

// Moves each deep sample by (corrected - its reduction) 8-bit steps; 16-bit
// results are kept within 0..65535, floating-point ones are not limited.
void CarryCorrection16(uint16_t* deep, size_t deepStep, const uint8_t* corrected, size_t correctedStep,
                       size_t pixels, int colours);
void CarryCorrectionFloat(float* deep, size_t deepStep, const uint8_t* corrected, size_t correctedStep,
                          size_t pixels, int colours);

}  // namespace lustrado
