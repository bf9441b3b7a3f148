#include "photo/mark.h"

#include "hosting/report.h"

namespace lustrado::photo {

std::string MarkSettings(const AdjustmentSettings& s, const hosting::PartSet& skipped) {
  using hosting::JsonNumber;
  std::string text = "--contrast " + std::to_string(s.contrastEnhancement) + " --color " +
                     std::to_string(s.colorCorrection) + " --sharpen " + std::to_string(s.sharpening) + " --noise " +
                     std::to_string(s.noiseSuppression) + " --image-gamma " + JsonNumber(s.imageGamma) +
                     " --monitor-gamma " + JsonNumber(s.monitorGamma) + " --skin " + std::to_string(s.prefSkinR) +
                     "," + std::to_string(s.prefSkinG) + "," + std::to_string(s.prefSkinB);
  bool first = true;
  for (const hosting::PartName& p : hosting::kPartNames) {
    if (!skipped.Has(p.part)) continue;
    text += std::string(first ? " --skip " : ",") + p.name;
    first = false;
  }
  return text;
}

}  // namespace lustrado::photo
