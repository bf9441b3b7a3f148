// The six stage slots, named once. A slot's place in the stage table and
// its parameter block's place in the configuration both follow from it.
#pragma once

namespace lustrado {

// In the order the runner calls them.
enum class Slot : int {
  levels,    // levels and colour cast
  gamma,     // gamma estimation and saturation compensation
  contrast,  // contrast equalisation
  unused,    // always empty
  skin,      // skin-tone correction
  sharpen,   // sharpening and noise suppression
};

inline constexpr int kStageSlots = 6;

// Position in PipelineConfig::stages.
constexpr int StageIndex(Slot slot) { return static_cast<int>(slot); }

// Positions in PipelineConfig::parameterBlocks: the border block first, then
// the stages' blocks, the gamma stage's ahead of the levels stage's (the
// order the fan-out fills them in); 4 and 5 are not used.
inline constexpr int kBorderBlockIndex = 0;
inline constexpr int kParameterBlockCount = 8;
constexpr int BlockIndex(Slot slot) {
  switch (slot) {
    case Slot::levels: return 2;
    case Slot::gamma: return 1;
    case Slot::contrast: return 3;
    case Slot::unused: return 4;
    case Slot::skin: return 6;
    case Slot::sharpen: return 7;
  }
  return 5;
}

}  // namespace lustrado
