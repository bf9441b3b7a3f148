/*
 * Answers questions about file formats by searching one fixed table of codecs: by format value, by
 * name or extension, or by the first bytes. A path is first cut down to its extension and then
 * looked up as a name. The lookups by format value go through CodecOf, whose null for an unknown
 * format becomes a neutral answer. The message texts are built from the same table, so they follow
 * it when a codec is added.
 */
#include "photo/formats.h"

#include "photo/codecs/codecs.h"

namespace lustrado::photo {
namespace {

// Signatures and names are tried in this order and the first match wins.
constexpr const Codec* kCodecs[] = {&kJpegCodec, &kPngCodec, &kTiffCodec, &kPnmCodec};

std::string Lower(std::string s) {
  // Changes ASCII letters only, so the result does not depend on the locale.
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

std::string ExtensionOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory: "a.b/photo" has no extension and gives an
  // empty string.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return Lower(path.substr(dot + 1));
}

// "a, b, c or d"
std::string Listing(const std::vector<std::string>& items, const char* conjunction = "or") {
  // Two items give "a or b", a single one stands alone and none gives an empty text.
  std::string text;
  for (size_t i = 0; i < items.size(); ++i)
    text += (i == 0 ? "" : i + 1 == items.size() ? std::string(" ") + conjunction + " " : ", ") + items[i];
  return text;
}

}  // namespace

std::span<const Codec* const> Codecs() { return kCodecs; }

const Codec* CodecOf(FileFormat format) {
  for (const Codec* c : kCodecs)
    if (c->format == format) return c;
  return nullptr;
}

FileFormat FormatFromExtension(const std::string& path) { return FormatFromName(ExtensionOf(path)); }

FileFormat FormatFromName(const std::string& name) {
  const std::string e = Lower(name);
  // The table's extensions begin with a dot, which `+ 1` steps over: "jpg" is compared with the
  // tail of ".jpg".
  for (const Codec* c : kCodecs)
    for (const char* extension : c->extensions)
      if (e == extension + 1) return c->format;
  return FileFormat::unknown;
}

int PnmTypeFromExtension(const std::string& path) {
  const std::string e = ExtensionOf(path);
  return e == "pgm" ? 5 : e == "ppm" ? 6 : 0;
}

FileFormat FormatFromSignature(const uint8_t* b, size_t n) {
  for (const Codec* c : kCodecs)
    if (c->signature(b, n)) return c->format;
  return FileFormat::unknown;
}

const char* FormatName(FileFormat f) {
  const Codec* c = CodecOf(f);
  return c ? c->name : "unknown";
}

const char* DefaultExtension(FileFormat f) {
  const Codec* c = CodecOf(f);
  return c ? c->extensions[0] : "";
}

bool HoldsDeepSamples(FileFormat format) {
  const Codec* c = CodecOf(format);
  return c && c->holdsDeepSamples;
}

std::string FormatListing(const char* conjunction) {
  std::vector<std::string> names;
  for (const Codec* c : kCodecs) names.emplace_back(c->describedAs);
  return Listing(names, conjunction);
}

std::string NotAPhotoMessage() { return "not a " + FormatListing("or") + " file"; }

std::string FormatNameList() {
  std::vector<std::string> names;
  for (const Codec* c : kCodecs) names.emplace_back(c->extensions[0] + 1);
  return Listing(names);
}

std::string ExtensionList() {
  std::vector<std::string> extensions;
  for (const Codec* c : kCodecs)
    for (size_t i = 0; i < c->listed; ++i) extensions.emplace_back(c->extensions[i]);
  return Listing(extensions);
}

}  // namespace lustrado::photo
