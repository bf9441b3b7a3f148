// The parts of the correction a host may leave out, by the names users give
// them (the tool's --skip, the report's "skipped", the Python keyword).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/driver.h"

namespace lustrado::hosting {

enum class Part : uint8_t { levels, gamma, contrast, skin, sharpen, borders, displayGamma };

inline constexpr int kPartCount = 7;

struct PartName {
  Part part;
  const char* name;
};

// In the order the names are listed and reported.
inline constexpr PartName kPartNames[kPartCount] = {
    {Part::levels, "levels"},   {Part::gamma, "gamma"},     {Part::contrast, "contrast"},
    {Part::skin, "skin"},       {Part::sharpen, "sharpen"}, {Part::borders, "borders"},
    {Part::displayGamma, "display-gamma"},
};

const char* PartNameOf(Part part);
// False when the name is none of the parts'.
bool PartFromName(const std::string& name, Part& part);
// "levels, gamma, contrast, skin, sharpen, borders, display-gamma"
std::string PartNameList();

class PartSet {
 public:
  PartSet& Add(Part part) {
    bits_ |= 1u << static_cast<unsigned>(part);
    return *this;
  }
  bool Has(Part part) const { return (bits_ >> static_cast<unsigned>(part)) & 1u; }
  bool Any() const { return bits_ != 0; }
  bool operator==(const PartSet&) const = default;

 private:
  uint32_t bits_ = 0;
};

// The names of the parts in the set, in the order of kPartNames.
std::vector<const char*> PartNamesIn(const PartSet& parts);

// The run options that leave the parts out.
RunOptions SkippingRunOptions(const PartSet& skip);

}  // namespace lustrado::hosting
