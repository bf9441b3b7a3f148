/*
 * Moves the adjustment settings between the INI file and the stages that use them, and supplies
 * their defaults. ReadSettings and WriteSettings copy the record through gStaging, because the key
 * table built from the schema points into that one object. Numbers in the file use a point
 * whatever the locale, while NumberDisplayText follows the user's conventions. SanitizeSettings
 * brings values into range after a read and again in SpreadSettings, which packs them into words
 * for the setters. As gStaging is shared, reads and writes must not overlap.
 */
#include "host/settings.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/settings_schema.h"
#include "pipeline/display_gamma.h"
#include "resources/strings.h"

namespace lustrado {

namespace {

constexpr uint8_t kDefaultSkin[3] = {233, 200, 181};

// The staging copy the key table points into (module state).
AdjustmentSettings gStaging{};

// The key table over the staging copy, one row per setting of the schema.
struct SettingsRows {
  IniKeyRow rows[kSettingCount];
  SettingsRows() {
    for (int i = 0; i < kSettingCount; ++i) {
      const SettingRow& s = kSettingsSchema[i];
      // Each field pointer is the staging address plus the schema's offset, so the rows serve
      // gStaging alone and never a caller's record.
      rows[i] = {s.iniKey, SettingIniType(s), reinterpret_cast<char*>(&gStaging) + s.offset,
                 static_cast<uint32_t>(SettingSize(s))};
    }
  }
};
const SettingsRows kSettingsRows;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Decimal integer as the C library reads it: blanks, sign, digits up to the
// first other character; no digits give 0. Wraps instead of overflowing.
int32_t ParseDecimalInteger(const char* text) {
  while (IsSpace(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  // Unsigned arithmetic makes the wrap well defined: 4294967297 comes out as 1, and -5 as 0 - 5
  // read back as signed.
  uint32_t n = 0;
  for (; *text >= '0' && *text <= '9'; ++text) n = n * 10u + static_cast<uint32_t>(*text - '0');
  return static_cast<int32_t>(negative ? 0u - n : n);
}

// Decimal number with '.' as its point whatever the process locale says;
// conversion stops where the number cannot go on, no number gives 0.0.
double ParseDecimalNumber(const char* text) {
  while (IsSpace(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  // from_chars and strtod take a minus of their own, so +-3 would otherwise be read as -3.
  if (*text == '+' || *text == '-') return 0.0;  // one sign only
  double value = 0.0;
  const char* end = text + std::strlen(text);
#if defined(__EMSCRIPTEN__)
  // Emscripten's C++ library has no floating-point from_chars. Its C library
  // has only the "C" locale, so strtod reads the same decimal numbers; only a
  // hexadecimal one, which from_chars stops reading at its x, needs cutting.
  (void)end;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return negative ? -0.0 : 0.0;
  char* stopped = nullptr;
  errno = 0;
  value = std::strtod(text, &stopped);
  const char* stop = stopped;
  const std::errc error = errno == ERANGE ? std::errc::result_out_of_range : std::errc{};
#else
  auto [stop, error] = std::from_chars(text, end, value, std::chars_format::general);
#endif
  if (stop == text) return 0.0;
  if (error == std::errc::result_out_of_range) {
    // Too large or too small for a double: the nearest the C library gives.
    const char* e = text;
    while (e < stop && *e != 'e' && *e != 'E') ++e;
    // The sign of the exponent tells the two cases apart: 1e-999 becomes 0, 1e999 HUGE_VAL. In a
    // gamma SanitizeSettings replaces both by kDefaultGamma.
    value = (e < stop && e[1] == '-') ? 0.0 : HUGE_VAL;
  }
  return negative ? -value : value;
}

// printf output with '.' as the decimal point, whatever the process locale.
void FormatWithPoint(char* out, size_t size, double value) {
  // %g keeps six significant digits, so 2.2345678 is stored as 2.23457 and reads back rounded.
  std::snprintf(out, size, "%g", value);
  const char point = std::localeconv()->decimal_point[0];
  if (point != '.' && point != '\0') {
    if (char* p = std::strchr(out, point)) *p = '.';
  }
}

void LoadText(uint32_t id, char* out, size_t size) { platform::LoadStringResource(id, out, size); }

// Replaces the extension of the file-name part of path by INI (or appends
// .INI); a dot in a directory name is not an extension.
void ReplaceExtension(std::string& path, size_t nameStart) {
  // With a file name starting after dir.d/, the last dot of dir.d/tool lies before nameStart and
  // .INI is appended; for dir.d/tool.x the part after the dot is replaced.
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || dot < nameStart) {
    path += ".INI";
  } else {
    path.resize(dot + 1);
    path += "INI";
  }
}

}  // namespace

AdjustmentSettings FixedDefaults() {
  AdjustmentSettings s{};
  s.contrastEnhancement = kDefaultStrength;
  s.colorCorrection = kDefaultStrength;
  s.sharpening = kDefaultStrength;
  s.noiseSuppression = kDefaultStrength;
  s.imageGamma = kDefaultGamma;
  s.monitorGamma = kDefaultGamma;
  s.prefSkinR = kDefaultSkin[0];
  s.prefSkinG = kDefaultSkin[1];
  s.prefSkinB = kDefaultSkin[2];
  return s;
}

AdjustmentSettings DefaultsForMonitorGamma(double g) {
  AdjustmentSettings s = FixedDefaults();
  // Only the image gamma is held to 1.0 to 2.2: g = 2.5 gives 2.2 for the image and 2.5 for the
  // monitor.
  s.imageGamma = std::min(std::max(g, 1.0), 2.2);
  s.monitorGamma = g;
  // g must be above zero, as it divides here. At 2.2 the ratio is 1, at 1.1 it is 2.
  const double x = 2.2 / g;
  s.prefSkinR = GammaMap(kDefaultSkin[0], x);
  s.prefSkinG = GammaMap(kDefaultSkin[1], x);
  s.prefSkinB = GammaMap(kDefaultSkin[2], x);
  return s;
}

// An out-of-range strength moves to the nearest limit; a gamma that is zero, negative, infinite or
// NaN becomes kDefaultGamma, with no upper bound on finite ones. The skin bytes pass unchanged.
void SanitizeSettings(AdjustmentSettings& s) {
  for (int16_t* strength : {&s.contrastEnhancement, &s.colorCorrection, &s.sharpening, &s.noiseSuppression})
    *strength = std::min(std::max(*strength, kWeakest), kStrongest);
  for (double* gamma : {&s.imageGamma, &s.monitorGamma})
    if (!(std::isfinite(*gamma) && *gamma > 0.0)) *gamma = kDefaultGamma;
}

SettingsWords ToSettingsWords(const AdjustmentSettings& s) {
  SettingsWords w{};
  // Strengths 3 and 2 pack to 0x00020003. The uint16_t cast comes first so that a negative low
  // half, such as -1, cannot sign-extend over the high half.
  w.w[0] = static_cast<uint16_t>(s.contrastEnhancement) | static_cast<uint32_t>(static_cast<uint16_t>(s.colorCorrection)) << 16;
  w.w[1] = static_cast<uint16_t>(s.sharpening) | static_cast<uint32_t>(static_cast<uint16_t>(s.noiseSuppression)) << 16;
  // Each gamma fills two words with its raw bytes, words 2 and 3 here and 4 and 5 next.
  std::memcpy(&w.w[2], &s.imageGamma, sizeof s.imageGamma);
  std::memcpy(&w.w[4], &s.monitorGamma, sizeof s.monitorGamma);
  w.w[6] = static_cast<uint32_t>(s.prefSkinR) | static_cast<uint32_t>(s.prefSkinG) << 8 |
           static_cast<uint32_t>(s.prefSkinB) << 16;
  w.w[7] = 0;
  return w;
}

// Returns the length, or 0 with out emptied when a lookup fails or the path does not fit. A path
// from the resource wins outright over the one built from the Windows directory and the module's
// name.
size_t ComputeIniPath(char* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  out[0] = '\0';
  char text[kIniPathCapacity];
  if (platform::LoadStringResource(IDS_INI_PATH, text, sizeof text) > 0) {
    if (std::strlen(text) >= size) return 0;
    std::memcpy(out, text, std::strlen(text) + 1);
    return std::strlen(out);
  }

  char directory[kIniPathCapacity];
  char module[kIniPathCapacity];
  char title[kIniPathCapacity];
  if (platform::WindowsDirectory(directory, sizeof directory) == 0) return 0;
  if (platform::ModuleFileName(module, sizeof module) == 0) return 0;
  if (platform::FileTitle(module, title, static_cast<uint16_t>(sizeof title)) != 0) return 0;

  std::string path = directory;
  if (path.empty() || path.back() != platform::kPathSeparator) path += platform::kPathSeparator;
  const size_t nameStart = path.size();
  path += title;
  ReplaceExtension(path, nameStart);
  if (path.size() >= size) return 0;  // a cut path would name another file
  std::memcpy(out, path.c_str(), path.size() + 1);
  return path.size();
}

size_t ComputeSectionName(uint32_t hostSig, char* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  char product[kProductNameCapacity];
  LoadText(IDS_PRODUCT, product, sizeof product);
  // The first character is the top byte: 0x4C555354 gives LUST, so the section is the product
  // name, a point and LUST.
  const char sig[5] = {static_cast<char>(hostSig >> 24), static_cast<char>(hostSig >> 16),
                       static_cast<char>(hostSig >> 8), static_cast<char>(hostSig), '\0'};
  int n = std::snprintf(out, size, "%s.%s", product, sig);
  // snprintf returns the uncut length, so what was really stored is measured instead.
  return n < 0 ? 0 : std::strlen(out);
}

// Each field's present value serves as its default: it is passed to the profile call, or kept when
// a number's text comes back empty. The status is noErr whatever the file holds.
Status ReadIniRows(const IniKeyRow* rows, size_t count, const char* path, const char* section) {
  for (size_t i = 0; i < count; ++i) {
    const IniKeyRow& row = rows[i];
    char text[64];
    switch (row.type) {
      case iniBoolean: {
        int32_t current;
        // field is a void pointer that promises no alignment, so wider values are copied with
        // memcpy and not dereferenced.
        std::memcpy(&current, row.field, sizeof current);
        const int32_t value = platform::ReadProfileInt(path, section, row.key, current) != 0 ? 1 : 0;
        std::memcpy(row.field, &value, sizeof value);
        break;
      }
      case iniByte: {
        const uint8_t current = *static_cast<uint8_t*>(row.field);
        *static_cast<uint8_t*>(row.field) = static_cast<uint8_t>(platform::ReadProfileInt(path, section, row.key, current));
        break;
      }
      case iniInt16:
      case iniInt32: {
        // At most 19 characters of the value take part.
        if (platform::ReadProfileText(path, section, row.key, "", text, 20) == 0) break;
        const int32_t value = ParseDecimalInteger(text);
        if (row.type == iniInt16) {
          // Narrowing keeps the low 16 bits before any range check: 65541 turns into 5.
          const int16_t narrow = static_cast<int16_t>(value);
          std::memcpy(row.field, &narrow, sizeof narrow);
        } else {
          std::memcpy(row.field, &value, sizeof value);
        }
        break;
      }
      case iniDouble: {
        // The empty default tells a missing key from a number; text such as abc gives 0.0 instead,
        // which SanitizeSettings later replaces in a gamma.
        if (platform::ReadProfileText(path, section, row.key, "", text, sizeof text) == 0) break;
        const double value = ParseDecimalNumber(text);
        std::memcpy(row.field, &value, sizeof value);
        break;
      }
      case iniString: {
        if (row.size == 0) break;
        std::string current(static_cast<const char*>(row.field), strnlen(static_cast<const char*>(row.field), row.size));
        std::string buffer(row.size, '\0');
        platform::ReadProfileText(path, section, row.key, current.c_str(), buffer.data(), row.size);
        std::memcpy(row.field, buffer.data(), row.size);
        break;
      }
    }
  }
  return noErr;
}

Status WriteIniRows(const IniKeyRow* rows, size_t count, const char* path, const char* section) {
  for (size_t i = 0; i < count; ++i) {
    const IniKeyRow& row = rows[i];
    char text[64];
    std::string longText;
    const char* value = text;
    switch (row.type) {
      case iniBoolean:
      case iniInt32: {
        int32_t v;
        std::memcpy(&v, row.field, sizeof v);
        std::snprintf(text, sizeof text, "%ld", static_cast<long>(v));
        break;
      }
      case iniByte:
        std::snprintf(text, sizeof text, "%d", static_cast<int>(*static_cast<const uint8_t*>(row.field)));
        break;
      case iniInt16: {
        int16_t v;
        std::memcpy(&v, row.field, sizeof v);
        std::snprintf(text, sizeof text, "%d", static_cast<int>(v));
        break;
      }
      case iniDouble: {
        double v;
        std::memcpy(&v, row.field, sizeof v);
        FormatWithPoint(text, sizeof text, v);
        break;
      }
      case iniString:
        longText.assign(static_cast<const char*>(row.field), strnlen(static_cast<const char*>(row.field), row.size));
        value = longText.c_str();
        break;
    }
    // Stops at the first key that cannot be written; the rows before it have already been passed
    // on.
    if (!platform::WriteProfileText(path, section, row.key, value)) return -1;
  }
  return noErr;
}

// The rows point into gStaging: fill it before writing through them and copy it out after reading,
// as the two functions below do.
const IniKeyRow* SettingsKeyTable(size_t* count) {
  if (count != nullptr) *count = kSettingCount;
  return kSettingsRows.rows;
}

Status ReadSettings(AdjustmentSettings& settings, const char* path, const char* section) {
  gStaging = settings;
  size_t count = 0;
  const IniKeyRow* rows = SettingsKeyTable(&count);
  Status status = ReadIniRows(rows, count, path, section);
  SanitizeSettings(gStaging);
  settings = gStaging;
  return status;
}

Status WriteSettings(const AdjustmentSettings& settings, const char* path, const char* section) {
  gStaging = settings;
  size_t count = 0;
  const IniKeyRow* rows = SettingsKeyTable(&count);
  return WriteIniRows(rows, count, path, section);
}

void ShowSaveFailure(const char* path) {
  char format[256];
  char caption[kProductNameCapacity];
  LoadText(IDS_SAVE_FAILED, format, sizeof format);
  LoadText(IDS_PRODUCT, caption, sizeof caption);
  // The path goes in where the text says %s, never through a printf format,
  // and is never cut short.
  std::string text;
  // Only %s and %% are special; any other % is copied as it stands, and a null path adds nothing.
  for (const char* p = format; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      text += path ? path : "";
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      text += '%';
      ++p;
    } else {
      text += *p;
    }
  }
  (void)platform::ShowMessage(nullptr, text.c_str(), caption, platform::MessageIcon::error,
                              platform::MessageButtons::ok);
}

size_t NumberDisplayText(double value, const char* format, char* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  const char cPoint = std::localeconv()->decimal_point[0];
  char separator[8];
  platform::ReadLocaleString("sDecimal", ".", separator, sizeof separator);
  const char sep = separator[0] != '\0' ? separator[0] : '.';
  char* point = std::strchr(text, '.');
  // snprintf writes the C library locale's point, which may differ from both the dot and the
  // user's separator.
  if (point == nullptr && cPoint != '.' && cPoint != '\0') point = std::strchr(text, cPoint);
  if (point != nullptr) *point = sep;

  std::string result = text;
  // A non-zero iLzero turns .5 into 0.5 and zero turns 0.5 into .5; a negative number starts with
  // its sign and is left as it is.
  const int32_t leadingZero = platform::ReadLocaleInt("iLzero", 1);
  if (leadingZero != 0) {
    if (!result.empty() && result[0] == sep) result.insert(result.begin(), '0');
  } else if (result.size() > 2 && result[0] == '0' && result[1] == sep) {
    result.erase(result.begin());
  }
  const size_t n = std::min(result.size(), size - 1);
  std::memcpy(out, result.data(), n);
  out[n] = '\0';
  return n;
}

// ---------------------------------------------------------------- fan-out

void SpreadSettings(const AdjustmentSettings& settings) {
  // Whatever the record's source (file, dialog, host block), no stage sees a
  // strength outside 1..5 or a gamma it cannot divide by.
  AdjustmentSettings safe = settings;
  SanitizeSettings(safe);
  const SettingsWords words = ToSettingsWords(safe);
  const SettingsTarget* targets = SettingsTargets();
  // A target without a setter is passed over; the others all get the same words, each with its own
  // block.
  for (int i = 0; i < kSettingsTargets; ++i)
    if (targets[i].setter != nullptr) targets[i].setter(words, targets[i].block);
}

}  // namespace lustrado
