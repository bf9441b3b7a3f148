/*
 * Translates parts between their enum values, their user-facing names and the run options that
 * leave them out. The name functions walk kPartNames, so lists and reports share its order.
 */
#include "hosting/parts.h"

namespace lustrado::hosting {

const char* PartNameOf(Part part) {
  for (const PartName& p : kPartNames)
    if (p.part == part) return p.name;
  return "";
}

bool PartFromName(const std::string& name, Part& part) {
  for (const PartName& p : kPartNames) {
    if (name == p.name) {
      // Written only on a match; an unknown name leaves the caller's value as it was.
      part = p.part;
      return true;
    }
  }
  return false;
}

std::string PartNameList() {
  std::string out;
  for (const PartName& p : kPartNames) out += (out.empty() ? "" : ", ") + std::string(p.name);
  return out;
}

std::vector<const char*> PartNamesIn(const PartSet& parts) {
  std::vector<const char*> names;
  for (const PartName& p : kPartNames)
    if (parts.Has(p.part)) names.push_back(p.name);
  return names;
}

RunOptions SkippingRunOptions(const PartSet& skip) {
  RunOptions options;
  // Which slot each stage part fills.
  constexpr struct {
    Part part;
    Slot slot;
  } kStageParts[] = {{Part::levels, Slot::levels},
                     {Part::gamma, Slot::gamma},
                     {Part::contrast, Slot::contrast},
                     {Part::skin, Slot::skin},
                     {Part::sharpen, Slot::sharpen}};
  for (const auto& s : kStageParts)
    if (skip.Has(s.part)) options.Skip(s.slot);
  // These two parts have no slot in the table above, so they travel as flags of their own. A new
  // part needs an entry there or a flag here to have an effect.
  options.skipBorders = skip.Has(Part::borders);
  options.skipDisplayGamma = skip.Has(Part::displayGamma);
  return options;
}

}  // namespace lustrado::hosting
