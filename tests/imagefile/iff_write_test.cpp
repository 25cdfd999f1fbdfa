/*
 * Writes nested groups and chunks, checks the bytes, and reads them back through the parser.
 * Writing follows a fixed order: iffInitWrite on the root, then the block fields filled in on the
 * parent, iffBeginGroup to get the child level, chunks through the child, and iffEndGroup from the
 * innermost group outwards. The same sample goes to a file, where unknown sizes are patched, and
 * to a pipe, where they stay. readBack collects chunk contents in the global chunks, which it
 * empties first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imagefile/form_walk.h"
#include "imagefile/iff.h"
#include "stream_fixture.h"

namespace {

// Writes CAT4 (unknown size) { FOR4 (unknown size) CIMG { TEXT "hello" , DATA 8 bytes } ,
// FORM (known size) TBMP { ODD 3 bytes } }.
int writeSample(FILE* f) {
  IffFile root{};
  root.stream = f;
  if (int r = iffInitWrite(&root); r < 0) return r;
  root.blockId = iffId("CAT4");
  root.blockSize = IFF_SIZE_UNKNOWN;
  root.groupType = iffId("CIMG");
  IffFile cat;
  if (int r = iffBeginGroup(&root, &cat); r < 0) return r;

  cat.blockId = iffId("FOR4");
  cat.blockSize = IFF_SIZE_UNKNOWN;
  cat.groupType = iffId("CIMG");
  IffFile form;
  if (int r = iffBeginGroup(&cat, &form); r < 0) return r;
  if (int r = iffWriteChunk(&form, iffId("TEXT"), 5, "hello"); r < 0) return r;
  if (int r = iffWriteChunk(&form, iffId("DATA"), 8, "01234567"); r < 0) return r;
  if (int r = iffEndGroup(&form); r < 0) return r;

  cat.blockId = iffId("FORM");
  // Type 4, chunk header 8, and 3 data bytes padded to 4. The size is declared in advance, so it
  // has to include the padding.
  cat.blockSize = 4 + 8 + 4;
  cat.groupType = iffId("TBMP");
  IffFile tiles;
  if (int r = iffBeginGroup(&cat, &tiles); r < 0) return r;
  if (int r = iffWriteChunk(&tiles, iffId("ODD "), 3, "abc"); r < 0) return r;
  if (int r = iffEndGroup(&tiles); r < 0) return r;
  if (int r = iffEndGroup(&cat); r < 0) return r;
  // Flushing puts the buffered bytes in the file or pipe before the caller looks at them, and
  // turns a late write error into IFF_IO.
  return std::fflush(f) == 0 ? 0 : IFF_IO;
}

std::vector<std::string> chunks;

// The whole chunk is read into a string of its declared size, so padding inside that size shows up
// in the text. A negative result is handed on to the walk.
int collectForm(IffFile* level) {
  return imgWalkForm(level, [](IffFile* chunk) {
    std::string text(chunk->blockSize, '\0');
    int r = iffReadData(chunk, text.data(), chunk->blockSize);
    if (r >= 0) chunks.push_back(text);
    return r;
  });
}

int readBack(FILE* f) {
  chunks.clear();
  IffFile root{};
  root.stream = f;
  root.onForm = collectForm;
  root.onCat = root.onList = iffParseGroupDefault;
  return iffParseFile(&root);
}

TEST(IffWrite, UnknownSizesArePatchedOnAFile) {
  FILE* f = std::tmpfile();
  ASSERT_EQ(writeSample(f), 0);
  std::vector<unsigned char> bytes = readAll(f);
  // FOR4: type 4 + TEXT (8 + 5 + 3) + DATA (8 + 8) + GEND 8 = 44
  // FORM: 16, padded to 4 in CAT4 (no padding needed)
  // CAT4: type 4 + FOR4 (8 + 44) + FORM (8 + 16) + GEND 8 = 88
  ASSERT_EQ(bytes.size(), 96u);
  EXPECT_EQ(be32At(bytes, 4), 88u);
  EXPECT_EQ(be32At(bytes, 16), 44u);
  EXPECT_EQ(std::string(bytes.begin() + 56, bytes.begin() + 60), "GEND");
  // The group size is patched once the end is known, but the GEND word keeps the unknown-size
  // value. GEND's 8 bytes are counted in the patched size.
  EXPECT_EQ(be32At(bytes, 60), IFF_SIZE_UNKNOWN);
  EXPECT_EQ(std::string(bytes.begin() + 64, bytes.begin() + 68), "FORM");
  EXPECT_EQ(be32At(bytes, 68), 16u);
  EXPECT_EQ(std::string(bytes.begin() + 88, bytes.begin() + 92), "GEND");

  std::rewind(f);
  EXPECT_EQ(readBack(f), 0);
  EXPECT_EQ(chunks, (std::vector<std::string>{"hello", "01234567", "abc"}));
  std::fclose(f);
}

TEST(IffWrite, UnknownSizesStayOnAPipeAndGendEndsThem) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FILE* out = fdopen(fds[1], "w");
  ASSERT_EQ(writeSample(out), 0);
  // Closing the write end is what lets the loop below reach EOF. The sample is written before
  // anything reads, which works because 96 bytes fit in the pipe.
  std::fclose(out);
  FILE* in = fdopen(fds[0], "r");
  std::vector<unsigned char> bytes;
  int c;
  while ((c = std::fgetc(in)) != EOF) bytes.push_back(uint8_t(c));
  std::fclose(in);
  ASSERT_EQ(bytes.size(), 96u);
  EXPECT_EQ(be32At(bytes, 4), IFF_SIZE_PIPE);
  EXPECT_EQ(be32At(bytes, 16), IFF_SIZE_PIPE);

  PipeSource again(Bytes().append(bytes));
  EXPECT_EQ(readBack(again.stream), 0);
  EXPECT_EQ(chunks, (std::vector<std::string>{"hello", "01234567", "abc"}));
}

// The size field leaves out the group's own padding at the root. For FOR8 the body is 4 + 8 + 8 +
// 8 = 28 and is stored as 28, but the file is filled up to 8 + 32 = 40 bytes.
TEST(IffWrite, ChunkPaddingFollowsTheGroupAlignment) {
  struct Case {
    const char* group;
    uint32_t size;    // type + chunk header + 5 data bytes + padding + GEND
    size_t fileSize;  // the group padded at the root too
  } cases[] = {{"FORM", 4 + 8 + 6 + 8, 8 + 26},
               {"FOR4", 4 + 8 + 8 + 8, 8 + 28},
               {"FOR8", 4 + 8 + 8 + 8, 8 + 32}};
  for (const Case& c : cases) {
    FILE* f = std::tmpfile();
    IffFile root{};
    root.stream = f;
    ASSERT_EQ(iffInitWrite(&root), 0);
    // iffId takes a literal of four letters and its null, so the pointer is viewed as an array of
    // 5. That holds only while the names in the table have exactly four letters.
    root.blockId = iffId(reinterpret_cast<const char(&)[5]>(*c.group));
    root.blockSize = IFF_SIZE_UNKNOWN;
    root.groupType = iffId("CIMG");
    IffFile form;
    ASSERT_EQ(iffBeginGroup(&root, &form), 0);
    ASSERT_EQ(iffWriteChunk(&form, iffId("TEXT"), 5, "hello"), 0);
    ASSERT_EQ(iffEndGroup(&form), 0);
    std::fflush(f);
    std::vector<unsigned char> bytes = readAll(f);
    EXPECT_EQ(bytes.size(), c.fileSize) << c.group;
    EXPECT_EQ(be32At(bytes, 4), c.size) << c.group;
    std::rewind(f);
    EXPECT_EQ(readBack(f), 0) << c.group;
    std::fclose(f);
  }
}

// Refused calls must leave the level usable: the same root and form go on to write a valid group
// after the errors, so the order of these steps matters.
TEST(IffWrite, MisuseIsRefused) {
  FILE* f = std::tmpfile();
  IffFile root{};
  root.stream = f;
  ASSERT_EQ(iffInitWrite(&root), 0);
  EXPECT_EQ(root.flags, IFF_F_WRITE);
  EXPECT_EQ(iffWriteChunk(&root, iffId("TEXT"), 1, "x"), IFF_NO_PARENT);
  root.blockId = iffId("TBHD");
  root.blockSize = 4;
  EXPECT_EQ(iffBeginBlock(&root), IFF_BAD_ROOT);
  root.blockId = iffId("PROP");
  EXPECT_EQ(iffBeginBlock(&root), IFF_BAD_ROOT);
  root.blockId = 0;
  IffFile form;
  EXPECT_EQ(iffBeginGroup(&root, &form), IFF_BAD_OPEN);
  EXPECT_EQ(iffEndBlock(&root), IFF_CLIENT);
  root.blockId = iffId("FOR4");
  // The top bit marks an unknown size and allows no such extra bits. The writer answers
  // IFF_NOT_IFF, where the reader gives IFF_BAD_SIZE for a similar size.
  root.blockSize = 0x80000010;
  EXPECT_EQ(iffBeginBlock(&root), IFF_NOT_IFF);

  root.blockId = iffId("FORM");
  root.blockSize = 4 + 12;
  root.groupType = iffId("CIMG");
  ASSERT_EQ(iffBeginGroup(&root, &form), 0);
  EXPECT_EQ(iffWriteChunk(&form, iffId("TEXT"), -1, "x"), IFF_BAD_SIZE);
  // After the type, 12 bytes are left in the group; a header of 8 and 9 data bytes need at least
  // 17.
  EXPECT_EQ(iffWriteChunk(&form, iffId("TEXT"), 9, "123456789"), IFF_PAST_BOUNDARY);
  form.blockId = iffId("PROP");
  form.blockSize = 4;
  EXPECT_EQ(iffBeginBlock(&form), IFF_UNEXPECTED);
  form.blockId = iffId("TEXT");
  form.blockSize = 4;
  ASSERT_EQ(iffBeginBlock(&form), 0);
  EXPECT_EQ(iffWriteData(&form, "12345", 5), IFF_PAST_BOUNDARY);
  // The TEXT chunk is still open, so the group cannot end yet. Once its 4 bytes are written and
  // the block is ended, the same call succeeds.
  EXPECT_EQ(iffEndGroup(&form), IFF_BAD_CLOSE);
  ASSERT_EQ(iffWriteData(&form, "1234", 4), 0);
  ASSERT_EQ(iffEndBlock(&form), 0);
  ASSERT_EQ(iffEndGroup(&form), 0);
  // A second root group would not start at position 0.
  root.blockId = iffId("FORM");
  root.blockSize = 4;
  EXPECT_EQ(iffBeginBlock(&root), IFF_BAD_POINTER);
  std::fclose(f);
}

// Only 3 of the 8 declared bytes are written, and iffEndBlock has to fill the other 5 with zeros
// to keep the sizes true: 8 + 4 + 8 + 8 = 28 bytes.
TEST(IffWrite, ShortChunkInKnownGroupIsPaddedToItsDeclaredSize) {
  FILE* f = std::tmpfile();
  IffFile root{};
  root.stream = f;
  ASSERT_EQ(iffInitWrite(&root), 0);
  root.blockId = iffId("FOR4");
  root.blockSize = 4 + 8 + 8;
  root.groupType = iffId("CIMG");
  IffFile form;
  ASSERT_EQ(iffBeginGroup(&root, &form), 0);
  form.blockId = iffId("DATA");
  form.blockSize = 8;
  ASSERT_EQ(iffBeginBlock(&form), 0);
  ASSERT_EQ(iffWriteData(&form, "abc", 3), 0);
  ASSERT_EQ(iffEndBlock(&form), 0);
  ASSERT_EQ(iffEndGroup(&form), 0);
  std::fflush(f);
  EXPECT_EQ(readAll(f).size(), 28u);
  std::rewind(f);
  EXPECT_EQ(readBack(f), 0);
  ASSERT_EQ(chunks.size(), 1u);
  // The length 8 is given because a string built from the literal alone would stop at the first
  // zero.
  EXPECT_EQ(chunks[0], std::string("abc\0\0\0\0\0", 8));
  std::fclose(f);
}

}  // namespace
