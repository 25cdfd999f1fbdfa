/*
 * Checks how error codes become text and how a report names its file. The texts are compared with
 * literal strings and the report is caught from stderr, so a changed message, number prefix or
 * separator rule shows up here.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "imagefile/iff.h"

namespace {

// Codes are zero or negative and the text drops the sign, so -50 gives "(50) ...". A positive code
// such as 5 gets a fixed text with no number.
TEST(IffErrorText, LinesForCodes) {
  struct Case {
    long code;
    const char* want;
  } cases[] = {
      {0, "(0) no error"},
      {5, "invalid error code"},
      {-50, "(50) unknown error code"},
      {IFF_NOT_IFF, "(4) not an IFF file"},
      {IFF_NO_LIST, "(33) list or concatenation not allowed"},
      {IFF_NO_MEMORY, "(80) no memory"},
      {IFF_DEBUG, "(99) debug marker"},
      {IMG_MAP_UNORDERED, "(112) unordered image can not be used as a map"},
      {IMG_NO_16BITS, "(113) image has no 16 bits channel"},
      {-114, "(114) unknown error code"},
  };
  char buffer[IFF_ERROR_TEXT_SIZE];
  for (const Case& c : cases) EXPECT_STREQ(iffErrorText(c.code, buffer), c.want) << c.code;
}

TEST(IffErrorText, IoErrorCarriesTheSystemText) {
  char buffer[IFF_ERROR_TEXT_SIZE];
  errno = ENOSPC;
  std::string want = std::string("(3) ") + std::strerror(ENOSPC);
  EXPECT_EQ(iffErrorText(IFF_IO, buffer), want);
}

TEST(IffErrorText, EveryCodeFrom0To33HasItsOwnMessage) {
  for (int code = 0; code >= IFF_NO_LIST; --code) {
    const char* m = iffErrorMessage(code);
    ASSERT_NE(m, nullptr) << code;
    // Starting one below code compares each pair once: 34 codes make 561 pairs.
    for (int other = code - 1; other >= IFF_NO_LIST; --other)
      EXPECT_STRNE(m, iffErrorMessage(other)) << code << " " << other;
  }
  EXPECT_EQ(iffErrorMessage(-34), nullptr);
}

TEST(IffReportError, PrintsBaseNameAndText) {
  testing::internal::CaptureStderr();
  iffReportError("/renders/shot\\final.iff", IFF_BAD_ROOT);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "final.iff : (16) bad root block\n");
}

// Whichever separator comes last wins, so "a\b/c" gives "c". A trailing separator leaves an empty
// name, and null comes back as null.
TEST(IffBaseName, PartAfterTheLastSeparator) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {{"a/b/c.iff", "c.iff"}, {"c:\\x\\y.iff", "y.iff"},
               {"a\\b/c", "c"},        {"plain", "plain"},
               {"dir/", ""},           {"", ""}};
  for (const Case& c : cases) EXPECT_STREQ(iffBaseName(c.path), c.want) << c.path;
  EXPECT_EQ(iffBaseName(nullptr), nullptr);
}

}  // namespace
