// The property lists of both modules, as make_pipl.py writes them for the
// resource compiler, read the way a host reads them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/resources/pipl_reader.h"

namespace lustrado::testing_pipl {
namespace {

std::vector<uint8_t> ListFor(const std::string& machine) {
  std::ifstream in(std::string(LUSTRADO_PIPL_DIR) + "/pipl_" + machine + ".bin", std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Joined(const std::vector<std::string>& faults) {
  std::string out;
  for (const std::string& f : faults) out += f + "\n";
  return out;
}

struct Machine {
  const char* name;
  uint32_t entryKey;
  uint32_t otherEntryKey;
};

TEST(PropertyList, EachModuleListsTheFilterWithItsOwnEntryPoint) {
  for (const Machine& m : {Machine{"x86", Code("wx86"), Code("8664")}, Machine{"x64", Code("8664"), Code("wx86")}}) {
    SCOPED_TRACE(m.name);
    std::vector<uint8_t> bytes = ListFor(m.name);
    ASSERT_FALSE(bytes.empty());
    std::vector<Property> list;
    std::string fault;
    ASSERT_TRUE(ReadPropertyList(bytes.data(), bytes.size(), list, fault)) << fault;
    EXPECT_EQ(Joined(CheckFilterProperties(list, m.entryKey)), "");
    // A host of the other machine must not find an entry point it could call.
    EXPECT_NE(Joined(CheckFilterProperties(list, m.otherEntryKey)), "");
  }
}

TEST(PropertyList, CodesReadReversedOnDisk) {
  std::vector<uint8_t> bytes = ListFor("x86");
  ASSERT_GE(bytes.size(), 18u);
  // The first property's vendor and key: '8BIM' 'kind'.
  EXPECT_EQ(std::string(bytes.begin() + 10, bytes.begin() + 18), "MIB8dnik");
}

// Each damage a host must notice; proves the reader above checks what it claims.
TEST(PropertyList, DamagedListsAreRejected) {
  const std::vector<uint8_t> good = ListFor("x86");
  ASSERT_GE(good.size(), 40u);
  // The 'mode' property holds 2 bytes of flags and 2 of padding; find its data.
  size_t modeData = 0;
  for (size_t at = 10; at + 16 <= good.size(); at += 4) {
    if (ReadU32(good.data() + at + 4) == Code("mode")) {
      modeData = at + 16;
      break;
    }
  }
  ASSERT_NE(modeData, 0u);

  struct Damage {
    const char* what;
    void (*apply)(std::vector<uint8_t>& bytes, size_t modeData);
  };
  const Damage damages[] = {
      {"last byte cut off", [](std::vector<uint8_t>& b, size_t) { b.pop_back(); }},
      {"a byte after the last property", [](std::vector<uint8_t>& b, size_t) { b.push_back(0); }},
      {"version 2", [](std::vector<uint8_t>& b, size_t) { b[0] = 2; }},
      {"list version 1", [](std::vector<uint8_t>& b, size_t) { b[2] = 1; }},
      {"count one too many", [](std::vector<uint8_t>& b, size_t) { ++b[6]; }},
      {"count one too few", [](std::vector<uint8_t>& b, size_t) { --b[6]; }},
      {"padding not zero", [](std::vector<uint8_t>& b, size_t mode) { b[mode + 3] = 1; }},
      {"negative length", [](std::vector<uint8_t>& b, size_t mode) { b[mode - 1] = 0x80; }},
  };
  for (const Damage& d : damages) {
    std::vector<uint8_t> bytes = good;
    d.apply(bytes, modeData);
    std::vector<Property> list;
    std::string fault;
    EXPECT_FALSE(ReadPropertyList(bytes.data(), bytes.size(), list, fault)) << d.what;
  }
}

}  // namespace
}  // namespace lustrado::testing_pipl
