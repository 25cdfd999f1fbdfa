/*
 * The first bytes of an image decide which reader gets it, and these tests pin that choice. One
 * table of byte strings goes through a memory buffer, a file path and an open stream, and the
 * three answers must agree. A second table maps each kind to one of three sources. The last test
 * hands over a pipe, which has to be left unread.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <string>

#include "shell/identify.h"
#include "temp_dir.h"

namespace {

TEST(Identify, KindsFromFirstBytes) {
  struct Case {
    // Strings with zero bytes need an explicit length, since a plain literal would end at the
    // first zero. The type is a literal of its own because a hex escape swallows the hex digits
    // after it: \x10CIMG would be read as \x10C.
    std::string bytes;
    ImageKind kind;
  } cases[] = {
      {"", ImageKind::Unreadable},
      {"FOR", ImageKind::Unreadable},
      {std::string("FOR4\0\0\0\x10"
                   "CIMG",
                   12),
       ImageKind::NativeForm},
      {std::string("FORM\0\0\0\x10"
                   "CIMx",
                   12),
       ImageKind::NativeForm},  // three bytes of the type count
      {std::string("FOR8\0\0\0\x10"
                   "TBMP",
                   12),
       ImageKind::OtherIffGroup},
      {std::string("CAT4\0\0\0\x10"
                   "CIMG",
                   12),
       ImageKind::NativeInGroup},
      {std::string("LIST\0\0\0\x10"
                   "CIMG",
                   12),
       ImageKind::NativeInGroup},
      {std::string("LIS4\0\0\0\x10"
                   "AIFF",
                   12),
       ImageKind::OtherIffGroup},
      {std::string("FOR4\0\0\0\x10", 8), ImageKind::Unreadable},  // type missing
      {std::string("\x87\xCF\x03\x2B\x01\x00\x00\x00", 8), ImageKind::Tagged1},
      {std::string("\x87\xCF\x03\x2B\x03\x00\x00\x00", 8), ImageKind::Tagged3},
      {std::string("\x87\xCF\x03\x2B\x04\x00\x00\x00", 8), ImageKind::Foreign},
      {"\x87\xCF\x03\x2B\x02", ImageKind::Unreadable},
      {"\x01\xDA\x01\x01rest", ImageKind::RendexMagic},
      {"\x02\x4A\x02\x0Arest", ImageKind::PictransMagic},
      {"\xFF\xD8\xFF\xE0 jpeg", ImageKind::Foreign},
      {"P6\n1 1\n255\n...", ImageKind::Foreign},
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
    // From the stream the loader opened: same kind, and the stream still reads from its start.
    FILE* f = std::fopen((d / name).c_str(), "rb");
    ASSERT_TRUE(f);
    EXPECT_EQ(IdentifyImageStream(f, d / name), c.kind) << name;
    // One byte more than the case holds is asked for, so extra bytes would show as well as lost
    // ones. "FOR" asks for 4, gets 3 and is cut to 3.
    std::string read(c.bytes.size() + 1, '\0');
    read.resize(std::fread(read.data(), 1, read.size(), f));
    EXPECT_EQ(read, c.bytes) << name;
    std::fclose(f);
  }
  EXPECT_EQ(IdentifyImageFile(d / "missing"), ImageKind::Unreadable);
}

TEST(Identify, EachKindGoesToItsSource) {
  enum Source { Native, Rendex, Pictrans };
  const struct {
    ImageKind kind;
    Source source;
  } cases[] = {
      {ImageKind::Unreadable, Rendex},    {ImageKind::Foreign, Rendex},
      {ImageKind::Tagged1, Pictrans},     {ImageKind::Tagged2, Pictrans},
      {ImageKind::Tagged3, Pictrans},     {ImageKind::NativeForm, Native},
      {ImageKind::NativeInGroup, Native}, {ImageKind::OtherIffGroup, Native},
      {ImageKind::RendexMagic, Rendex},   {ImageKind::PictransMagic, Pictrans},
  };
  for (const auto& c : cases) {
    // Native is asked first, so ForPictrans only decides for kinds that are not read natively.
    const Source got = ReadsNatively(c.kind) ? Native : (ForPictrans(c.kind) ? Pictrans : Rendex);
    EXPECT_EQ(got, c.source) << "kind " << static_cast<int>(c.kind);
  }
}

// A stream that cannot be read in place (a pipe) is identified from its name instead, and
// nothing is taken from it.
TEST(Identify, APipeIsLookedAtThroughItsName) {
  TempDir d;
  d.touch("native", std::string("FOR4\0\0\0\x10"
                                "CIMG",
                                12));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "data", 4), 4);
  // With the write end closed, the fread below ends after the four bytes instead of waiting for
  // more.
  close(fds[1]);
  FILE* f = fdopen(fds[0], "rb");
  ASSERT_TRUE(f);
  EXPECT_EQ(IdentifyImageStream(f, d / "native"), ImageKind::NativeForm);
  char buffer[8] = {};
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, f), 4u);
  std::fclose(f);
}

}  // namespace
