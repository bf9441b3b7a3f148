/*
 * Writes the adjustment settings out as command-line options in a fixed order, followed by the
 * parts that were skipped.
 */
#include "photo/mark.h"

#include <vector>

#include "hosting/report.h"

namespace lustrado::photo {

std::string MarkSettings(const AdjustmentSettings& s, const hosting::PartSet& skipped) {
  using hosting::JsonNumber;
  // Every setting is spelled out, whatever its value, so the text can be read without knowing any
  // defaults.
  std::string text = "--contrast " + std::to_string(s.contrastEnhancement) + " --color " +
                     std::to_string(s.colorCorrection) + " --sharpen " + std::to_string(s.sharpening) + " --noise " +
                     std::to_string(s.noiseSuppression) + " --image-gamma " + JsonNumber(s.imageGamma) +
                     " --monitor-gamma " + JsonNumber(s.monitorGamma) + " --skin " + std::to_string(s.prefSkinR) +
                     "," + std::to_string(s.prefSkinG) + "," + std::to_string(s.prefSkinB);
  const std::vector<const char*> names = hosting::PartNamesIn(skipped);
  // The option goes before the first name and commas before the others: parts a and b give "
  // --skip a,b", and with none skipped the option is absent.
  for (size_t i = 0; i < names.size(); ++i) text += std::string(i ? "," : " --skip ") + names[i];
  return text;
}

}  // namespace lustrado::photo
