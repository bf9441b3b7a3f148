// The module's property list read the way a host reads it: the header, then
// every property with its length and padding, to the last byte. Shared by the
// native test of the generated lists and the Windows test host, which reads
// the list out of the built module.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lustrado::testing_pipl {

constexpr uint32_t Code(const char (&text)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8) | static_cast<uint32_t>(static_cast<uint8_t>(text[3]));
}

struct Property {
  uint32_t vendor = 0;
  uint32_t key = 0;
  int32_t id = 0;
  std::vector<uint8_t> data;  // without the padding
};

inline uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Reads the whole list; on the first fault returns false with its reason.
inline bool ReadPropertyList(const uint8_t* bytes, size_t size, std::vector<Property>& out, std::string& fault) {
  out.clear();
  auto fail = [&fault](std::string why) {
    fault = std::move(why);
    return false;
  };
  constexpr size_t kHeader = 10, kPropertyHeader = 16;
  if (size < kHeader) return fail("shorter than its header");
  const int16_t version = static_cast<int16_t>(bytes[0] | (bytes[1] << 8));
  const int32_t listVersion = static_cast<int32_t>(ReadU32(bytes + 2));
  const int32_t count = static_cast<int32_t>(ReadU32(bytes + 6));
  if (version != 1) return fail("version " + std::to_string(version) + ", not 1");
  if (listVersion != 0) return fail("list version " + std::to_string(listVersion) + ", not 0");
  if (count < 0) return fail("negative count");
  size_t at = kHeader;
  for (int32_t i = 0; i < count; ++i) {
    const std::string which = "property " + std::to_string(i);
    if (size - at < kPropertyHeader) return fail(which + ": header runs past the end");
    Property p;
    p.vendor = ReadU32(bytes + at);
    p.key = ReadU32(bytes + at + 4);
    p.id = static_cast<int32_t>(ReadU32(bytes + at + 8));
    const int32_t length = static_cast<int32_t>(ReadU32(bytes + at + 12));
    at += kPropertyHeader;
    if (length < 0) return fail(which + ": negative length");
    const size_t padded = (static_cast<size_t>(length) + 3) & ~size_t{3};
    if (size - at < padded) return fail(which + ": data runs past the end");
    p.data.assign(bytes + at, bytes + at + length);
    for (size_t k = static_cast<size_t>(length); k < padded; ++k) {
      if (bytes[at + k] != 0) return fail(which + ": padding is not zero");
    }
    at += padded;
    out.push_back(std::move(p));
  }
  if (at != size) return fail(std::to_string(size - at) + " bytes after the last property");
  return true;
}

inline std::string CodeText(uint32_t code) {
  return {static_cast<char>(code >> 24), static_cast<char>(code >> 16), static_cast<char>(code >> 8),
          static_cast<char>(code)};
}

// What a host must find in the list of this filter, built for the machine
// whose entry-point key is entryKey ('wx86' or '8664'). Empty when all is well.
inline std::vector<std::string> CheckFilterProperties(const std::vector<Property>& list, uint32_t entryKey) {
  std::vector<std::string> faults;
  struct Expected {
    uint32_t key;
    std::vector<uint8_t> data;
  };
  auto bytesOf = [](const char* text, size_t n) { return std::vector<uint8_t>(text, text + n); };
  const std::vector<Expected> expected = {
      {Code("kind"), {'M', 'F', 'B', '8'}},  // '8BFM' as a little-endian integer
      {entryKey, bytesOf("ENTRYPOINT1", 12)},
      {Code("vers"), {0x00, 0x00, 0x04, 0x00}},
      {Code("mode"), {0x10, 0x00}},
      {Code("catg"), bytesOf("\x08Lustrado", 9)},
      {Code("name"), bytesOf("\x1BLustrado Auto Adjustment...", 28)},
  };
  for (const Expected& e : expected) {
    int seen = 0;
    for (const Property& p : list) {
      if (p.key != e.key) continue;
      ++seen;
      const std::string what = "'" + CodeText(e.key) + "'";
      if (p.vendor != Code("8BIM")) faults.push_back(what + " has vendor '" + CodeText(p.vendor) + "'");
      if (p.id != 0) faults.push_back(what + " has id " + std::to_string(p.id));
      if (p.data != e.data) {
        std::string shown;
        for (uint8_t b : p.data) shown += std::to_string(b) + " ";
        faults.push_back(what + " holds " + std::to_string(p.data.size()) + " bytes: " + shown);
      }
    }
    if (seen != 1) faults.push_back("'" + CodeText(e.key) + "' appears " + std::to_string(seen) + " times");
  }
  if (list.size() != expected.size()) {
    faults.push_back(std::to_string(list.size()) + " properties, not " + std::to_string(expected.size()));
  }
  return faults;
}

}  // namespace lustrado::testing_pipl
