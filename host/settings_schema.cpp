/*
 * Moves settings between the record's typed fields and plain doubles, using the kind and byte
 * offset in a schema row, so limits, warnings and defaults need no code per setting. LimitSettings
 * reads a field with GetSetting, lets LimitSetting decide on the value and stores it with
 * PutSetting only when it was out of range. Nothing is kept between calls; the record belongs to
 * the caller.
 */
#include "host/settings_schema.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace lustrado {

size_t SettingSize(const SettingRow& row) {
  switch (row.kind) {
    case SettingKind::strength: return sizeof(int16_t);
    case SettingKind::gamma: return sizeof(double);
    case SettingKind::component: return sizeof(uint8_t);
  }
  return 0;
}

IniValueType SettingIniType(const SettingRow& row) {
  switch (row.kind) {
    case SettingKind::strength: return iniInt16;
    case SettingKind::gamma: return iniDouble;
    case SettingKind::component: return iniByte;
  }
  return iniInt16;
}

bool IsWholeNumber(const SettingRow& row) { return row.kind != SettingKind::gamma; }

double GetSetting(const AdjustmentSettings& s, const SettingRow& row) {
  const char* field = reinterpret_cast<const char*>(&s) + row.offset;
  switch (row.kind) {
    case SettingKind::strength: {
      int16_t v;
      // The copy reads the bytes at the row's offset without treating a char pointer as an int16_t
      // pointer.
      std::memcpy(&v, field, sizeof v);
      return v;
    }
    case SettingKind::gamma: {
      double v;
      std::memcpy(&v, field, sizeof v);
      return v;
    }
    case SettingKind::component:
      // The cast matters where char is signed: the default red, 233, would otherwise come out as
      // -23.
      return static_cast<uint8_t>(*field);
  }
  return 0;
}

void PutSetting(AdjustmentSettings& s, const SettingRow& row, double value) {
  char* field = reinterpret_cast<char*>(&s) + row.offset;
  switch (row.kind) {
    case SettingKind::strength: {
      // Converting a double that does not fit the integer is undefined, so the value has to be
      // within the row's range by now; LimitSettings limits it first.
      const auto v = static_cast<int16_t>(value);
      std::memcpy(field, &v, sizeof v);
      break;
    }
    case SettingKind::gamma:
      std::memcpy(field, &value, sizeof value);
      break;
    case SettingKind::component:
      *field = static_cast<char>(static_cast<uint8_t>(value));
      break;
  }
}

std::string SettingNumber(const SettingRow& row, double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, IsWholeNumber(row) ? "%.0f" : "%g", value);
  return buffer;
}

bool LimitSetting(const SettingRow& row, double& value) {
  // NaN is caught before the range test: it fails both comparisons there and would end up as the
  // upper bound.
  if (std::isnan(value)) {
    value = row.defaultValue;
    return false;
  }
  // Truncation comes before the range test, so a strength of 5.9 becomes 5 and counts as inside,
  // while 0.9 becomes 0 and is raised to 1.
  double v = IsWholeNumber(row) ? std::trunc(value) : value;
  const bool inside = v >= row.low && v <= row.high;
  if (!inside) v = v < row.low ? row.low : row.high;
  value = v;
  return inside;
}

std::string OutOfRangeWarning(const SettingRow& row, const std::string& text, double limited) {
  return std::string(row.iniKey) + "=" + text + " is outside " + SettingNumber(row, row.low) + " to " +
         SettingNumber(row, row.high) + "; " + SettingNumber(row, limited) + " is used";
}

int LimitSettings(AdjustmentSettings& settings, std::vector<std::string>* warnings) {
  int changed = 0;
  for (int i = 0; i < kSettingCount; ++i) {
    const SettingRow& row = kSettingsSchema[i];
    const double before = GetSetting(settings, row);
    double v = before;
    if (LimitSetting(row, v) && !std::isnan(before)) continue;
    ++changed;
    if (warnings != nullptr) warnings->push_back(OutOfRangeWarning(row, SettingNumber(row, before), v));
    PutSetting(settings, row, v);
  }
  return changed;
}

AdjustmentSettings SchemaDefaults() {
  // The braces zero the unused tail bytes, which no row covers.
  AdjustmentSettings s{};
  for (int i = 0; i < kSettingCount; ++i) PutSetting(s, kSettingsSchema[i], kSettingsSchema[i].defaultValue);
  return s;
}

}  // namespace lustrado
