#include <gtest/gtest.h>

#include <string>

#include "shell/identify.h"
#include "temp_dir.h"

namespace {

TEST(Identify, KindsFromFirstBytes) {
  struct Case {
    std::string bytes;
    int kind;
  } cases[] = {
      {"", -1},
      {"FOR", -1},
      {std::string("FOR4\0\0\0\x10"
                   "CIMG",
                   12),
       4},
      {std::string("FORM\0\0\0\x10"
                   "CIMx",
                   12),
       4},  // three bytes of the type count
      {std::string("FOR8\0\0\0\x10"
                   "TBMP",
                   12),
       6},
      {std::string("CAT4\0\0\0\x10"
                   "CIMG",
                   12),
       5},
      {std::string("LIST\0\0\0\x10"
                   "CIMG",
                   12),
       5},
      {std::string("LIS4\0\0\0\x10"
                   "AIFF",
                   12),
       6},
      {std::string("FOR4\0\0\0\x10", 8), -1},  // type missing
      {std::string("\x87\xCF\x03\x2B\x01\x00\x00\x00", 8), 1},
      {std::string("\x87\xCF\x03\x2B\x03\x00\x00\x00", 8), 3},
      {std::string("\x87\xCF\x03\x2B\x04\x00\x00\x00", 8), 0},
      {"\x87\xCF\x03\x2B\x02", -1},
      {"\x01\xDA\x01\x01rest", 7},
      {"\x02\x4A\x02\x0Arest", 8},
      {"\xFF\xD8\xFF\xE0 jpeg", 0},
      {"P6\n1 1\n255\n...", 0},
  };
  TempDir d;
  int i = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(
        IdentifyImageBytes(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()),
        c.kind)
        << "case " << i;
    std::string name = "f" + std::to_string(i++);
    d.touch(name, c.bytes);
    EXPECT_EQ(IdentifyImageFile(d / name), c.kind) << name;
  }
  EXPECT_EQ(IdentifyImageFile(d / "missing"), -1);
}

}  // namespace
